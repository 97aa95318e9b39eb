#pragma once

// Waiting in tests without claims about speed: for a condition to hold, or
// for a stretch of time in which something must not happen.

#include <chrono>
#include <functional>

namespace zelvo_test {

// Polls `ready` until it holds or `within` has passed; true when it held.
// The bound is generous on purpose: it is a safety net for a hung test, not a
// claim about how fast anything is.
bool eventually(const std::function<bool()>& ready,
                std::chrono::milliseconds within = std::chrono::seconds(30));

// How long a test watches for something that must not happen. Long enough
// that an event already on its way (a queued packet, a scheduled handler)
// arrives inside it on a loaded machine.
inline constexpr std::chrono::milliseconds kQuietPeriod{500};

// Watches `happened` for `period`; true when it never held. It returns false
// as soon as it holds, so a failure shows at once.
bool stays_quiet(const std::function<bool()>& happened,
                 std::chrono::milliseconds period = kQuietPeriod);

}  // namespace zelvo_test

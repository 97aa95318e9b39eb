/*
 * Polls a caller's condition every 10 ms until a steady-clock deadline, so wall-clock changes
 * can't stretch or shorten a wait.
 */
#include "zelvo_test/wait.hpp"

#include <thread>

namespace zelvo_test {

namespace {
constexpr std::chrono::milliseconds kPoll{10};
}

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(kPoll);
  }
  // Checks once more for a change during the last sleep; a zero `within` still gets one call.
  return ready();
}

bool stays_quiet(const std::function<bool()>& happened, std::chrono::milliseconds period) {
  const auto until = std::chrono::steady_clock::now() + period;
  while (std::chrono::steady_clock::now() < until) {
    if (happened()) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return !happened();
}

}  // namespace zelvo_test

/*
 * Answers from the environment where it supplies a replacement, and from the user's preferences or
 * the real machine otherwise.
 */
#include "store/store_context.hpp"

#include "files/file_helper.h"
#include "platform/desktop.h"

#include <QElapsedTimer>

namespace zelvo {

// preferences_ reads environment_, not the moved-from parameter, so environment_ has to stay
// declared before it.
StoreContext::StoreContext(ZelvoStoreEnvironment environment)
    : environment_(std::move(environment)),
      preferences_(environment_.preferences ? environment_.preferences
                                            : std::make_shared<AppPreferences>()) {}

QStringList StoreContext::localAddresses() const {
  if (environment_.localAddresses) return environment_.localAddresses();
  return FileHelper::getLocalIpv4Addresses();
}

std::int64_t StoreContext::monotonicMs() const {
  if (environment_.monotonicClock) return environment_.monotonicClock();
  // One origin for the whole process, started at the first call: readings begin near 0 and only
  // their differences mean anything.
  static const QElapsedTimer origin = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
  }();
  return origin.elapsed();
}

platform::Desktop& StoreContext::desktop() const {
  return environment_.desktop ? *environment_.desktop : platform::systemDesktop();
}

}  // namespace zelvo

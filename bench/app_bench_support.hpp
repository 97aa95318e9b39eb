// What the benchmarks of the application's store share: waiting for a
// condition while the Qt event loop goes on turning.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace bench {

// Turns the event loop until `ready` holds; false when `within` ms passed first.
inline bool waitUntil(const std::function<bool()>& ready, int within = 600000) {
  QDeadlineTimer deadline(within);
  while (!ready()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return true;
}

}  // namespace bench

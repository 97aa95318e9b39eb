#pragma once

#include <QCoreApplication>
#include <QThread>

#include <functional>

namespace zelvo::testing {

// Repeats `attempt` until it holds, letting the event loop run; false when it
// never held within `limitMs` (a bound against hanging, not a measurement).
inline bool eventually(const std::function<bool()>& attempt, int limitMs = 60000) {
  for (int waited = 0; waited < limitMs; waited += 50) {
    if (attempt()) return true;
    QCoreApplication::processEvents();
    QThread::msleep(50);
  }
  return attempt();
}

}  // namespace zelvo::testing

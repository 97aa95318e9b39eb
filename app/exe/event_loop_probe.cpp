#include "event_loop_probe.hpp"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace zelvo::app {

namespace {
constexpr char kVariable[] = "ZELVO_EVENT_LOOP_PROBE";
// Short enough that a 50 ms stall stands out by far, long enough that the
// ticks themselves cost next to nothing.
constexpr int kIntervalMs = 2;
}  // namespace

std::unique_ptr<EventLoopProbe> EventLoopProbe::fromEnvironment() {
  const QString path = qEnvironmentVariable(kVariable);
  if (path.isEmpty()) return nullptr;
  return std::make_unique<EventLoopProbe>(path, kIntervalMs);
}

EventLoopProbe::EventLoopProbe(QString path, int intervalMs) : path_(std::move(path)) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(intervalMs);
  connect(&timer_, &QTimer::timeout, this, &EventLoopProbe::tick);
  clock_.start();
  lastNs_ = windowStartNs_ = clock_.nsecsElapsed();
  timer_.start();
}

void EventLoopProbe::tick() {
  const qint64 now = clock_.nsecsElapsed();
  if (now - lastNs_ > longestNs_) {
    longestNs_ = now - lastNs_;
    longestAtNs_ = lastNs_;
  }
  lastNs_ = now;
  ++ticks_;
}

void EventLoopProbe::report() {
  // The gap still open counts too: a loop that is stuck right now is stalled.
  tick();
  const qint64 now = lastNs_;
  const QString line =
      QStringLiteral("{\"longestGapMs\":%1,\"longestGapAtMs\":%2,\"windowMs\":%3,\"ticks\":%4}\n")
          .arg(longestNs_ / 1e6, 0, 'f', 3)
          .arg((longestAtNs_ - windowStartNs_) / 1e6, 0, 'f', 1)
          .arg((now - windowStartNs_) / 1e6, 0, 'f', 1)
          .arg(ticks_);
  QSaveFile file(path_);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(line.toUtf8());
    file.commit();
  }
  // Writing the report waits for the disk, which is the probe's own cost and
  // not the application's: the new window starts once it is written.
  lastNs_ = windowStartNs_ = longestAtNs_ = clock_.nsecsElapsed();
  longestNs_ = 0;
  ticks_ = 0;
}

}  // namespace zelvo::app

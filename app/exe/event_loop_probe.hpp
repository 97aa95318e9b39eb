#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace zelvo::app {

// Measures how long the GUI thread's event loop went without turning, for
// benchmarks that run the real executable: a precise timer ticks every few
// milliseconds, and the longest time between two ticks is the longest stall.
// It exists only when $ZELVO_EVENT_LOOP_PROBE names a file; a normal launch
// creates nothing and pays nothing.
class EventLoopProbe : public QObject {
  Q_OBJECT

 public:
  // The probe asked for by the environment, or none.
  static std::unique_ptr<EventLoopProbe> fromEnvironment();

  EventLoopProbe(QString path, int intervalMs);

  // Writes the figures since the last report to the file (replacing it, so a
  // reader never sees half a line) and starts a new measuring window.
  void report();

  qint64 longestGapNs() const { return longestNs_; }

 private:
  void tick();

  QString path_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 lastNs_ = 0;
  qint64 windowStartNs_ = 0;
  qint64 longestNs_ = 0;
  qint64 longestAtNs_ = 0;
  qint64 ticks_ = 0;
};

}  // namespace zelvo::app

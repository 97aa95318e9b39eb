#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace zelvo::app {

// Turns SIGTERM/SIGINT (a desktop logout, Ctrl+C in a terminal) into a normal
// quit, so the store shuts its server down and removes its temporary copies,
// SIGUSR1 into a request for a picture of the window and SIGUSR2 into a
// request for the event-loop probe's figures. Signals are
// forwarded through a socket pair: the handler itself only writes one byte.
class UnixSignals : public QObject {
  Q_OBJECT

 public:
  explicit UnixSignals(QObject* parent = nullptr);
  ~UnixSignals() override;

 signals:
  void quitRequested();
  void screenshotRequested();
  void probeReportRequested();

 private:
  void readPending();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zelvo::app

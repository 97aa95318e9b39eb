/*
 * Carries Unix signals into the Qt event loop: the handler writes the signal's number as one byte
 * into a socket pair, and a notifier on the other end has readPending() emit the matching Qt
 * signal. The pair is global because a handler receives no object, so one UnixSignals may live at
 * a time.
 */
#include "unix_signals.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zelvo::app {

namespace {
int signalPipe[2] = {-1, -1};

void forwardSignal(int number) {
  // write() may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] auto written = ::write(signalPipe[0], &byte, 1);
  errno = saved;
}
}  // namespace

UnixSignals::UnixSignals(QObject* parent) : QObject(parent) {
  // Non-blocking, so a full socket cannot hang the handler and readPending() stops once drained.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
  notifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &UnixSignals::readPending);
  struct sigaction action = {};
  action.sa_handler = forwardSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) ::sigaction(number, &action, nullptr);
}

UnixSignals::~UnixSignals() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  // Default actions return before the descriptors close, so no handler writes to a closed one.
  for (int number : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) ::sigaction(number, &action, nullptr);
  for (int& fd : signalPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void UnixSignals::readPending() {
  char bytes[16];
  ssize_t count;
  while ((count = ::read(signalPipe[1], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < count; ++i) {
      if (bytes[i] == SIGUSR1)
        emit screenshotRequested();
      else if (bytes[i] == SIGUSR2)
        emit probeReportRequested();
      else
        emit quitRequested();
    }
  }
}

}  // namespace zelvo::app

#include "window_presence.hpp"

#include <QEvent>

namespace zelvo::ui {

WindowPresence::WindowPresence(QObject* parent) : QObject(parent) {}

void WindowPresence::setWindow(QWindow* window) {
  if (window_ == window) return;
  if (window_) {
    window_->removeEventFilter(this);
    disconnect(window_, nullptr, this, nullptr);
  }
  window_ = window;
  if (window_) {
    // Exposure has no signal of its own; the window's expose events carry it.
    window_->installEventFilter(this);
    connect(window_, &QWindow::visibleChanged, this, &WindowPresence::refresh);
    connect(window_, &QWindow::windowStateChanged, this, &WindowPresence::refresh);
    connect(window_, &QObject::destroyed, this, &WindowPresence::refresh);
  }
  emit windowChanged();
  refresh();
}

bool WindowPresence::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && (event->type() == QEvent::Expose || event->type() == QEvent::Show ||
                             event->type() == QEvent::Hide)) {
    // The window updates its exposure before it passes the event on; read it
    // once the event has been handled.
    QMetaObject::invokeMethod(this, &WindowPresence::refresh, Qt::QueuedConnection);
  }
  return false;
}

void WindowPresence::refresh() {
  const bool shown = window_ && window_->isVisible() && window_->isExposed() &&
                     !(window_->windowStates() & Qt::WindowMinimized);
  if (shown == shown_) return;
  shown_ = shown;
  emit shownChanged();
}

}  // namespace zelvo::ui

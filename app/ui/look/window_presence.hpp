#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace zelvo::ui {

// Whether a window is on screen: shown, mapped by the display server and not
// minimised. A window that is hidden, unmapped or minimised draws nothing, so
// the looks' looping animations stop while `shown` is false.
class WindowPresence : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

 public:
  explicit WindowPresence(QObject* parent = nullptr);

  QWindow* window() const { return window_; }
  void setWindow(QWindow* window);
  bool shown() const { return shown_; }

 signals:
  void windowChanged();
  void shownChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  QPointer<QWindow> window_;
  bool shown_ = false;
};

}  // namespace zelvo::ui

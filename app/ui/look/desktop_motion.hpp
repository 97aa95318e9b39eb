#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>

#include <QDBusVariant>

namespace zelvo::ui {

// `gtk-enable-animations` from the text of a GTK settings.ini ([Settings]
// group); nothing when the file does not say.
std::optional<bool> gtkEnableAnimations(const QString& iniText);

// Whether the desktop asks for reduced motion, as the singleton
// `DesktopMotion`. Read from the desktop portal's
// org.gnome.desktop.interface enable-animations (followed while running),
// else from the GTK settings files; false when nothing says.
class DesktopMotion : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

 public:
  explicit DesktopMotion(QObject* parent = nullptr);

  bool reduceMotion() const { return reduceMotion_; }

 signals:
  void reduceMotionChanged();

 private slots:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void setEnableAnimations(bool enabled);
  void readPortal();

  bool reduceMotion_ = false;
};

}  // namespace zelvo::ui

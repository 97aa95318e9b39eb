// Application icons for the application picker:
// "image://zelvo-app-icon/<percent-encoded icon>" gives the icon a desktop
// entry names, an icon theme name looked up in the desktop's icon theme or
// an absolute path to an icon file. An icon that cannot be found gives no
// image, and the view shows its own symbol instead. Icons load off the GUI
// thread (the provider asks for asynchronous loading).
#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace zelvo::ui {

// The icon `iconName` names, drawn at `side` pixels; a null image when there
// is none (an empty name, a relative path, a name the theme lacks).
QImage applicationIconImage(const QString& iconName, int side);

class AppIconProvider : public QQuickImageProvider {
 public:
  static constexpr const char* kId = "zelvo-app-icon";
  AppIconProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace zelvo::ui

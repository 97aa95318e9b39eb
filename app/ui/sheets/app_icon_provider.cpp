#include "app_icon_provider.hpp"

#include <QFileInfo>
#include <QIcon>
#include <QUrl>

#include <algorithm>

namespace zelvo::ui {

namespace {

// Icons are drawn for a 32-point tile on screens up to 2x.
constexpr int kDefaultSide = 64;
constexpr int kLargestSide = 512;

}  // namespace

QImage applicationIconImage(const QString& iconName, int side) {
  if (iconName.isEmpty() || side <= 0) return {};
  QIcon icon;
  if (iconName.startsWith(QLatin1Char('/'))) {
    // An entry may name any file; only a readable one is an icon.
    const QFileInfo file(iconName);
    if (!file.isFile() || !file.isReadable()) return {};
    icon = QIcon(file.absoluteFilePath());
  } else if (!iconName.contains(QLatin1Char('/'))) {
    icon = QIcon::fromTheme(iconName);
  }
  if (icon.isNull()) return {};
  const QSize size(side, side);
  QImage image = icon.pixmap(size).toImage();
  if (image.isNull()) return {};
  return image.size() == size ? image
                              : image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Theme lookups and icon files are read on the image reader's thread: a
// picker full of applications never stalls the window.
AppIconProvider::AppIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image,
                          QQmlImageProviderBase::ForceAsynchronousImageLoading) {}

QImage AppIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const int wanted = std::max(requestedSize.width(), requestedSize.height());
  const int side = wanted > 0 ? std::min(wanted, kLargestSide) : kDefaultSide;
  QImage image = applicationIconImage(QUrl::fromPercentEncoding(id.toUtf8()), side);
  if (size) *size = image.size();
  return image;
}

}  // namespace zelvo::ui

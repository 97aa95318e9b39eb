#include "qr_image_provider.hpp"

#include "files/file_helper.h"

#include <QUrl>

namespace zelvo::ui {

namespace {

// A dimension the sheet did not ask for: the web share sheet's 168 points.
constexpr int kDefaultDimension = 168;

}  // namespace

QImage qrCodeImage(const QString& text, int dimension) {
  if (text.isEmpty()) return {};
  return FileHelper::generateQRCodeImage(text, dimension).value_or(QImage());
}

QrImageProvider::QrImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage QrImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const QString text = QUrl::fromPercentEncoding(id.toUtf8());
  const int dimension = requestedSize.width() > 0 ? requestedSize.width() : kDefaultDimension;
  QImage image = qrCodeImage(text, dimension);
  if (size) *size = image.size();
  return image;
}

}  // namespace zelvo::ui

#include "qr_image_provider.hpp"

#include <QUrl>
#include <algorithm>
#include <memory>

#include <qrencode.h>

namespace zelvo::ui {

namespace {

constexpr int kQuietZone = 4;
// A dimension the sheet did not ask for: the web share sheet's 168 points.
constexpr int kDefaultDimension = 168;

}  // namespace

QImage qrCodeImage(const QString& text, int dimension) {
  const QByteArray utf8 = text.toUtf8();
  if (utf8.isEmpty()) return {};
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(utf8.size()),
                        reinterpret_cast<const unsigned char*>(utf8.constData()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return {};
  const int width = code->width;
  const int modules = width + 2 * kQuietZone;
  const int scale = std::max(1, dimension / modules);
  QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
  image.fill(Qt::white);
  const QRgb black = qRgb(0, 0, 0);
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!(code->data[y * width + x] & 1)) continue;
      for (int dy = 0; dy < scale; ++dy) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine((y + kQuietZone) * scale + dy));
        std::fill_n(line + (x + kQuietZone) * scale, scale, black);
      }
    }
  }
  return image;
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

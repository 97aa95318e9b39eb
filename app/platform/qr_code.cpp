#include "qr_code.h"

#include <qrencode.h>

#include <memory>

namespace zelvo::platform {

namespace {

constexpr int kQuietZoneModules = 4;

struct CodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using Code = std::unique_ptr<QRcode, CodeDeleter>;

// The text's UTF-8 bytes as one 8-bit segment at level M, the smallest
// version that holds them.
Code encode(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  if (bytes.isEmpty()) return nullptr;
  return Code(QRcode_encodeData(int(bytes.size()),
                                reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                                QR_ECLEVEL_M));
}

}  // namespace

int qrCodeModuleCount(const QString& text) {
  const Code code = encode(text);
  return code ? code->width + 2 * kQuietZoneModules : 0;
}

std::optional<QImage> qrCodeImage(const QString& text, int scale) {
  if (scale < 1) return std::nullopt;
  const Code code = encode(text);
  if (!code) return std::nullopt;
  const int modules = code->width + 2 * kQuietZoneModules;
  const qint64 side = qint64(modules) * scale;
  if (side > 32768) return std::nullopt;
  QImage image(int(side), int(side), QImage::Format_Grayscale8);
  if (image.isNull()) return std::nullopt;
  image.fill(255);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Bit 0 of each byte says whether the module is dark.
      if ((code->data[y * code->width + x] & 1) == 0) continue;
      const int left = (x + kQuietZoneModules) * scale;
      const int top = (y + kQuietZoneModules) * scale;
      for (int row = top; row < top + scale; ++row) {
        uchar* line = image.scanLine(row);
        std::fill(line + left, line + left + scale, uchar(0));
      }
    }
  }
  return image;
}

}  // namespace zelvo::platform

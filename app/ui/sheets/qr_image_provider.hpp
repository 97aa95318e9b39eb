// The QR code images of the sheets: "image://zelvo-qr/<percent-encoded text>"
// gives the code of the text, black modules on white with the standard quiet
// zone of four modules, each module a whole number of pixels so the edges stay
// hard, as large as fits the requested size.
#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace zelvo::ui {

// The code of `text` (UTF-8, error correction M), scaled by the largest whole
// factor (at least 1) that keeps it within `dimension` pixels; a null image
// when the text cannot be encoded.
QImage qrCodeImage(const QString& text, int dimension);

class QrImageProvider : public QQuickImageProvider {
 public:
  static constexpr const char* kId = "zelvo-qr";
  QrImageProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace zelvo::ui

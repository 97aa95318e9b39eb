// QR codes as images.
#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace zelvo::platform {

// The QR code of `text` (UTF-8, error correction level M, with the standard
// four-module quiet zone), black on white, each module `scale` pixels wide.
// nullopt when the text cannot be encoded.
std::optional<QImage> qrCodeImage(const QString& text, int scale);

// The width in modules (quiet zone included) of the code of `text`; 0 when it
// cannot be encoded.
int qrCodeModuleCount(const QString& text);

}  // namespace zelvo::platform

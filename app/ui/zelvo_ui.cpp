#include "zelvo_ui.hpp"

#include "sheets/qr_image_provider.hpp"

namespace zelvo::ui {

void addImageProviders(QQmlEngine& engine) {
  const QString qr = QString::fromLatin1(QrImageProvider::kId);
  if (!engine.imageProvider(qr)) engine.addImageProvider(qr, new QrImageProvider);
}

}  // namespace zelvo::ui

#include "zelvo_ui.hpp"

#include "sheets/app_icon_provider.hpp"
#include "sheets/qr_image_provider.hpp"

namespace zelvo::ui {

void addImageProviders(QQmlEngine& engine) {
  const QString qr = QString::fromLatin1(QrImageProvider::kId);
  if (!engine.imageProvider(qr)) engine.addImageProvider(qr, new QrImageProvider);
  const QString appIcon = QString::fromLatin1(AppIconProvider::kId);
  if (!engine.imageProvider(appIcon)) engine.addImageProvider(appIcon, new AppIconProvider);
}

}  // namespace zelvo::ui

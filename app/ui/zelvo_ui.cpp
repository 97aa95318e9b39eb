#include "zelvo_ui.hpp"

#include "look/shadow_image_provider.hpp"
#include "sheets/app_icon_provider.hpp"
#include "sheets/qr_image_provider.hpp"

namespace zelvo::ui {

void addImageProviders(QQmlEngine& engine) {
  const QString qr = QString::fromLatin1(QrImageProvider::kId);
  // The engine takes ownership of the new provider; looking the name up first keeps a repeated
  // call from replacing it.
  if (!engine.imageProvider(qr)) engine.addImageProvider(qr, new QrImageProvider);
  const QString appIcon = QString::fromLatin1(AppIconProvider::kId);
  if (!engine.imageProvider(appIcon)) engine.addImageProvider(appIcon, new AppIconProvider);
  const QString shadow = QString::fromLatin1(ShadowImageProvider::kId);
  if (!engine.imageProvider(shadow)) engine.addImageProvider(shadow, new ShadowImageProvider);
}

}  // namespace zelvo::ui

// The soft shadow's picture where the window draws without shader effects:
// "image://zelvo-shadow/<corner radius>/<blur>/<aarrggbb>" gives a nine-patch
// of a rounded square's shadow, rings that fade outwards, a blur's look
// without a blur's cost. Its corners are the shadow's corners; its middle row
// and column, one pixel each, stretch along the edges and across the middle.
// Drawn once per look and shared by every surface that casts that shadow.
#pragma once

#include <QColor>
#include <QImage>
#include <QQuickImageProvider>

namespace zelvo::ui {

// The nine-patch: 2 * (radius + 3 * blur) + 1 pixels square, with the
// square's corners (radius + 3 * blur from each edge) the patch's borders.
QImage shadowNinePatch(int radius, int blur, const QColor& color);

class ShadowImageProvider : public QQuickImageProvider {
 public:
  static constexpr const char* kId = "zelvo-shadow";
  ShadowImageProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace zelvo::ui

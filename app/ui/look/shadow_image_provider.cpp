/*
 * Paints a soft shadow as a stack of at most eight rounded squares and serves it by image id.
 * requestImage reads radius, blur and colour from the id, and shadowNinePatch clamps the sizes
 * before it allocates the image.
 */
#include "shadow_image_provider.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zelvo::ui {

namespace {
// Larger shadows than any surface casts are not drawn.
constexpr int kMaxRadius = 512;
constexpr int kMaxBlur = 64;
}  // namespace

QImage shadowNinePatch(int radius, int blur, const QColor& color) {
  radius = std::clamp(radius, 0, kMaxRadius);
  blur = std::clamp(blur, 0, kMaxBlur);
  const int margin = 3 * blur;
  const int core = 2 * radius + 1;
  // Radius 10 and blur 8 give margin 24, core 21 and side 69. The odd core leaves one middle row
  // and column to stretch.
  const int side = core + 2 * margin;
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // From the widest, faintest ring inwards; each ring covers the ones inside
  // it, so the shadow darkens towards the shape.
  const int steps = std::clamp(blur, 1, 8);
  for (int i = steps; i >= 1; --i) {
    const double grow = double(blur) * i / steps;
    // With blur 8 there are 8 steps: the first ring grows 8 pixels at fade 0.125, the last 1 pixel
    // at fade 1.0. Squaring the fade keeps the outer rings faint.
    const double fade = 1.0 - double(i - 1) / steps;
    QColor ring = color;
    ring.setAlphaF(float(color.alphaF() * fade * fade * 2 / steps));
    const double r = radius + grow;
    QPainterPath path;
    path.addRoundedRect(QRectF(margin - grow, margin - grow, core + 2 * grow, core + 2 * grow), r,
                        r);
    painter.fillPath(path, ring);
  }
  return image;
}

ShadowImageProvider::ShadowImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ShadowImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
  const QStringList parts = id.split(QLatin1Char('/'));
  bool radiusRead = false;
  bool blurRead = false;
  // value() gives an empty string for a missing part, so a short id fails in the checks below.
  const int radius = parts.value(0).toInt(&radiusRead);
  const int blur = parts.value(1).toInt(&blurRead);
  const QColor color = QColor::fromString(QLatin1Char('#') + parts.value(2));
  if (parts.size() != 3 || !radiusRead || !blurRead || !color.isValid()) {
    if (size) *size = QSize();
    return {};
  }
  QImage image = shadowNinePatch(radius, blur, color);
  if (size) *size = image.size();
  return image;
}

}  // namespace zelvo::ui

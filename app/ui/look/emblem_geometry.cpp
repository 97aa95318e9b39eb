/*
 * Computes the emblem's sizes, shapes and angles as pure functions, with no painting and no stored
 * state. Lengths are fractions of the emblem's size, the canvas width or the mark's radius, so the
 * drawing scales as a whole, while stroke widths have a lower limit that keeps them visible when
 * small.
 */
#include "emblem_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvo::ui {

// At size 100 the mark's radius is 37 and the ring's 45.5; at size 60 there is a glow but neither
// disc nor arcs.
EmblemLayout emblemLayout(double size, bool glass, bool online) {
  EmblemLayout layout;
  const bool large = size >= 70;
  // Large emblems leave room for the disc and the arcs around the mark.
  layout.markRadius = (large ? 0.37 : 0.41) * size;
  layout.ringRadius = 0.455 * size;
  layout.glow = size >= 60;
  layout.disc = large && glass;
  layout.arcs = large && online;
  layout.glowDiameter = 1.85 * layout.markRadius;
  layout.glowBlur = 0.08 * size;
  layout.glowOffsetY = 0.035 * size;
  layout.discDiameter = 0.91 * size;
  return layout;
}

MarkGeometry markGeometry(QSizeF canvas, double markRadius, bool glass) {
  MarkGeometry g;
  const double w = canvas.width();
  const double r = markRadius;
  g.centre = QPointF(w / 2, canvas.height() / 2);
  const QPointF c = g.centre;
  g.disc = QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r);
  g.highlight = QRectF(c.x() - 0.78 * r, c.y() - 0.88 * r, 1.56 * r, 0.96 * r);
  g.rimWidth = std::max((glass ? 0.014 : 0.01) * w, 0.8);
  // Inset by half the stroke, so the rim's outer edge meets the disc's edge.
  g.rim = g.disc.adjusted(g.rimWidth / 2, g.rimWidth / 2, -g.rimWidth / 2, -g.rimWidth / 2);

  const double x0 = c.x() - 0.44 * r;
  const double y0 = c.y() - 0.44 * r;
  const double cw = 0.62 * r;
  const double ch = 0.84 * r;
  g.card = QRectF(x0, y0, cw, ch);
  g.cardRadius = 0.14 * cw;
  g.line1 = QLineF(x0 + 0.22 * cw, y0 + 0.36 * ch, x0 + 0.74 * cw, y0 + 0.36 * ch);
  g.line2 = QLineF(x0 + 0.22 * cw, y0 + 0.56 * ch, x0 + 0.60 * cw, y0 + 0.56 * ch);
  g.lineWidth = std::max(0.022 * w, 1.0);

  g.badgeRadius = 0.38 * r;
  g.badgeCentre = QPointF(c.x() + 0.36 * r, c.y() + 0.26 * r);
  g.badgeStroke = std::max(0.018 * w, 1.0);
  const QPointF b = g.badgeCentre;
  const double br = g.badgeRadius;
  g.plane << QPointF(b.x() - 0.45 * br, b.y() + 0.02 * br)
          << QPointF(b.x() + 0.48 * br, b.y() - 0.42 * br)
          << QPointF(b.x() + 0.10 * br, b.y() + 0.50 * br)
          << QPointF(b.x() - 0.05 * br, b.y() + 0.12 * br);
  return g;
}

std::array<ArcSpan, 2> radarArcs(double angleDegrees, double canvasWidth) {
  const double a = angleDegrees;
  // At angle 0 the arcs span 97 and 70 degrees, with gaps of 103 and 90 between them.
  return {ArcSpan{a - 85, a + 12, std::max(0.022 * canvasWidth, 1.6)},
          ArcSpan{a + 115, a + 185, std::max(0.02 * canvasWidth, 1.4)}};
}

double sweepAngleAt(double elapsedMs) {
  if (!std::isfinite(elapsedMs) || elapsedMs <= 0) return 0;
  // 35000 ms leaves 7000 of 28000, a quarter turn, so 90 degrees.
  const double turns = std::fmod(elapsedMs, kSweepPeriodMs) / kSweepPeriodMs;
  return turns * 360.0;
}

double sweepElapsedFor(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  double angle = std::fmod(degrees, 360.0);
  // fmod keeps the sign: -90 becomes 270, which is 21000 ms.
  if (angle < 0) angle += 360.0;
  return angle / 360.0 * kSweepPeriodMs;
}

QPointF pointOnRing(QPointF centre, double radius, double degrees) {
  const double radians = degrees * std::numbers::pi / 180.0;
  return {centre.x() + radius * std::cos(radians), centre.y() + radius * std::sin(radians)};
}

}  // namespace zelvo::ui

/*
 * Paints the emblem's mark and its radar arcs, and hands the layout and sweep calculations to QML.
 * Both painted items work alike: QML writes their properties, a write that changes a value emits
 * `changed`, and the constructor ties that signal to update(), which schedules a repaint. paint()
 * then works out its shapes afresh from the item's current size and properties, so no cached
 * geometry can go stale.
 */
#include "emblem_items.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "emblem_geometry.hpp"

namespace zelvo::ui {

namespace {

QColor rgb(int r, int g, int b, double alpha = 1.0) {
  QColor color(r, g, b);
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

QColor white(double alpha) {
  return rgb(255, 255, 255, alpha);
}

// Scales the colour's own alpha instead of replacing it, so a translucent colour stays
// translucent: alpha 0.5 with factor 0.38 gives 0.19.
QColor faded(QColor color, double factor) {
  color.setAlphaF(static_cast<float>(color.alphaF() * factor));
  return color;
}

const QColor kEmerald = rgb(24, 178, 84);
const QColor kEmeraldDeep = rgb(20, 150, 70);

}  // namespace

EmblemMark::EmblemMark(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &EmblemMark::changed, this, [this] { update(); });
}

void EmblemMark::paint(QPainter* p) {
  // The radius is 0 until QML sets it, and nothing is drawn before then.
  if (markRadius_ <= 0) return;
  p->setRenderHint(QPainter::Antialiasing);
  const MarkGeometry g = markGeometry(size(), markRadius_, glass_);

  // Disc.
  p->setPen(Qt::NoPen);
  // Offline takes precedence over glass for the fill, though the rim below still follows glass_.
  if (!online_) {
    p->setBrush(faded(secondaryColor_, 0.38));
    p->drawEllipse(g.disc);
  } else if (glass_) {
    QLinearGradient fill(g.disc.topLeft(), g.disc.bottomRight());
    fill.setColorAt(0.0, rgb(52, 211, 116, 0.88));
    fill.setColorAt(0.5, faded(kEmerald, 0.92));
    fill.setColorAt(1.0, faded(kEmeraldDeep, 0.95));
    p->setBrush(fill);
    p->drawEllipse(g.disc);
    // Drawn over the fill, fading to nothing at the highlight's lower edge so that no border shows
    // there.
    QLinearGradient shine(QPointF(g.highlight.center().x(), g.highlight.top()),
                          QPointF(g.highlight.center().x(), g.highlight.bottom()));
    shine.setColorAt(0.0, white(0.36));
    shine.setColorAt(1.0, white(0.0));
    p->setBrush(shine);
    p->drawEllipse(g.highlight);
  } else {
    p->setBrush(kEmerald);
    p->drawEllipse(g.disc);
  }

  // Rim.
  QLinearGradient rim(g.disc.topLeft(), g.disc.bottomRight());
  if (glass_) {
    rim.setColorAt(0.0, white(dark_ ? 0.55 : 0.82));
    rim.setColorAt(1.0, white(0.14));
  } else {
    // Equal stops make an even rim while the same gradient pen serves both cases.
    rim.setColorAt(0.0, white(dark_ ? 0.22 : 0.45));
    rim.setColorAt(1.0, white(dark_ ? 0.22 : 0.45));
  }
  p->setBrush(Qt::NoBrush);
  p->setPen(QPen(QBrush(rim), g.rimWidth));
  p->drawEllipse(g.rim);

  // Document card and its two lines.
  p->setPen(Qt::NoPen);
  p->setBrush(online_ ? white(1.0) : white(0.85));
  p->drawRoundedRect(g.card, g.cardRadius, g.cardRadius);
  QPen line(online_ ? rgb(134, 239, 172) : faded(secondaryColor_, 0.45), g.lineWidth, Qt::SolidLine,
            Qt::RoundCap);
  p->setPen(line);
  p->drawLine(g.line1);
  p->drawLine(g.line2);

  // Badge with the paper plane.
  p->setPen(Qt::NoPen);
  p->setBrush(online_ ? rgb(6, 95, 70) : faded(secondaryColor_, 0.65));
  p->drawEllipse(g.badgeCentre, g.badgeRadius, g.badgeRadius);
  p->setBrush(Qt::NoBrush);
  // This stroke is centred on the badge's edge, so half of its width lies outside the filled
  // circle.
  p->setPen(QPen(white(1.0), g.badgeStroke));
  p->drawEllipse(g.badgeCentre, g.badgeRadius, g.badgeRadius);
  p->setPen(Qt::NoPen);
  p->setBrush(white(1.0));
  p->drawPolygon(g.plane);
}

RadarArcs::RadarArcs(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &RadarArcs::changed, this, [this] { update(); });
}

void RadarArcs::paint(QPainter* p) {
  if (ringRadius_ <= 0) return;
  p->setRenderHint(QPainter::Antialiasing);
  const QPointF c(width() / 2, height() / 2);
  const QRectF ring(c.x() - ringRadius_, c.y() - ringRadius_, 2 * ringRadius_, 2 * ringRadius_);
  const auto arcs = radarArcs(angleDegrees_, width());
  const QColor colors[2] = {dark_ ? rgb(74, 222, 128, 0.55) : rgb(34, 197, 94, 0.65),
                            dark_ ? rgb(74, 222, 128, 0.32) : rgb(22, 163, 74, 0.32)};
  p->setBrush(Qt::NoBrush);
  for (int i = 0; i < 2; ++i) {
    // QPainter counts angles counter-clockwise with y up; the arcs are
    // measured clockwise on screen, so both signs flip.
    QPainterPath path;
    // Moving to the arc's start first matters, because arcTo would otherwise join the current
    // point to it with a straight line. At angle 0 the first arc starts at 85 and sweeps by -97,
    // from near the top clockwise to 12 degrees below the x axis.
    path.arcMoveTo(ring, -arcs[i].startDegrees);
    path.arcTo(ring, -arcs[i].startDegrees, -(arcs[i].endDegrees - arcs[i].startDegrees));
    QPen pen(colors[i], arcs[i].lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p->setPen(pen);
    p->drawPath(path);
  }
}

EmblemLayout EmblemGeometry::layout(double size, bool glass, bool online) const {
  return emblemLayout(size, glass, online);
}

double EmblemGeometry::sweepAngle(double elapsedMs) const {
  return sweepAngleAt(elapsedMs);
}

// Undoes sweepAngle within one turn: 90 degrees gives 7000 ms, and 7000 ms gives 90 degrees.
double EmblemGeometry::sweepElapsed(double degrees) const {
  return sweepElapsedFor(degrees);
}

int EmblemGeometry::sweepStepMs() const {
  return kSweepStepMs;
}

}  // namespace zelvo::ui

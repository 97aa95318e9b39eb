#pragma once

#include <QLineF>
#include <QMetaType>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <array>

namespace zelvo::ui {

// Which layers of the emblem a size shows, and their sizes (in QML the value
// type `emblemLayout`).
struct EmblemLayout {
  Q_GADGET
  Q_PROPERTY(double markRadius MEMBER markRadius)
  Q_PROPERTY(double ringRadius MEMBER ringRadius)
  Q_PROPERTY(bool glow MEMBER glow)
  Q_PROPERTY(bool disc MEMBER disc)
  Q_PROPERTY(bool arcs MEMBER arcs)
  Q_PROPERTY(double glowDiameter MEMBER glowDiameter)
  Q_PROPERTY(double glowBlur MEMBER glowBlur)
  Q_PROPERTY(double glowOffsetY MEMBER glowOffsetY)
  Q_PROPERTY(double discDiameter MEMBER discDiameter)

 public:
  double markRadius = 0;  // R
  double ringRadius = 0;  // radius of the radar arcs
  bool glow = false;
  bool disc = false;  // the glass disc behind the mark
  bool arcs = false;
  double glowDiameter = 0;
  double glowBlur = 0;
  double glowOffsetY = 0;
  double discDiameter = 0;
};

EmblemLayout emblemLayout(double size, bool glass, bool online);

// The mark's shapes on a canvas of `canvas` size (y grows downwards).
struct MarkGeometry {
  QPointF centre;
  QRectF disc;       // the round mark
  QRectF highlight;  // the glass highlight's ellipse
  double rimWidth = 0;
  QRectF rim;   // the rim's ellipse (disc inset by half the rim)
  QRectF card;  // the document
  double cardRadius = 0;
  QLineF line1, line2;  // text lines on the document
  double lineWidth = 0;
  QPointF badgeCentre;
  double badgeRadius = 0;
  double badgeStroke = 0;
  QPolygonF plane;  // the paper plane, closed
};

MarkGeometry markGeometry(QSizeF canvas, double markRadius, bool glass);

// One radar arc: from startDegrees to endDegrees, angles growing clockwise on
// screen (y down), starting at the positive x axis.
struct ArcSpan {
  double startDegrees = 0;
  double endDegrees = 0;
  double lineWidth = 0;
};

std::array<ArcSpan, 2> radarArcs(double angleDegrees, double canvasWidth);

// The arcs turn once in this time, in the direction of growing angles.
inline constexpr double kSweepPeriodMs = 28000;
// One step of the sweep: 15 steps a second still turn the arcs by less than a
// degree each (the turn reads as smooth), while every step costs a frame of
// the whole window, which is dear when drawn without a graphics processor.
inline constexpr int kSweepStepMs = 66;

// How far the arcs have turned, in degrees from 0 up to (not including) 360,
// after `elapsedMs` of sweeping. The sweep steps at a low rate instead of
// every frame, so each step takes its angle from the time rather than adding
// a fixed amount: a late step never slows the turn down.
double sweepAngleAt(double elapsedMs);

// The elapsed sweeping time at which the arcs stand at `degrees`, so that a
// paused sweep goes on from where it stood.
double sweepElapsedFor(double degrees);

// The point of a ring at an angle measured as in ArcSpan.
QPointF pointOnRing(QPointF centre, double radius, double degrees);

}  // namespace zelvo::ui

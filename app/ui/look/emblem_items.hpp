#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>

#include "emblem_geometry.hpp"

namespace zelvo::ui {

// The emblem's mark (disc, document, badge and paper plane), painted to fit
// the item.
class EmblemMark : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double markRadius MEMBER markRadius_ NOTIFY changed)
  Q_PROPERTY(bool online MEMBER online_ NOTIFY changed)
  Q_PROPERTY(bool glass MEMBER glass_ NOTIFY changed)
  Q_PROPERTY(bool dark MEMBER dark_ NOTIFY changed)
  // The platform's secondary colour, for the offline mark.
  Q_PROPERTY(QColor secondaryColor MEMBER secondaryColor_ NOTIFY changed)

 public:
  explicit EmblemMark(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  double markRadius_ = 0;
  bool online_ = true;
  bool glass_ = true;
  bool dark_ = false;
  QColor secondaryColor_ = QColor::fromRgbF(0, 0, 0, 0.5f);
};

// The two radar arcs around the emblem, turned by `angleDegrees`.
class RadarArcs : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double angleDegrees MEMBER angleDegrees_ NOTIFY changed)
  Q_PROPERTY(double ringRadius MEMBER ringRadius_ NOTIFY changed)
  Q_PROPERTY(bool dark MEMBER dark_ NOTIFY changed)

 public:
  explicit RadarArcs(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  double angleDegrees_ = 0;
  double ringRadius_ = 0;
  bool dark_ = false;
};

struct EmblemLayoutForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::ui::EmblemLayout)
  QML_VALUE_TYPE(emblemLayout)
};

// The emblem's layout for QML, as the singleton `EmblemGeometry`.
class EmblemGeometry : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // Milliseconds between two steps of the sweep.
  Q_PROPERTY(int sweepStepMs READ sweepStepMs CONSTANT)

 public:
  using QObject::QObject;
  Q_INVOKABLE zelvo::ui::EmblemLayout layout(double size, bool glass, bool online) const;
  // The arcs' angle after `elapsedMs` of sweeping, and back.
  Q_INVOKABLE double sweepAngle(double elapsedMs) const;
  Q_INVOKABLE double sweepElapsed(double degrees) const;
  int sweepStepMs() const;
};

}  // namespace zelvo::ui

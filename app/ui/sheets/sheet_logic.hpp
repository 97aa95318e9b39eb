// The sheets' view logic as QML sees it: the singleton `SheetText` and the
// height follower of the web share sheet.
#pragma once

#include "model/models.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace zelvo::ui {

class SheetText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // Trims white space and line breaks at both ends (addresses and texts).
  Q_INVOKABLE QString trimmed(const QString& text) const;
  // Whether an address may be handed to the browser: http or https only.
  Q_INVOKABLE bool isWebAddress(const QString& address) const;
};

// Follows the measured content height of the web share sheet and hands the
// sheet the height to take: the first height is taken at once, later ones are
// animated; small changes are ignored so that layout rounding never makes the
// sheet jitter.
class SheetHeightSync : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The content's height as laid out (write it from the content's
  // implicitHeight).
  Q_PROPERTY(
      double contentHeight READ contentHeight WRITE setContentHeight NOTIFY contentHeightChanged)
  Q_PROPERTY(double measuredHeight READ measuredHeight NOTIFY measuredHeightChanged)
  // The height the sheet takes; -1 while it follows its content freely.
  Q_PROPERTY(int sheetHeight READ sheetHeight NOTIFY sheetHeightChanged)
  // Whether the latest change of sheetHeight should be animated.
  Q_PROPERTY(bool animated READ animated NOTIFY animatedChanged)

 public:
  using QObject::QObject;

  double contentHeight() const { return contentHeight_; }
  void setContentHeight(double height);
  double measuredHeight() const { return measuredHeight_; }
  int sheetHeight() const { return sheetHeight_; }
  bool animated() const { return animated_; }

 signals:
  void contentHeightChanged();
  void measuredHeightChanged();
  void sheetHeightChanged();
  void animatedChanged();

 private:
  double contentHeight_ = 0;
  double measuredHeight_ = 0;
  int sheetHeight_ = -1;
  bool animated_ = false;
  bool resizedOnce_ = false;
};

}  // namespace zelvo::ui

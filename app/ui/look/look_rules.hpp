#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

namespace zelvo::ui {

// What a button shows: a pressed button shows pressed even while hovered.
enum class ButtonState { Rest, Hovered, Pressed };

ButtonState buttonState(bool pressed, bool hovered);
// Disabled capsules fade to the same opacity in every look.
double stateOpacity(bool enabled);
// Brightness shift of the primary capsule: glass (material) or plain look.
double primaryBrightness(bool glass, bool pressed, bool hovered);
// The secondary capsule shifts only in the plain look; with glass its
// surface shows the hover itself.
double secondaryBrightness(bool glass, bool pressed, bool hovered);
// Fill of a tactile tile or row.
QColor tactileFill(bool dark, bool pressed, bool hovered, const QColor& baseFill);

// The rules above for QML, as the singleton `LookRules`.
class LookRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  Q_INVOKABLE double stateOpacity(bool enabled) const { return ui::stateOpacity(enabled); }
  Q_INVOKABLE double primaryBrightness(bool glass, bool pressed, bool hovered) const {
    return ui::primaryBrightness(glass, pressed, hovered);
  }
  Q_INVOKABLE double secondaryBrightness(bool glass, bool pressed, bool hovered) const {
    return ui::secondaryBrightness(glass, pressed, hovered);
  }
  Q_INVOKABLE QColor tactileFill(bool dark, bool pressed, bool hovered,
                                 const QColor& baseFill) const {
    return ui::tactileFill(dark, pressed, hovered, baseFill);
  }
};

}  // namespace zelvo::ui

/*
 * Turns a button's flags into the numbers and colours that draw it, keeping no state between
 * calls. The brightness and fill functions reduce the pointer flags to one state through
 * buttonState, so its precedence holds in each, and leave the switch at rest for a neutral result.
 */
#include "look_rules.hpp"

namespace zelvo::ui {

ButtonState buttonState(bool pressed, bool hovered) {
  if (pressed) return ButtonState::Pressed;
  if (hovered) return ButtonState::Hovered;
  return ButtonState::Rest;
}

double stateOpacity(bool enabled) {
  return enabled ? 1.0 : 0.45;
}

double primaryBrightness(bool glass, bool pressed, bool hovered) {
  switch (buttonState(pressed, hovered)) {
    case ButtonState::Pressed:
      return glass ? -0.04 : -0.05;
    case ButtonState::Hovered:
      return glass ? 0.03 : 0.04;
    case ButtonState::Rest:
      break;
  }
  return 0.0;
}

double secondaryBrightness(bool glass, bool pressed, bool hovered) {
  if (glass) return 0.0;
  switch (buttonState(pressed, hovered)) {
    case ButtonState::Pressed:
      return -0.05;
    case ButtonState::Hovered:
      return 0.03;
    case ButtonState::Rest:
      break;
  }
  return 0.0;
}

// The pointer colours replace baseFill, they are not blended with it: a dark pressed tile is white
// at 11% alpha.
QColor tactileFill(bool dark, bool pressed, bool hovered, const QColor& baseFill) {
  switch (buttonState(pressed, hovered)) {
    case ButtonState::Pressed:
      return dark ? QColor::fromRgbF(1, 1, 1, 0.11f) : QColor::fromRgbF(0, 0, 0, 0.08f);
    case ButtonState::Hovered:
      return dark ? QColor::fromRgbF(1, 1, 1, 0.065f) : QColor::fromRgbF(0, 0, 0, 0.045f);
    case ButtonState::Rest:
      break;
  }
  return baseFill;
}

}  // namespace zelvo::ui

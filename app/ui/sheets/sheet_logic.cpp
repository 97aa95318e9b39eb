/*
 * Forwards the text checks to free functions and passes each new content height through two
 * thresholds, first against the last measured height, then against the sheet's current one.
 */
#include "sheet_logic.hpp"

#include "sheet_text.hpp"

namespace zelvo::ui {

QString SheetText::trimmed(const QString& text) const {
  return trimmedInput(text);
}

bool SheetText::isWebAddress(const QString& address) const { return zelvo::isWebAddress(address); }

void SheetHeightSync::setContentHeight(double height) {
  if (height == contentHeight_) return;
  contentHeight_ = height;
  emit contentHeightChanged();
  if (!webShareTakesMeasuredHeight(measuredHeight_, height)) return;
  measuredHeight_ = height;
  emit measuredHeightChanged();
  const int target = webShareWindowHeight(measuredHeight_);
  if (target < 0) return;
  if (sheetHeight_ >= 0 && !webShareWindowNeedsResize(sheetHeight_, target)) return;
  const bool animate = resizedOnce_;
  resizedOnce_ = true;
  // The flag goes out before the height, so a sheetHeightChanged handler already reads whether to
  // animate: false for the first height, true afterwards.
  if (animate != animated_) {
    animated_ = animate;
    emit animatedChanged();
  }
  sheetHeight_ = target;
  emit sheetHeightChanged();
}

}  // namespace zelvo::ui

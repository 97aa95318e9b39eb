#include "sheet_logic.hpp"

#include "sheet_text.hpp"

namespace zelvo::ui {

QString SheetText::bytes(const QVariant& value) const {
  return byteCountText(byteCountFromVariant(value));
}

QString SheetText::speed(const QVariant& bytesPerSecond) const {
  return byteCountText(byteCountFromVariant(bytesPerSecond)) + QStringLiteral("/s");
}

QString SheetText::transferStatusRole(zelvo::model::SessionStatus status) const {
  return zelvo::ui::transferStatusRole(status);
}

QString SheetText::receiveAddress(bool useHttps, const QString& ip, int port) const {
  return zelvo::ui::receiveAddress(useHttps, ip, port);
}

QString SheetText::trimmed(const QString& text) const {
  return trimmedInput(text);
}

QVariantList SheetText::filterApps(const QVariantList& apps, const QString& query) const {
  return zelvo::ui::filterApps(apps, query);
}

QString SheetText::appDetailLine(const QVariantMap& app) const {
  return zelvo::ui::appDetailLine(app);
}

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
  if (animate != animated_) {
    animated_ = animate;
    emit animatedChanged();
  }
  sheetHeight_ = target;
  emit sheetHeightChanged();
}

}  // namespace zelvo::ui

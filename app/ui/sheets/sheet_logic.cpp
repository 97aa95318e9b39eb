#include "sheet_logic.hpp"

#include "sheet_text.hpp"

namespace zelvo::ui {

QString SheetText::bytes(const QVariant& value) const {
  return byteCountText(byteCountFromVariant(value));
}

QString SheetText::speed(const QVariant& bytesPerSecond) const {
  return byteCountText(byteCountFromVariant(bytesPerSecond)) + QStringLiteral("/s");
}

QVariantMap SheetText::transferSummary(const QVariantMap& transfer) const {
  const TransferSummary s = summarizeTransfer(transfer);
  return {
      {QStringLiteral("fileCount"), s.fileCount},
      {QStringLiteral("finishedCount"), s.finishedCount},
      {QStringLiteral("totalByteCount"), static_cast<double>(s.totalByteCount)},
      {QStringLiteral("transferredBytes"), static_cast<double>(s.transferredBytes)},
      {QStringLiteral("progressFraction"), s.progressFraction},
  };
}

QString SheetText::transferStatusLine(const QVariantMap& transfer,
                                      const QVariantMap& strings) const {
  return zelvo::ui::transferStatusLine(transfer, strings);
}

QString SheetText::transferDetailLine(const QVariantMap& transfer) const {
  return zelvo::ui::transferDetailLine(transfer);
}

QString SheetText::transferStatusRole(const QString& status) const {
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

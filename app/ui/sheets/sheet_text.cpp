#include "sheet_text.hpp"

#include "list_models.hpp"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvo::ui {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

QString text(const QVariantMap& strings, const char* key) {
  return strings.value(QString::fromLatin1(key)).toString();
}

}  // namespace

qint64 byteCountFromVariant(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::Short:
      return value.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::ULong: {
      const auto u = value.toULongLong();
      return u > static_cast<quint64>(kMax) ? kMax : static_cast<qint64>(u);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = value.toDouble();
      if (std::isnan(d)) return 0;
      // 2^63 is exactly representable; anything at or above it would overflow.
      if (d >= 9223372036854775808.0) return kMax;
      if (d <= -9223372036854775808.0) return kMin;
      return static_cast<qint64>(d);
    }
    default:
      return 0;
  }
}

TransferSummary summarizeTransfer(const QVariantMap& transfer) {
  TransferSummary s;
  const QVariantList files = transfer.value(QStringLiteral("files")).toList();
  s.fileCount = static_cast<int>(files.size());
  for (const QVariant& entry : files) {
    const QVariantMap file = entry.toMap();
    const QString status = file.value(QStringLiteral("status")).toString();
    const qint64 total = byteCountFromVariant(file.value(QStringLiteral("totalBytes")));
    s.totalByteCount = saturatingAdd(s.totalByteCount, total);
    if (status == QLatin1String("finished")) ++s.finishedCount;
    if (status == QLatin1String("skipped")) continue;
    const qint64 moved =
        status == QLatin1String("finished")
            ? total
            : std::min(byteCountFromVariant(file.value(QStringLiteral("transferredBytes"))), total);
    s.transferredBytes = saturatingAdd(s.transferredBytes, moved);
  }
  if (s.fileCount > 0 && s.totalByteCount > 0) {
    const double fraction =
        static_cast<double>(s.transferredBytes) / static_cast<double>(s.totalByteCount);
    s.progressFraction = std::clamp(fraction, 0.0, 1.0);
  } else {
    s.progressFraction =
        transfer.value(QStringLiteral("status")).toString() == QLatin1String("finished") ? 1 : 0;
  }
  return s;
}

QString transferStatusLine(const QVariantMap& transfer, const QVariantMap& strings) {
  const QString status = transfer.value(QStringLiteral("status")).toString();
  if (status == QLatin1String("waiting")) return text(strings, "waitingResponse");
  if (status == QLatin1String("transferring")) {
    const TransferSummary s = summarizeTransfer(transfer);
    const int percent = static_cast<int>(s.progressFraction * 100.0);
    return QString::number(percent) + QStringLiteral("% • ") + byteCountText(s.transferredBytes) +
           QStringLiteral(" / ") + byteCountText(s.totalByteCount);
  }
  if (status == QLatin1String("finished")) return text(strings, "transferFinished");
  if (status == QLatin1String("finishedWithErrors")) {
    const QVariant message = transfer.value(QStringLiteral("errorMessage"));
    if (!message.isNull() && message.isValid()) return message.toString();
    return text(strings, "transferErrors");
  }
  if (status == QLatin1String("declined")) return text(strings, "transferDeclined");
  if (status == QLatin1String("cancelled")) return text(strings, "transferCancelled");
  return {};
}

QString transferDetailLine(const QVariantMap& transfer) {
  const TransferSummary s = summarizeTransfer(transfer);
  QStringList parts;
  if (s.fileCount >= 2) {
    parts << QString::number(s.finishedCount) + QLatin1Char('/') + QString::number(s.fileCount);
  }
  const QString status = transfer.value(QStringLiteral("status")).toString();
  const qint64 speed = byteCountFromVariant(transfer.value(QStringLiteral("speedBytesPerSec")));
  if ((status == QLatin1String("waiting") || status == QLatin1String("transferring")) &&
      speed > 0) {
    parts << byteCountText(speed) + QStringLiteral("/s");
  }
  return parts.join(QStringLiteral(" • "));
}

QString transferStatusRole(const QString& status) {
  if (status == QLatin1String("finishedWithErrors") || status == QLatin1String("declined")) {
    return QStringLiteral("failure");
  }
  if (status == QLatin1String("finished")) return QStringLiteral("success");
  return QStringLiteral("secondary");
}

QString trimmedInput(const QString& text) {
  return text.trimmed();
}

namespace {

MacAppItem appOf(const QVariantMap& app) {
  MacAppItem item;
  item.name = app.value(QStringLiteral("name")).toString();
  item.bundleId = app.value(QStringLiteral("bundleId")).toString();
  item.version = app.value(QStringLiteral("version")).toString();
  item.path = app.value(QStringLiteral("path")).toString();
  return item;
}

}  // namespace

QVariantList filterApps(const QVariantList& apps, const QString& query) {
  QVariantList kept;
  for (const QVariant& entry : apps) {
    if (InstalledAppsModel::matches(appOf(entry.toMap()), query)) kept << entry;
  }
  return kept;
}

QString appDetailLine(const QVariantMap& app) { return InstalledAppsModel::detailLine(appOf(app)); }

int webShareWindowHeight(double measuredHeight) {
  if (!(measuredHeight > 100)) return -1;
  const double rounded = std::ceil(std::min(measuredHeight, 1e6));
  return static_cast<int>(std::clamp(rounded, 180.0, 720.0));
}

bool webShareTakesMeasuredHeight(double measured, double published) {
  return published > 100 && std::abs(published - measured) > 1;
}

bool webShareWindowNeedsResize(double current, double target) {
  return std::abs(current - target) > 2;
}

}  // namespace zelvo::ui

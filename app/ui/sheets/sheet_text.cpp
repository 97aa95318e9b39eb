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

QString transferStatusRole(SessionStatus status) {
  switch (status) {
    case SessionStatus::finishedWithErrors:
    case SessionStatus::declined:
      return QStringLiteral("failure");
    case SessionStatus::finished:
      return QStringLiteral("success");
    default:
      return QStringLiteral("secondary");
  }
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

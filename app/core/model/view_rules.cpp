/*
 * Turns raw numbers and configured values into the texts and addresses that are shown or opened.
 * Byte sums are held at the ends of the 64-bit range, and byte counts are scaled and rounded in
 * whole numbers before being written as text. A configured page passes through webAddressOf, which
 * relies on isWebAddress, and the built-in page stands in when it is refused. Nothing here keeps
 * changing state, so calls may come in any order.
 */
#include "model/view_rules.hpp"

#include <QLocale>
#include <QUrl>

#include <limits>
#include <optional>

namespace zelvo {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// The maker's pages when nothing else is configured.
const char kBuiltInWebsite[] = "https://zelvo.app/";
const char kBuiltInSupport[] = "https://zelvo.app/support";

// An unset or null setting and one that is not a web address end alike in nullopt, so the caller
// needs a single fallback. The text returned is the trimmed one that was tested.
std::optional<QString> webAddressOf(const QVariant& setting) {
  if (!setting.isValid() || setting.isNull()) return std::nullopt;
  const QString text = setting.toString().trimmed();
  if (!isWebAddress(text)) return std::nullopt;
  return text;
}

}  // namespace

qint64 saturatingAdd(qint64 a, qint64 b) {
  qint64 sum = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
  // which end was passed.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
  return sum;
}

QString byteCountText(qint64 bytes) {
  if (bytes <= 0) return QStringLiteral("0 B");
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  static const int kFractionDigits[] = {0, 0, 1, 2, 2};
  constexpr int kLastUnit = 4;

  int unit = 0;
  // Stops at TB, so larger counts stay in TB: 1,500,000 passes 1000 and 1,000,000 and ends at MB.
  for (__int128 scale = 1000; unit < kLastUnit && bytes >= scale; scale *= 1000) ++unit;

  // Rounded in integers (half away from zero), so no value lands on a binary
  // fraction's wrong side; a value that rounds up to 1000 of its unit is shown
  // in the next one.
  __int128 scaled = 0;
  int digits = 0;
  for (;;) {
    digits = kFractionDigits[unit];
    __int128 divisor = 1;
    for (int i = 0; i < unit; ++i) divisor *= 1000;
    __int128 multiplier = 1;
    for (int i = 0; i < digits; ++i) multiplier *= 10;
    // The product needs 128 bits, since a large count times 200 exceeds 64. For 1,500,000 in MB
    // this gives 15 tenths, shown as "1.5 MB".
    scaled = (static_cast<__int128>(bytes) * multiplier * 2 + divisor) / (divisor * 2);
    // 999,950,000 rounds to 10000 tenths of a MB, so the pass is repeated in GB and gives "1 GB".
    if (unit < kLastUnit && scaled >= 1000 * multiplier) {
      ++unit;
      continue;
    }
    break;
  }

  __int128 multiplier = 1;
  for (int i = 0; i < digits; ++i) multiplier *= 10;
  const auto whole = static_cast<qint64>(scaled / multiplier);
  auto fraction = static_cast<qint64>(scaled % multiplier);
  int shownDigits = digits;
  while (shownDigits > 0 && fraction % 10 == 0) {
    fraction /= 10;
    --shownDigits;
  }
  static const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
  QString number = kEnglish.toString(whole);
  if (shownDigits > 0) {
    // The padding restores leading zeros that the number lost: 105 hundredths leave a fraction of
    // 5, shown as "1.05", not "1.5".
    number += QLatin1Char('.') + QString::number(fraction).rightJustified(shownDigits, u'0');
  }
  return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString receiveAddress(bool useHttps, const QString& ip, int port) {
  return (useHttps ? QStringLiteral("https") : QStringLiteral("http")) + QStringLiteral("://") +
         ip + QLatin1Char(':') + QString::number(port);
}

bool isWebAddress(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

MakerAddresses makerAddresses(const QVariant& websiteSetting, const QVariant& supportSetting) {
  // The two settings fall back independently of each other.
  return {webAddressOf(websiteSetting).value_or(QString::fromLatin1(kBuiltInWebsite)),
          webAddressOf(supportSetting).value_or(QString::fromLatin1(kBuiltInSupport))};
}

}  // namespace zelvo

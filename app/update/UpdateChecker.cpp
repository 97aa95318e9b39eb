#include "UpdateChecker.hpp"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <cstdint>
#include <limits>
#include <vector>

namespace zelvo::UpdateChecker {
namespace {

// The first site's download folder; the site addresses the manager uses are
// settings, but this fallback must exist before any setting is read.
constexpr const char* kDefaultDownloadFolder = "https://zelvo.app/downloads/";

// A bare file name standing at the start of the page or after a delimiter,
// then an href attribute whose value ends with the package name. Both are
// tried in this order and share one best candidate.
const QString kBareNamePattern = QStringLiteral(
    R"RE((?i)(?:^|[\s\-\*>`'\"\[\(])((?:Z[ _%20-]*elvo|zelvo)[ _%20-]*v?([0-9]+(?:\.[0-9]+)+)\.(zip|dmg)))RE");
const QString kLinkPattern = QStringLiteral(
    R"RE(href\s*=\s*["']([^"']*(?:Z[ _%20-]*elvo|zelvo)[^"']*?-v?([0-9]+(?:\.[0-9]+)+)\.(zip|dmg))["'])RE");

std::vector<std::int64_t> versionParts(const QString& text) {
  std::vector<std::int64_t> parts;
  for (const QString& piece : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
    qsizetype run = 0;
    while (run < piece.size() && piece.at(run).isNumber()) ++run;
    if (run == 0) continue;
    // Only ASCII digits parse as a number; another script's numerals or a
    // value beyond 64 bits make the piece count for nothing.
    std::int64_t value = 0;
    bool valid = true;
    for (qsizetype i = 0; i < run && valid; ++i) {
      const char16_t c = piece.at(i).unicode();
      if (c < u'0' || c > u'9') {
        valid = false;
        break;
      }
      const int digit = c - u'0';
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        valid = false;
        break;
      }
      value = value * 10 + digit;
    }
    if (valid) parts.push_back(value);
  }
  return parts;
}

QString baseText(const QUrl& baseUrl) {
  QString text = baseUrl.toString(QUrl::FullyEncoded);
  if (!text.endsWith(QLatin1Char('/'))) text += QLatin1Char('/');
  return text;
}

// A link is resolved to an address that may be downloaded, or to nothing:
// another scheme (file:, smb:, ...) must never become the package address.
std::optional<QUrl> acceptable(const QUrl& url) {
  if (!url.isValid() || url.isRelative() || !isAcceptableAddress(url)) return std::nullopt;
  return url;
}

std::optional<QUrl> linkAddress(const QString& link, const QUrl& baseUrl) {
  const QString lower = link.toLower();
  if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) {
    return acceptable(QUrl(link, QUrl::StrictMode));
  }
  // Path characters of RFC 3986 stay; everything else, "%" included, is
  // encoded, so a name already holding %20 is encoded once more.
  const QByteArray encoded = QUrl::toPercentEncoding(link, "!$&'()*+,;=:@/");
  const QUrl base(baseText(baseUrl), QUrl::StrictMode);
  const QUrl reference = QUrl::fromEncoded(encoded, QUrl::StrictMode);
  if (!base.isValid() || !reference.isValid()) return std::nullopt;
  return acceptable(base.resolved(reference));
}

}  // namespace

const QUrl& defaultDownloadUrl() {
  static const QUrl url = [] {
    QUrl parsed(QString::fromLatin1(kDefaultDownloadFolder), QUrl::StrictMode);
    if (!parsed.isValid()) qFatal("the built-in download folder is not an address");
    return parsed;
  }();
  return url;
}

bool isVersionNewer(const QString& a, const QString& b) {
  const auto x = versionParts(a);
  const auto y = versionParts(b);
  const std::size_t n = std::max(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t left = i < x.size() ? x[i] : 0;
    const std::int64_t right = i < y.size() ? y[i] : 0;
    if (left != right) return left > right;
  }
  return false;
}

bool isAcceptableAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return !url.host().isEmpty();
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host();
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

std::optional<UpdateInfo> extractNewerVersion(const QString& page, const QString& currentVersion,
                                              const QUrl& baseUrl) {
  std::optional<QString> bestVersion;
  std::optional<QUrl> bestAddress;
  bool bestIsZip = false;

  for (const QString& pattern : {kBareNamePattern, kLinkPattern}) {
    const QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid()) continue;
    auto matches = expression.globalMatch(page);
    while (matches.hasNext()) {
      const QRegularExpressionMatch match = matches.next();
      if (match.lastCapturedIndex() < 3 || !match.hasCaptured(1) || !match.hasCaptured(2) ||
          !match.hasCaptured(3)) {
        continue;
      }
      const QString link = match.captured(1).trimmed();
      const QString version = match.captured(2).trimmed();
      const bool isZip = match.captured(3).toLower().trimmed() == QLatin1String("zip");
      if (!isVersionNewer(version, currentVersion)) continue;

      bool take = false;
      if (!bestVersion || isVersionNewer(version, *bestVersion)) {
        take = true;
      } else if (!isVersionNewer(*bestVersion, version)) {
        take = isZip && !bestIsZip;
      }
      if (!take) continue;
      bestVersion = version;
      bestIsZip = isZip;
      bestAddress = linkAddress(link, baseUrl);
    }
  }

  if (!bestVersion) return std::nullopt;
  if (bestAddress) return UpdateInfo{*bestVersion, *bestAddress};

  const QUrl base(baseText(baseUrl), QUrl::StrictMode);
  const QUrl fallback =
      base.resolved(QUrl(QStringLiteral("Zelvo-") + *bestVersion + QStringLiteral(".zip")));
  if (base.isValid() && fallback.isValid() && !fallback.isRelative() &&
      isAcceptableAddress(fallback)) {
    return UpdateInfo{*bestVersion, fallback};
  }
  return UpdateInfo{*bestVersion, defaultDownloadUrl()};
}

}  // namespace zelvo::UpdateChecker

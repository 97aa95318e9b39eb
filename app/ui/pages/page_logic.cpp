/*
 * Holds the text and number rules behind the pages, mostly as free functions that PageLogic passes
 * on to QML. Drafts and addresses are trimmed and checked before use, and refused input comes back
 * as an empty result, a fallback or false. fillFirst is the shared formatter behind selectionBadge
 * and fillText.
 */
#include "page_logic.hpp"

#include "model/models.h"

#include <QDate>
#include <QDesktopServices>
#include <QUrl>
#include <QVariantList>

namespace zelvo::ui {
namespace {

QString lastNonEmptyPart(const QString& host) {
  const QStringList parts = host.split(u'.', Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.last();
}

// Replaces the first placeholder of `kind` ('d' or '@', also "%1$d") by
// `value`; "%%" stays a percent sign. The value is never scanned again.
QString fillFirst(const QString& format, QChar kind, const QString& value) {
  QString out;
  out.reserve(format.size() + value.size());
  bool filled = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format.at(i);
    // A percent sign at the very end has nothing to introduce and is copied as it is.
    if (c != u'%' || i + 1 >= format.size()) {
      out.append(c);
      continue;
    }
    if (format.at(i + 1) == u'%') {
      out.append(u'%');
      ++i;
      continue;
    }
    qsizetype j = i + 1;
    // For "%1$d items" j moves from 1 to 3, where the 'd' matches; setting i to 3 resumes the copy
    // at the space.
    if (format.mid(j, 2) == QStringLiteral("1$")) j += 2;
    if (!filled && j < format.size() && format.at(j) == kind) {
      out.append(value);
      filled = true;
      i = j;
      continue;
    }
    // Only the percent sign is copied; the characters after it follow in later rounds. So "%d of
    // %d" filled with 3 gives "3 of %d".
    out.append(c);
  }
  return out;
}

}  // namespace

QString receiveUrl(bool useHttps, const QStringList& localIps, int port) {
  if (localIps.isEmpty()) return {};
  return zelvo::receiveAddress(useHttps, localIps.first(), port);
}

QStringList addressTags(const QStringList& localIps) {
  QStringList tags;
  for (const QString& ip : localIps) {
    // Addresses without a dot, such as plain IPv6 ones, get no tag.
    if (!ip.contains(u'.')) continue;
    const QString last = lastNonEmptyPart(ip);
    if (last.isEmpty()) continue;
    const QString tag = u'#' + last;
    if (!tags.contains(tag)) tags.append(tag);
  }
  if (tags.isEmpty()) tags.append(QStringLiteral("#?"));
  return tags;
}

std::optional<int> portFromDraft(const QString& draft) {
  qsizetype begin = 0;
  qsizetype end = draft.size();
  auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (begin < end && blank(draft.at(begin))) ++begin;
  while (end > begin && blank(draft.at(end - 1))) --end;
  QStringView text = QStringView(draft).mid(begin, end - begin);
  if (text.isEmpty()) return std::nullopt;
  bool negative = false;
  if (text.front() == u'+' || text.front() == u'-') {
    negative = text.front() == u'-';
    // One sign at most is taken off; in "+-5" the minus is left and the digit check refuses it.
    text = text.mid(1);
  }
  if (text.isEmpty()) return std::nullopt;
  // Digits are checked one by one: toLongLong alone would also take spaces
  // and non-ASCII digits.
  for (QChar c : text)
    if (c < u'0' || c > u'9') return std::nullopt;
  bool ok = false;
  const qlonglong magnitude = text.toLongLong(&ok);
  // The text is all digits by now, so this catches a number too large for 64 bits.
  if (!ok) return std::nullopt;
  // Negating cannot overflow, as the magnitude is never below zero. A negative value then fails
  // the lower bound.
  const qlonglong value = negative ? -magnitude : magnitude;
  if (value < 1024 || value > 65535) return std::nullopt;
  return static_cast<int>(value);
}

QString trimDraft(const QString& draft) { return draft.trimmed(); }

QString selectionBadge(int count, const QString& oneItemLabel, const QString& itemsCountFormat) {
  // Every other count, 0 included, goes through the format.
  if (count == 1) return oneItemLabel;
  return fillFirst(itemsCountFormat, u'd', QString::number(count));
}

QString reachLine(const QString& deviceModel, ProtocolMode protocol, const QString& host,
                  qint64 port) {
  // A reported model hides the protocol name. Without one, any protocol other than http reads
  // "HTTPS".
  const QString reach = !deviceModel.isEmpty() ? deviceModel
                        : protocol == ProtocolMode::http ? QStringLiteral("HTTP")
                                                         : QStringLiteral("HTTPS");
  return reach + QStringLiteral(" \u2022 ") + host + u':' + QString::number(port);
}

QString reachLine(const PeerDevice& device) {
  if (device.channels.isEmpty()) return {};
  const DeviceChannelInfo& channel = device.channels.first();
  // A missing model becomes the empty string, which makes the line fall back to the protocol name.
  return reachLine(device.deviceModel.value_or(QString()), channel.protocolMode, channel.host,
                   channel.port);
}

QString websiteHost(const QString& website) {
  const QString host = QUrl(website).host();
  return host.startsWith(QStringLiteral("www.")) ? host.mid(4) : host;
}

QString PageLogic::webAddress(const QString& configured, const QString& fallback) const {
  const QString text = configured.trimmed();
  // The trimmed text is what is tested and returned; the fallback is passed back unchecked.
  return isWebAddress(text) ? text : fallback;
}

bool PageLogic::openWebAddress(const QString& address) const {
  const QString text = address.trimmed();
  if (!zelvo::isWebAddress(text)) return false;
  // True means the desktop accepted the request, not that a page has loaded.
  return QDesktopServices::openUrl(QUrl(text, QUrl::StrictMode));
}

QString PageLogic::websiteUrl() const { return zelvo::makerAddresses().website; }
QString PageLogic::supportUrl() const { return zelvo::makerAddresses().support; }

QString PageLogic::fillText(const QString& format, const QString& value) const {
  return fillFirst(format, u'@', value);
}

QString PageLogic::makerLine() const {
  return QStringLiteral("\u00A9 %1 DRAVIK").arg(QDate::currentDate().year());
}

}  // namespace zelvo::ui

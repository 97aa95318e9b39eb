// The pages' view logic: receive address and address tags, the settings
// drafts, the selection badge and the device card's lines. Pure functions with a QML singleton over them.
#pragma once

#include "model/models.h"
#include "model/view_rules.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace zelvo::ui {

// The full receive address: scheme, the first local address as it is, the
// bound port. Empty when there is no local address.
QString receiveUrl(bool useHttps, const QStringList& localIps, int port);

// "#" and the last non-empty dot-separated part of every local address that
// holds a dot, first occurrences only; "#?" alone when none is left.
QStringList addressTags(const QStringList& localIps);

// The port a draft stands for, when it is a whole number from 1024 to 65535
// once spaces and tabs are trimmed ("+2000" reads, "12a" does not).
std::optional<int> portFromDraft(const QString& draft);

// A text draft with white space and line breaks removed at both ends.
QString trimDraft(const QString& draft);

// The count badge of the send selection: the one-item text for 1, otherwise
// the count format filled with the count.
QString selectionBadge(int count, const QString& oneItemLabel, const QString& itemsCountFormat);

// The device card's reach line: the model the peer reported (empty: none),
// else the name of its first channel's protocol, then " • host:port".
QString reachLine(const QString& deviceModel, ProtocolMode protocol, const QString& host,
                  qint64 port);
// The same for a device; empty for a device without a channel.
QString reachLine(const PeerDevice& device);

// The maker's addresses and which addresses count as web addresses are the
// state's rules (view_rules.hpp).
using zelvo::isWebAddress;
using zelvo::MakerAddresses;
using zelvo::makerAddresses;
// The host shown on the web-site button ("dravik.dev").
QString websiteHost(const QString& website);

class PageLogic : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // The maker's built-in addresses, for when the application hands none.
  Q_PROPERTY(QString websiteUrl READ websiteUrl CONSTANT)
  Q_PROPERTY(QString supportUrl READ supportUrl CONSTANT)
  Q_PROPERTY(QString makerLine READ makerLine CONSTANT)

 public:
  using QObject::QObject;

  Q_INVOKABLE QString receiveUrl(bool useHttps, const QStringList& localIps, int port) const {
    return ui::receiveUrl(useHttps, localIps, port);
  }
  Q_INVOKABLE QStringList addressTags(const QStringList& localIps) const {
    return ui::addressTags(localIps);
  }
  // -1 when the draft is refused.
  Q_INVOKABLE int portFromDraft(const QString& draft) const {
    return ui::portFromDraft(draft).value_or(-1);
  }
  Q_INVOKABLE QString trimDraft(const QString& draft) const { return ui::trimDraft(draft); }
  Q_INVOKABLE QString selectionBadge(int count, const QString& oneItemLabel,
                                     const QString& itemsCountFormat) const {
    return ui::selectionBadge(count, oneItemLabel, itemsCountFormat);
  }
  Q_INVOKABLE QString reachLine(const QString& deviceModel, zelvo::model::ProtocolMode protocol,
                                const QString& host, qint64 port) const {
    return ui::reachLine(deviceModel, protocol, host, port);
  }
  // The local path of a file URL the folder picker gives; empty for any
  // other URL.
  Q_INVOKABLE QString localPath(const QUrl& url) const {
    return url.isLocalFile() ? url.toLocalFile() : QString();
  }
  // A format with one text placeholder filled ("Version %@").
  Q_INVOKABLE QString fillText(const QString& format, const QString& value) const;

  // The configured address when it is a web address, else `fallback`.
  Q_INVOKABLE QString webAddress(const QString& configured, const QString& fallback) const;
  Q_INVOKABLE QString websiteHost(const QString& website) const { return ui::websiteHost(website); }
  // Whether `address` is an http(s) address with a host: the only kind a
  // button labelled as a web page opens.
  Q_INVOKABLE bool isWebAddress(const QString& address) const { return zelvo::isWebAddress(address); }
  // Opens `address` (trimmed) in the default browser when it is a web
  // address; anything else is never handed to the desktop. Whether it was.
  Q_INVOKABLE bool openWebAddress(const QString& address) const;

  QString websiteUrl() const;
  QString supportUrl() const;
  QString makerLine() const;
};

}  // namespace zelvo::ui

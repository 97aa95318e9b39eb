/*
 * Asks the desktop portal for folders over the session bus without blocking. open first reads the
 * chooser's version, askForFolders then subscribes to the request's path and sends the call, and
 * onResponse turns the portal's signal into chosen. The request number ties each pending reply to
 * the open call that started it, and listening_ holds the one path subscribed to, empty when there
 * is none.
 */
#include "folder_chooser.hpp"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace zelvo::ui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
// The first version of the chooser that picks folders.
constexpr uint kFoldersSince = 3;

// Where the portal puts the request of `token` (its answer comes from there;
// listening before asking misses no answer).
QString requestPathFor(const QDBusConnection& bus, const QString& token) {
  // The portal builds the path from the caller's unique bus name without its colon and with dots
  // as underscores: ":1.42" becomes "1_42".
  QString sender = bus.baseService();
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

}  // namespace

FolderChooser::FolderChooser(QObject* parent) : QObject(parent) {}

QList<QUrl> FolderChooser::localFolders(const QStringList& uris) {
  QList<QUrl> folders;
  for (const QString& uri : uris) {
    // Strict parsing makes a malformed URI invalid instead of repairing it, so it is left out of
    // the list.
    const QUrl url(uri, QUrl::StrictMode);
    if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty()) folders.append(url);
  }
  return folders;
}

void FolderChooser::open(const QString& title) {
  // Two things silence an earlier request: dropping its subscription stops the portal's answer,
  // and the new number below makes its pending replies stale.
  stopListening();
  const quint64 request = ++requests_;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Told from the event loop, as every other answer is.
    QMetaObject::invokeMethod(this, &FolderChooser::unavailable, Qt::QueuedConnection);
    return;
  }
  QDBusMessage version = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  version << kChooser << QStringLiteral("version");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(version), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, title, request](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            // Another open has run since this call was sent; that one reports its own outcome, so
            // this reply must emit nothing.
            if (request != requests_) return;
            const QDBusPendingReply<QDBusVariant> reply = *call;
            // An error reply covers a desktop with no portal or no such interface. The error test
            // comes first because value() holds nothing useful then.
            if (reply.isError() || reply.value().variant().toUInt() < kFoldersSince) {
              emit unavailable();
              return;
            }
            askForFolders(title, request);
          });
}

void FolderChooser::askForFolders(const QString& title, quint64 request) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The number keeps the token, and so the request path, different for each open on this object.
  const QString token = QStringLiteral("zelvo_folders_%1").arg(request);
  listenTo(requestPathFor(bus, token));
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kChooser, QStringLiteral("OpenFile"));
  const QVariantMap options{
      {QStringLiteral("handle_token"), token},
      {QStringLiteral("modal"), true},
      {QStringLiteral("multiple"), true},
      {QStringLiteral("directory"), true},
  };
  // The empty first argument is the parent window's identifier: the dialog is tied to no window.
  call << QString() << title << options;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, request](QDBusPendingCallWatcher* pending) {
            pending->deleteLater();
            if (request != requests_) return;
            const QDBusPendingReply<QDBusObjectPath> reply = *pending;
            if (reply.isError()) {
              // The call failed, so no answer will come on the path subscribed to beforehand.
              stopListening();
              emit unavailable();
              return;
            }
            // A portal that names the request elsewhere answers from there.
            if (reply.value().path() != listening_) listenTo(reply.value().path());
          });
}

// Replaces the current subscription, so at most one request path can reach onResponse.
void FolderChooser::listenTo(const QString& requestPath) {
  stopListening();
  listening_ = requestPath;
  QDBusConnection::sessionBus().connect(kService, requestPath, kRequest, QStringLiteral("Response"),
                                        this, SLOT(onResponse(uint, QVariantMap)));
}

void FolderChooser::stopListening() {
  if (listening_.isEmpty()) return;
  // The arguments must match those given to connect in listenTo, or the subscription stays in
  // place.
  QDBusConnection::sessionBus().disconnect(kService, listening_, kRequest,
                                           QStringLiteral("Response"), this,
                                           SLOT(onResponse(uint, QVariantMap)));
  listening_.clear();
}

void FolderChooser::onResponse(uint response, const QVariantMap& results) {
  // A request answers once, so its subscription ends before the signals go out.
  stopListening();
  // 0: chosen; 1: cancelled by the user; 2: ended otherwise.
  if (response != 0) {
    emit chosen({});
    return;
  }
  // The list can be empty here too, when none of the returned URIs is a local file.
  emit chosen(localFolders(results.value(QStringLiteral("uris")).toStringList()));
}

}  // namespace zelvo::ui

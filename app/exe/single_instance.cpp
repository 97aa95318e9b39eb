#include "single_instance.hpp"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace zelvo::app {

namespace {
Q_LOGGING_CATEGORY(lcInstance, "zelvo.instance")

// The running instance answers with this once it has taken the URLs, so that
// the later launch only ends after the hand-off really happened.
constexpr char kAcknowledgement[] = "ok\n";
// A later launch that connects but never finishes its message is dropped.
constexpr int kReadTimeoutMs = 10000;
}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(socketPath.isEmpty() ? defaultSocketPath() : socketPath) {
  // Only the same user may hand files to this instance.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  server_.setMaxPendingConnections(8);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() {
  server_.close();
}

QString SingleInstance::defaultSocketPath() {
  // The runtime folder is private to the user (Qt creates it 0700 when the
  // desktop did not).
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return QDir(dir).filePath(QStringLiteral("zelvo-instance"));
}

bool SingleInstance::handOff(const QList<QUrl>& urls, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(encodeHandOff(urls));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  while (answer.size() < qsizetype(sizeof(kAcknowledgement) - 1)) {
    if (!socket.waitForReadyRead(timeoutMs)) break;
    answer += socket.readAll();
  }
  socket.disconnectFromServer();
  if (answer != kAcknowledgement) {
    qCWarning(lcInstance) << "the running Zelvo did not take the files";
    return false;
  }
  return true;
}

bool SingleInstance::listen() {
  if (server_.listen(socketPath_)) return true;
  if (server_.serverError() == QAbstractSocket::AddressInUseError) {
    // Nobody answered handOff(), so the file is a leftover of a process that
    // ended without cleaning up.
    QLocalServer::removeServer(socketPath_);
    if (server_.listen(socketPath_)) return true;
  }
  qCWarning(lcInstance) << "cannot listen for later launches on" << socketPath_ << ":"
                        << server_.errorString();
  return false;
}

void SingleInstance::acceptConnections() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    socket->setParent(this);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, &QLocalSocket::abort);
    timer->start(kReadTimeoutMs);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer, timer] {
      *buffer += socket->readAll();
      if (buffer->size() > kMaxMessageBytes) {
        qCWarning(lcInstance) << "a later launch sent too much; ignored";
        socket->abort();
        return;
      }
      if (!buffer->endsWith('\n')) return;
      timer->stop();
      QList<QUrl> urls;
      if (!decodeHandOff(buffer->trimmed(), &urls)) {
        qCWarning(lcInstance) << "a later launch sent an unreadable message; ignored";
        socket->abort();
        return;
      }
      buffer->clear();
      // The answer leaves before the URLs are handled: the later launch waits
      // for it, and handling them may keep this thread busy for a while.
      socket->write(kAcknowledgement);
      socket->flush();
      socket->disconnectFromServer();
      emit urlsReceived(urls);
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  }
}

QByteArray encodeHandOff(const QList<QUrl>& urls) {
  QJsonArray list;
  for (const QUrl& url : urls) list.append(url.toString(QUrl::FullyEncoded));
  return QJsonDocument(QJsonObject{{QStringLiteral("urls"), list}}).toJson(QJsonDocument::Compact) +
         '\n';
}

bool decodeHandOff(const QByteArray& message, QList<QUrl>* urls) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(message, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  const QJsonValue list = document.object().value(QStringLiteral("urls"));
  if (!list.isArray()) return false;
  QList<QUrl> result;
  for (const QJsonValue& item : list.toArray()) {
    if (!item.isString()) return false;
    const QUrl url(item.toString(), QUrl::StrictMode);
    if (!url.isValid()) return false;
    result.append(url);
  }
  *urls = std::move(result);
  return true;
}

QList<QUrl> urlsFromArguments(const QStringList& arguments, const QString& workingDir) {
  QList<QUrl> urls;
  for (const QString& argument : arguments) {
    if (argument.isEmpty()) continue;
    const QUrl asUrl(argument, QUrl::StrictMode);
    // A single letter before the colon is no scheme worth keeping; anything
    // with "scheme://" is taken as the URL it says it is.
    if (asUrl.isValid() && asUrl.scheme().size() > 1 && argument.contains(QStringLiteral("://"))) {
      urls.append(asUrl);
      continue;
    }
    urls.append(QUrl::fromLocalFile(QFileInfo(QDir(workingDir), argument).absoluteFilePath()));
  }
  return urls;
}

}  // namespace zelvo::app

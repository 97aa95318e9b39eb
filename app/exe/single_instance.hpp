#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QUrl>

namespace zelvo::app {

// Keeps Zelvo to one running process per user. The first launch listens on a
// local socket in the user's private runtime folder; a later launch hands its
// file arguments to it over that socket and ends, so that only one receiving
// server ever holds the port.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `socketPath` is a file path; an empty one means the default path in the
  // user's runtime folder.
  explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  static QString defaultSocketPath();

  // Tries to hand `urls` to a running instance. True when one took them (this
  // process should then end); false when none answers, in which case the
  // caller becomes the running instance with listen().
  bool handOff(const QList<QUrl>& urls, int timeoutMs = 5000);

  // Starts answering later launches. A socket file that no process answers on
  // is left over from a crash and is replaced.
  bool listen();

  QString socketPath() const { return socketPath_; }

  // Largest hand-off accepted; a longer message is dropped with its connection.
  static constexpr qint64 kMaxMessageBytes = 1 << 20;

 signals:
  // A later launch handed over these URLs (possibly none: it only asks to be
  // brought to the front).
  void urlsReceived(const QList<QUrl>& urls);

 private:
  void acceptConnections();

  QString socketPath_;
  QLocalServer server_;
};

// The message that crosses the socket: {"urls": ["file:///...", ...]}.
QByteArray encodeHandOff(const QList<QUrl>& urls);
// Reads a message; false for anything that is not exactly that shape.
bool decodeHandOff(const QByteArray& message, QList<QUrl>* urls);

// Command-line arguments as URLs: paths are made absolute against `workingDir`
// (a later launch resolves them before handing them over, since the running
// instance has another working folder); texts that already carry a scheme
// (file:///...) are kept as they are.
QList<QUrl> urlsFromArguments(const QStringList& arguments, const QString& workingDir);

}  // namespace zelvo::app

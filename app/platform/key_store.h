// The protected stores for the device's private key.
//
// The desktop's Secret Service where one answers; an owner-only file in the
// application's data folder while it does not. Never the settings file.
//
// The Secret Service may take any time to answer: its collection may be
// locked behind a prompt that the user answers late or never. Its store
// therefore answers through callbacks on the calling thread's event loop and
// never makes the caller wait. The file answers at once.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zelvo::platform {

class KeyStore {
 public:
  enum class ReadStatus {
    // `secret` holds what the store keeps for us.
    found,
    // The store answered that it keeps nothing for us.
    notFound,
    // The store could not answer: it keeps something it would not hand out
    // (locked, and the prompt to unlock it was refused or cancelled), or it
    // failed. What it keeps may be there all the same.
    unavailable,
    // There is no such store on this desktop (no session bus, or nothing on
    // it provides a Secret Service).
    noService,
  };
  struct ReadResult {
    ReadStatus status = ReadStatus::unavailable;
    QByteArray secret;
  };
  using ReadDone = std::function<void(const ReadResult&)>;
  // True only once the store has confirmed the write.
  using WriteDone = std::function<void(bool stored)>;

  virtual ~KeyStore() = default;
  // Each answer comes once, later, from the calling thread's event loop
  // (never from inside the call that asked). `waitingForUser`, when given, is
  // called the same way if the answer waits on a person first: the service
  // asks the user to unlock what it keeps, and may wait for ever.
  virtual void read(ReadDone done, std::function<void()> waitingForUser = {}) = 0;
  virtual void write(const QByteArray& secret, WriteDone done) = 0;
  // Answers still pending when the store is destroyed are dropped: their
  // callbacks are never called. The requests themselves are left to the
  // service (a prompt on the screen stays until the user answers it).
};

// The Secret Service item of `label`, kept under the attributes `server` =
// `service` and `user` = `account` (the form the application has always
// stored its key in). Needs the GLib event dispatcher of Qt on the calling
// thread, which Qt uses on Linux unless told otherwise.
std::unique_ptr<KeyStore> makeSecretServiceKeyStore(const QString& service, const QString& account);

// The application's item: "Zelvo" / "device-private-key".
std::unique_ptr<KeyStore> makeSystemSecretService();

// An owner-only file (0600, in a 0700 folder). Answers at once.
class KeyFile {
 public:
  explicit KeyFile(QString path);

  const QString& path() const { return path_; }
  // found, notFound, or unavailable for a file that is not this user's own
  // plain file or cannot be read.
  KeyStore::ReadResult read() const;
  bool write(const QByteArray& secret) const;
  bool remove() const;
  // Moves the file out of the way under a new name that says why (see
  // moveAside in owner_only.h); the new path, or nullopt.
  std::optional<QString> setAside(const QString& why) const;

 private:
  QString path_;
};

// $XDG_DATA_HOME/zelvo/device-key.pem.
QString defaultKeyFilePath();

}  // namespace zelvo::platform

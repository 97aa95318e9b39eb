// The protected store for the device's private key.
//
// The desktop's Secret Service (through qtkeychain) where one answers; where
// none does, an owner-only file in the application's data folder. Never the
// settings file.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace zelvo::platform {

class KeyStore {
 public:
  enum class ReadStatus { found, notFound, unavailable };
  struct ReadResult {
    ReadStatus status = ReadStatus::unavailable;
    QByteArray secret;
  };

  virtual ~KeyStore() = default;
  virtual ReadResult read() = 0;
  // True only once the store has confirmed the write.
  virtual bool write(const QByteArray& secret) = 0;
  virtual bool remove() = 0;
};

// The Secret Service item (service `service`, account `account`). Blocks the
// caller while the desktop answers; needs a QCoreApplication.
std::unique_ptr<KeyStore> makeSecretServiceKeyStore(const QString& service, const QString& account);

// An owner-only file (0600, in a 0700 folder).
std::unique_ptr<KeyStore> makeFileKeyStore(const QString& filePath);

// The Secret Service first; the file when the service is unavailable. A key
// that had to go to the file moves into the service once it answers again;
// while it sits in the file it is the newest key and wins over the service's.
std::unique_ptr<KeyStore> makeFallbackKeyStore(std::unique_ptr<KeyStore> primary,
                                               std::unique_ptr<KeyStore> fallback);

// $XDG_DATA_HOME/zelvo/device-key.pem.
QString defaultKeyFilePath();

// The application's key store: the service item "Zelvo"/"device-private-key"
// with the file $XDG_DATA_HOME/zelvo/device-key.pem as fallback.
std::unique_ptr<KeyStore> makeSystemKeyStore();

}  // namespace zelvo::platform

#include "key_store.h"

#include "owner_only.h"

#include <QDBusConnection>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::platform {

namespace {

// How long a Secret Service call may take before the service counts as not
// answering. Long enough for a desktop's unlock prompt, short enough that a
// wedged service does not hold the application forever.
constexpr int kServiceAnswerLimitMs = 120'000;

struct JobOutcome {
  bool finished = false;
  QKeychain::Error error = QKeychain::OtherError;
  QByteArray data;
};

// Runs a keychain job to its end in a local event loop. The job deletes
// itself when it finishes, so one that outlives the limit is left to finish
// on its own and its late answer goes nowhere.
std::shared_ptr<JobOutcome> runJob(QKeychain::Job* job) {
  auto outcome = std::make_shared<JobOutcome>();
  // Without a session bus there is no Secret Service to wait for: say so at
  // once, so that the owner-only file takes over without a long wait.
  if (!QDBusConnection::sessionBus().isConnected()) {
    delete job;
    return outcome;
  }
  QEventLoop loop;
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* done) {
    outcome->finished = true;
    outcome->error = done->error();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
      outcome->data = read->binaryData();
    }
    loop.quit();
  });
  QTimer::singleShot(kServiceAnswerLimitMs, &loop, &QEventLoop::quit);
  job->start();
  if (!outcome->finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return outcome;
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  SecretServiceKeyStore(QString service, QString account)
      : service_(std::move(service)), account_(std::move(account)) {}

  ReadResult read() override {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(account_);
    const auto outcome = runJob(job);
    if (!outcome->finished) return {ReadStatus::unavailable, {}};
    if (outcome->error == QKeychain::EntryNotFound) return {ReadStatus::notFound, {}};
    if (outcome->error != QKeychain::NoError) return {ReadStatus::unavailable, {}};
    if (outcome->data.isEmpty()) return {ReadStatus::notFound, {}};
    return {ReadStatus::found, outcome->data};
  }

  bool write(const QByteArray& secret) override {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(account_);
    job->setBinaryData(secret);
    const auto outcome = runJob(job);
    return outcome->finished && outcome->error == QKeychain::NoError;
  }

  bool remove() override {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(account_);
    const auto outcome = runJob(job);
    return outcome->finished &&
           (outcome->error == QKeychain::NoError || outcome->error == QKeychain::EntryNotFound);
  }

 private:
  QString service_;
  QString account_;
};

class FileKeyStore final : public KeyStore {
 public:
  explicit FileKeyStore(QString path) : path_(std::move(path)) {}

  ReadResult read() override {
    const QByteArray native = QFile::encodeName(path_);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return {errno == ENOENT ? ReadStatus::notFound : ReadStatus::unavailable, {}};
    }
    ReadResult result{ReadStatus::unavailable, {}};
    struct stat info {};
    // A key file someone else owns, or something other than a plain file,
    // is not ours to trust.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      if ((info.st_mode & 077) != 0) ::fchmod(fd, 0600);
      QByteArray secret;
      char buffer[4096];
      ssize_t n = 0;
      bool failed = false;
      while (true) {
        n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        secret.append(buffer, n);
      }
      if (!failed) {
        result = secret.isEmpty() ? ReadResult{ReadStatus::notFound, {}}
                                  : ReadResult{ReadStatus::found, secret};
      }
    }
    ::close(fd);
    return result;
  }

  bool write(const QByteArray& secret) override {
    if (!makeOwnerOnlyFolder(QFileInfo(path_).absolutePath())) return false;
    return writeOwnerOnlyFile(path_, secret);
  }

  bool remove() override {
    return ::unlink(QFile::encodeName(path_).constData()) == 0 || errno == ENOENT;
  }

 private:
  QString path_;
};

// The file holds a key only while the service could not take it: whatever is
// in the file is the newest key and goes into the service first chance.
class FallbackKeyStore final : public KeyStore {
 public:
  FallbackKeyStore(std::unique_ptr<KeyStore> primary, std::unique_ptr<KeyStore> fallback)
      : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

  ReadResult read() override {
    const ReadResult inFile = fallback_->read();
    if (inFile.status == ReadStatus::found) {
      if (primary_->write(inFile.secret)) fallback_->remove();
      return inFile;
    }
    const ReadResult inService = primary_->read();
    if (inService.status == ReadStatus::found) return inService;
    if (inService.status == ReadStatus::unavailable && inFile.status == ReadStatus::unavailable) {
      return {ReadStatus::unavailable, {}};
    }
    // No service, or a service without the key, and an empty file: there is
    // no key yet, and a new one will land wherever it can be stored.
    return {ReadStatus::notFound, {}};
  }

  bool write(const QByteArray& secret) override {
    if (primary_->write(secret)) {
      fallback_->remove();
      return true;
    }
    return fallback_->write(secret);
  }

  bool remove() override {
    const bool fromService = primary_->remove();
    const bool fromFile = fallback_->remove();
    return fromService && fromFile;
  }

 private:
  std::unique_ptr<KeyStore> primary_;
  std::unique_ptr<KeyStore> fallback_;
};

}  // namespace

std::unique_ptr<KeyStore> makeSecretServiceKeyStore(const QString& service,
                                                    const QString& account) {
  return std::make_unique<SecretServiceKeyStore>(service, account);
}

std::unique_ptr<KeyStore> makeFileKeyStore(const QString& filePath) {
  return std::make_unique<FileKeyStore>(filePath);
}

std::unique_ptr<KeyStore> makeFallbackKeyStore(std::unique_ptr<KeyStore> primary,
                                               std::unique_ptr<KeyStore> fallback) {
  return std::make_unique<FallbackKeyStore>(std::move(primary), std::move(fallback));
}

QString defaultKeyFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/zelvo/device-key.pem");
}

std::unique_ptr<KeyStore> makeSystemKeyStore() {
  return makeFallbackKeyStore(
      makeSecretServiceKeyStore(QStringLiteral("Zelvo"), QStringLiteral("device-private-key")),
      makeFileKeyStore(defaultKeyFilePath()));
}

}  // namespace zelvo::platform

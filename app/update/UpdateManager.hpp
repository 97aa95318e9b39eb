#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "UpdateChecker.hpp"

class QNetworkAccessManager;
class QNetworkReply;
class QSettings;
class QNetworkRequest;

namespace zelvo::platform {
class UserDefaults;
}

namespace zelvo {

// Where the self-update flow stands; the modal shows one panel per kind.
struct UpdateState {
  enum class Kind { Idle, Checking, UpToDate, Available, Downloading, Installing, Failed };

  Kind kind = Kind::Idle;
  UpdateInfo update;      // Available
  double progress = 0;    // Downloading, 0 to 1
  QString totalBytes;     // Downloading, "..." while the size is unknown
  QString receivedBytes;  // Downloading
  QString message;        // Failed

  static UpdateState idle() { return {}; }
  static UpdateState checking() { return of(Kind::Checking); }
  static UpdateState upToDate() { return of(Kind::UpToDate); }
  static UpdateState installing() { return of(Kind::Installing); }
  static UpdateState available(UpdateInfo info) {
    UpdateState state = of(Kind::Available);
    state.update = std::move(info);
    return state;
  }
  static UpdateState downloading(double progress, QString total, QString received) {
    UpdateState state = of(Kind::Downloading);
    state.progress = progress;
    state.totalBytes = std::move(total);
    state.receivedBytes = std::move(received);
    return state;
  }
  static UpdateState failed(QString message) {
    UpdateState state = of(Kind::Failed);
    state.message = std::move(message);
    return state;
  }
  static UpdateState of(Kind kind) {
    UpdateState state;
    state.kind = kind;
    return state;
  }

  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

// The decimal byte-count text the download panel shows: "0 B", "12 KB",
// "12.3 MB", "1.23 GB".
QString formatByteCount(qint64 bytes);

// Runs update checks against the maker's download sites, publishes the state
// the update modal shows, remembers a skipped version and downloads a release
// package. Lives on the GUI thread; every member is touched there only.
class UpdateManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showModal READ showModal NOTIFY showModalChanged)
  Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
  Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
  Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY stateChanged)
  Q_PROPERTY(QUrl downloadUrl READ downloadUrl NOTIFY stateChanged)
  Q_PROPERTY(double progress READ progress NOTIFY stateChanged)
  Q_PROPERTY(QString totalBytes READ totalBytes NOTIFY stateChanged)
  Q_PROPERTY(QString receivedBytes READ receivedBytes NOTIFY stateChanged)
  Q_PROPERTY(QString message READ message NOTIFY stateChanged)
  Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)

 public:
  // Settings keys: the skipped version, and the download sites (each a base
  // address such as https://zelvo.app/, tried in order).
  static constexpr const char* kIgnoredVersionKey = "ignoredUpdateVersion";
  static constexpr const char* kSitesKey = "update_sites";

  // The application's manager: the user's preferences file holds the skipped
  // version and, when set, the download sites (addresses separated by white
  // space).
  explicit UpdateManager(QObject* parent = nullptr);
  // `settings` must outlive the manager. An empty `currentVersion` takes the
  // installed folder's version, then the application's.
  explicit UpdateManager(QSettings* settings, QString currentVersion = {},
                         QObject* parent = nullptr);
  ~UpdateManager() override;

  bool showModal() const { return showModal_; }
  const UpdateState& state() const { return state_; }
  QString stateName() const;
  QString currentVersion() const { return currentVersion_; }
  QString updateVersion() const { return state_.update.version; }
  QUrl downloadUrl() const { return state_.update.downloadUrl; }
  double progress() const { return state_.progress; }
  QString totalBytes() const { return state_.totalBytes; }
  QString receivedBytes() const { return state_.receivedBytes; }
  QString message() const { return state_.message; }
  bool isChecking() const { return isChecking_; }

  // The READMEs of every site, then their download folders.
  QList<QUrl> candidateUrls() const;

  // The private folder (owner-only) that downloads and installations use;
  // made on first use.
  QString privateFolder();

  // Tests only: trust this certificate authority besides the system's.
  void addCaCertificates(const QList<QSslCertificate>& certificates);

  // Takes a downloaded package once the state is `installing`. The handler
  // reports back through reportInstallFailure() or ends the application.
  using InstallHandler = std::function<void(const QString& packagePath)>;
  void setInstallHandler(InstallHandler handler) { installHandler_ = std::move(handler); }
  void reportInstallFailure(const QString& message);

  // What the built-in installer replaces and checks against: by default the
  // folder of the running executable and the key compiled into the build.
  void setInstallTarget(const QString& folder, const QString& relaunchPath);
  void setPublicKey(const QByteArray& pem) { publicKey_ = pem; }
  // Whether a started hand-off quits the application (tests turn it off).
  void setQuitOnHandOff(bool quit) { quitOnHandOff_ = quit; }

  Q_INVOKABLE void checkForUpdates(bool isManual);
  // Downloads the release the `available` state carries.
  Q_INVOKABLE void startAutoUpdate();
  void startAutoUpdate(UpdateInfo update);
  Q_INVOKABLE void cancelDownload();
  Q_INVOKABLE void skipVersion(const QString& version);
  Q_INVOKABLE void dismiss();

 signals:
  void showModalChanged();
  void stateChanged();
  void isCheckingChanged();
  // A check has ended, whatever it found (tests and the automatic check).
  void checkFinished();
  // The package is on disk and the state is `installing`.
  void packageDownloaded(const QString& path);
  // The hand-off script runs and waits for this process to end.
  void handOffStarted();

 private:
  struct Check;
  void setState(UpdateState state);
  void setShowModal(bool show);
  void setChecking(bool checking);
  QNetworkRequest makeRequest(const QUrl& url) const;
  void tryCandidate(std::shared_ptr<Check> check, int index);
  void finishCheck(std::shared_ptr<Check> check);
  void onDownloadReadyRead(quint64 tag);
  void onDownloadProgress(quint64 tag, qint64 received, qint64 total, bool force);
  void onDownloadFinished(quint64 tag);
  void abortDownload();
  void install(const QString& packagePath);

  QVariant preference(const char* key) const;
  void setPreference(const char* key, const QString& value);

  QSettings* settings_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  QString currentVersion_;
  QNetworkAccessManager* network_;
  QList<QSslCertificate> extraCas_;
  InstallHandler installHandler_;
  QString privateFolder_;
  QString installTarget_;
  QString relaunchPath_;
  QByteArray publicKey_;
  bool quitOnHandOff_ = true;

  bool isChecking_ = false;
  bool showModal_ = false;
  UpdateState state_;

  // The running download. Every download gets a new tag; a callback carrying
  // an older tag belongs to a cancelled download and is ignored.
  quint64 downloadTag_ = 0;
  QPointer<QNetworkReply> download_;
  std::unique_ptr<QFile> downloadFile_;
  QElapsedTimer lastProgress_;
  bool progressPublished_ = false;
};

}  // namespace zelvo

#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <atomic>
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

// The decimal byte-count text the download panel shows: "0 B", "12 KB",
// "12.3 MB", "1.23 GB".
QString formatByteCount(qint64 bytes);

// Runs update checks against the maker's download sites, publishes the state
// the update modal shows, remembers a skipped version and downloads a release
// package. Lives on the GUI thread; every member is touched there only. The
// views see it as the QML type UpdateManager and drive it through its
// invokable operations only.
class UpdateManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showModal READ showModal NOTIFY showModalChanged)
  Q_PROPERTY(State state READ stateKind NOTIFY stateChanged)
  Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
  Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY stateChanged)
  Q_PROPERTY(QUrl downloadUrl READ downloadUrl NOTIFY stateChanged)
  Q_PROPERTY(double progress READ progress NOTIFY stateChanged)
  Q_PROPERTY(QString totalBytes READ totalBytes NOTIFY stateChanged)
  Q_PROPERTY(QString receivedBytes READ receivedBytes NOTIFY stateChanged)
  Q_PROPERTY(QString message READ message NOTIFY stateChanged)
  Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
  // Whether this build can install a release itself (it was made with an
  // update key); without one it offers the browser download only.
  Q_PROPERTY(bool canInstallUpdates READ canInstallUpdates NOTIFY canInstallUpdatesChanged)
  // Whether the state carries a release that the browser can fetch: a found
  // one, or one whose installation this folder or build refused.
  Q_PROPERTY(bool canDownloadInBrowser READ canDownloadInBrowser NOTIFY stateChanged)

 public:
  // Where the self-update flow stands; the modal shows one panel per state.
  enum class State { Idle, Checking, UpToDate, Available, Downloading, Installing, Failed };
  Q_ENUM(State)

  // The state with the values its panel shows.
  struct Snapshot {
    using Kind = State;

    Kind kind = Kind::Idle;
    UpdateInfo update;      // Available; Failed when the browser download is offered
    double progress = 0;    // Downloading, 0 to 1
    QString totalBytes;     // Downloading, "..." while the size is unknown
    QString receivedBytes;  // Downloading
    QString message;        // Failed

    static Snapshot idle() { return {}; }
    static Snapshot checking() { return of(Kind::Checking); }
    static Snapshot upToDate() { return of(Kind::UpToDate); }
    static Snapshot installing() { return of(Kind::Installing); }
    static Snapshot available(UpdateInfo info) {
      Snapshot state = of(Kind::Available);
      state.update = std::move(info);
      return state;
    }
    static Snapshot downloading(double progress, QString total, QString received) {
      Snapshot state = of(Kind::Downloading);
      state.progress = progress;
      state.totalBytes = std::move(total);
      state.receivedBytes = std::move(received);
      return state;
    }
    // `browserDownload`, when given, is the release the user can still fetch
    // in the browser.
    static Snapshot failed(QString message, UpdateInfo browserDownload = {}) {
      Snapshot state = of(Kind::Failed);
      state.message = std::move(message);
      state.update = std::move(browserDownload);
      return state;
    }
    static Snapshot of(Kind kind) {
      Snapshot state;
      state.kind = kind;
      return state;
    }

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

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
  const Snapshot& state() const { return state_; }
  State stateKind() const { return state_.kind; }
  QString currentVersion() const { return currentVersion_; }
  QString updateVersion() const { return state_.update.version; }
  QUrl downloadUrl() const { return state_.update.downloadUrl; }
  double progress() const { return state_.progress; }
  QString totalBytes() const { return state_.totalBytes; }
  QString receivedBytes() const { return state_.receivedBytes; }
  QString message() const { return state_.message; }
  bool isChecking() const { return isChecking_; }
  bool canInstallUpdates() const { return !publicKey_.trimmed().isEmpty(); }
  bool canDownloadInBrowser() const;

  // The READMEs of every site, then their download folders.
  QList<QUrl> candidateUrls() const;

  // The private folder (owner-only) that a download and its installation use;
  // made on first use and removed again once the update has an outcome.
  QString privateFolder();

  // Tests only: trust this certificate authority besides the system's.
  void addCaCertificates(const QList<QSslCertificate>& certificates);

  // Takes a downloaded package once the state is `installing`. The handler
  // reports back through reportInstallFailure() or ends the application.
  using InstallHandler = std::function<void(const QString& packagePath)>;
  void setInstallHandler(InstallHandler handler) { installHandler_ = std::move(handler); }
  // `offerBrowser`: the refusal concerns this installation, and the release
  // can still be fetched in the browser.
  void reportInstallFailure(const QString& message, bool offerBrowser = false);

  // What the built-in installer replaces and checks against: by default the
  // folder of the running executable and the key compiled into the build.
  void setInstallTarget(const QString& folder, const QString& relaunchPath);
  void setPublicKey(const QByteArray& pem);
  // Whether a started hand-off quits the application (tests turn it off).
  void setQuitOnHandOff(bool quit) { quitOnHandOff_ = quit; }
  // Opens an address in the user's browser (the desktop's handler unless a
  // test sets its own).
  using BrowserOpener = std::function<bool(const QUrl&)>;
  void setBrowserOpener(BrowserOpener opener) { browserOpener_ = std::move(opener); }

  Q_INVOKABLE void checkForUpdates(bool isManual);
  // Downloads the release the `available` state carries and installs it; a
  // build without an update key refuses at once, before any download.
  Q_INVOKABLE void startAutoUpdate();
  void startAutoUpdate(UpdateInfo update);
  // Opens the release the state carries in the browser, which downloads it,
  // and closes the modal.
  Q_INVOKABLE void downloadInBrowser();
  Q_INVOKABLE void cancelDownload();
  Q_INVOKABLE void skipVersion(const QString& version);
  Q_INVOKABLE void dismiss();

 signals:
  void showModalChanged();
  void stateChanged();
  void isCheckingChanged();
  void canInstallUpdatesChanged();
  // A check has ended, whatever it found (tests and the automatic check).
  void checkFinished();
  // The package is on disk and the state is `installing`.
  void packageDownloaded(const QString& path);
  // The hand-off script runs and waits for this process to end.
  void handOffStarted();

 private:
  struct Check;
  void setState(Snapshot state);
  void setShowModal(bool show);
  void setChecking(bool checking);
  QNetworkRequest makeRequest(const QUrl& url) const;
  void tryCandidate(std::shared_ptr<Check> check, int index);
  void finishCheck(std::shared_ptr<Check> check);
  void onDownloadReadyRead(quint64 tag);
  void onDownloadProgress(quint64 tag, qint64 received, qint64 total, bool force);
  void onDownloadFinished(quint64 tag);
  void failDownload(const QString& message);
  void abortDownload();
  void removePrivateFolder();
  void install(const QString& packagePath);

  QVariant preference(const char* key) const;
  void setPreference(const char* key, const QString& value);

  QSettings* settings_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  QString currentVersion_;
  QNetworkAccessManager* network_;
  QList<QSslCertificate> extraCas_;
  InstallHandler installHandler_;
  BrowserOpener browserOpener_;
  QString privateFolder_;
  QString installTarget_;
  QString relaunchPath_;
  QByteArray publicKey_;
  bool quitOnHandOff_ = true;

  bool isChecking_ = false;
  bool showModal_ = false;
  Snapshot state_;
  // The release being downloaded and installed.
  UpdateInfo release_;

  // The running download. Every download gets a new tag; a callback carrying
  // an older tag belongs to a cancelled download and is ignored.
  quint64 downloadTag_ = 0;
  QPointer<QNetworkReply> download_;
  std::unique_ptr<QFile> downloadFile_;
  QElapsedTimer lastProgress_;
  QTimer progressTimer_;
  qint64 lastReceived_ = 0;
  qint64 lastTotal_ = 0;

  // The installer runs here (runThen), off the GUI thread; the manager waits for it
  // before it goes, and leaves the private folder to a hand-off it started.
  QThreadPool installer_;
  std::shared_ptr<std::atomic<bool>> handedOff_ = std::make_shared<std::atomic<bool>>(false);
};

// The state as the rest of the application names it.
using UpdateState = UpdateManager::Snapshot;

}  // namespace zelvo

/*
 * Looks for a newer release on the update sites, fetches its package and passes it to the
 * installer, publishing progress through one state snapshot and a modal flag. A check walks
 * candidate pages one request at a time until one can be read. A download writes network chunks
 * into a file in a private temporary folder, then the state moves to Installing and the install
 * runs on a worker pool. The state's kind decides which actions are accepted. A download tag,
 * raised on each start and abort, makes late callbacks of an earlier transfer harmless.
 */
#include "UpdateManager.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <QUuid>
#include <cstdlib>

#include "UpdateInstaller.hpp"
#include "core/background/run_then.hpp"
#include "platform/user_defaults.h"

namespace zelvo {
namespace {

// Last resort for the running version, used only when the caller, the release marker and the
// application object all leave it empty.
constexpr const char* kFallbackVersion = "1.1.5";
// Order matters: candidateUrls() keeps it, so the first site is asked first.
const QStringList kDefaultSites = {QStringLiteral("https://zelvo.app/"),
                                   QStringLiteral("https://download.zelvo.app/")};

constexpr int kCheckTransferTimeoutMs = 8000;
// Limits one candidate request as a whole, while the transfer timeout above only ends a request on
// which no bytes move. A server trickling data would pass the 8 s limit for ever but is cut off at
// 12 s, so four candidates take at most about 48 s.
constexpr int kCheckTotalTimeoutMs = 12000;
constexpr int kDownloadTransferTimeoutMs = 60000;
constexpr qint64 kManualCheckMinimumMs = 450;
constexpr qint64 kProgressIntervalMs = 100;
// A download page is a few kilobytes; anything far beyond is not one.
constexpr qint64 kMaxPageBytes = 8 * 1024 * 1024;
// Bounds what the network layer buffers ahead of the file, so a package of
// any size costs the same memory.
constexpr qint64 kDownloadBufferBytes = 4 * 1024 * 1024;

// The attribute is invalid when no HTTP answer came, for example after a refused connection. That
// counts as no success here, and callers test isValid() themselves where they must tell it from an
// error status.
bool isSuccessStatus(const QVariant& status) {
  const int code = status.toInt();
  return status.isValid() && code >= 200 && code <= 299;
}

// Returns nothing when the bytes are not valid UTF-8 and contain a byte above 0x7f, since their
// encoding is then unknown. The caller treats that like an unreadable page and moves on to the
// next candidate.
std::optional<QString> decodePage(const QByteArray& body) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(body);
  if (!utf8.hasError()) return text;
  for (const char c : body) {
    if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
  }
  return QString::fromLatin1(body);
}

// The folder the page stands in, so that relative links on a folder page
// resolve beside it rather than at the site root.
QUrl pageFolder(const QUrl& page) {
  QUrl folder = page.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
  QString path = folder.path();
  // Keeps everything up to and including the last slash: "/downloads/README.md" becomes
  // "/downloads/", and "/downloads/" stays as it is. Without a slash lastIndexOf gives -1, the
  // path is cut to nothing and the next line makes it "/".
  path.truncate(path.lastIndexOf(QLatin1Char('/')) + 1);
  if (path.isEmpty()) path = QStringLiteral("/");
  folder.setPath(path);
  return folder;
}

// The result becomes part of a local file name, so only ASCII letters and digits pass, cut to 16
// characters. "App.ZIP" gives "zip", "app.tar.gz" gives "gz", a path without a suffix gives "zip",
// and a suffix with any other character gives "bin".
QString packageExtension(const QUrl& url) {
  const QString suffix = QFileInfo(url.path()).suffix().toLower();
  if (suffix.isEmpty()) return QStringLiteral("zip");
  for (const QChar c : suffix) {
    if (!(c.isLetterOrNumber() && c.unicode() < 0x80)) return QStringLiteral("bin");
  }
  return suffix.left(16);
}

QString statusText(QNetworkReply* reply) {
  const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QString reason =
      reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
  QString text = QStringLiteral("the server answered %1").arg(code);
  if (!reason.isEmpty()) text += QLatin1Char(' ') + reason;
  return text + QLatin1Char('.');
}

}  // namespace

// Uses decimal units, with more decimals as the unit grows: 999 gives "999 B", 1234 gives "1 KB",
// 1234567 gives "1.2 MB" and 2345678901 gives "2.35 GB". Negative counts show as "0 B".
QString formatByteCount(qint64 bytes) {
  if (bytes < 1000) return QStringLiteral("%1 B").arg(std::max<qint64>(bytes, 0));
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  // Stops at index 3, the last unit, so larger values stay in TB instead of running past the
  // array.
  while (value >= 1000 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
  return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(units[unit]));
}

// State of one walk over the candidate pages. The reply and timer callbacks share it through a
// shared_ptr, so it lives until the last of them is gone.
struct UpdateManager::Check {
  bool isManual = false;
  QElapsedTimer started;
  QList<QUrl> urls;
  std::optional<UpdateInfo> found;
  // Set only when a request got no HTTP answer. If it stays empty, as when every page answers 404,
  // finishCheck() shows its general connection message.
  QString lastError;
  // Separates "read a page, nothing newer" from "read no page at all"; `found` is empty in both
  // cases.
  bool pageRead = false;
};

// The delegated constructor runs first, with no settings and an empty version, and defaults_ is
// filled only afterwards. Code in that constructor's body therefore can't read preferences, as
// preference() would still return an empty value.
UpdateManager::UpdateManager(QObject* parent) : UpdateManager(nullptr, {}, parent) {
  defaults_ = std::make_unique<platform::UserDefaults>();
}

// An injected QSettings takes precedence over the platform's user defaults. A missing entry, or
// having neither store, yields an invalid QVariant, which callers read as an empty string or list.
QVariant UpdateManager::preference(const char* key) const {
  const QString name = QString::fromLatin1(key);
  if (settings_) return settings_->value(name);
  if (defaults_) {
    if (auto text = defaults_->text(name)) return *text;
  }
  return {};
}

void UpdateManager::setPreference(const char* key, const QString& value) {
  const QString name = QString::fromLatin1(key);
  if (settings_) {
    settings_->setValue(name, value);
    // Written out at once rather than at some later point, so the choice is kept even if the
    // application ends soon after.
    settings_->sync();
  } else if (defaults_) {
    defaults_->setText(name, value);
    defaults_->sync();
  }
}

UpdateManager::UpdateManager(QSettings* settings, QString currentVersion, QObject* parent)
    : QObject(parent),
      settings_(settings),
      currentVersion_(std::move(currentVersion)),
      network_(new QNetworkAccessManager(this)) {
  installTarget_ = applicationFolder(QCoreApplication::applicationFilePath(), &relaunchPath_);
  // An installed application folder names its own version, so the version
  // always matches the files that run, whichever package put them there.
  if (currentVersion_.isEmpty()) currentVersion_ = installedVersion(installTarget_);
  if (currentVersion_.isEmpty()) currentVersion_ = QCoreApplication::applicationVersion();
  if (currentVersion_.isEmpty()) currentVersion_ = QString::fromLatin1(kFallbackVersion);
  // Follows redirects, but not from https to http.
  network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  publicKey_ = builtInUpdateKey();
  installHandler_ = [this](const QString& path) { install(path); };
  browserOpener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  // With a single thread, installs queued on this pool run one after another.
  installer_.setMaxThreadCount(1);
  progressTimer_.setSingleShot(true);
  progressTimer_.setTimerType(Qt::PreciseTimer);
  // Replays the newest held-back count with force set, so the throttle in onDownloadProgress()
  // can't postpone it again.
  connect(&progressTimer_, &QTimer::timeout, this,
          [this] { onDownloadProgress(downloadTag_, lastReceived_, lastTotal_, true); });
}

// Whether updates can be installed may depend on the key, so the answer is taken before and after
// the change and the signal is sent only if it differs.
void UpdateManager::setPublicKey(const QByteArray& pem) {
  const bool could = canInstallUpdates();
  publicKey_ = pem;
  if (could != canInstallUpdates()) emit canInstallUpdatesChanged();
}

// A failed state qualifies only if it carries a release with a valid address. Failures reported
// without one therefore offer no browser download.
bool UpdateManager::canDownloadInBrowser() const {
  return (state_.kind == State::Available || state_.kind == State::Failed) &&
         state_.update.downloadUrl.isValid();
}

// Applies to the next install(), which copies both values into its request. The current version is
// not read again from the new folder.
void UpdateManager::setInstallTarget(const QString& folder, const QString& relaunchPath) {
  installTarget_ = folder;
  relaunchPath_ = relaunchPath;
}

// Copies all it needs into the request on the calling thread, so the worker does not touch the
// manager's members. The flag handedOff_ is captured as a shared pointer of its own for the same
// reason.
void UpdateManager::install(const QString& packagePath) {
  InstallRequest request;
  request.packagePath = packagePath;
  request.workRoot = privateFolder();
  request.targetFolder = installTarget_;
  request.relaunchPath = relaunchPath_;
  request.pid = QCoreApplication::applicationPid();
  request.publicKeyPem = publicKey_;
  request.currentVersion = currentVersion_;
  // Unpacking and checking take a while; the GUI thread only hears the
  // outcome, and only while the manager lives.
  runThen(
      installer_, this,
      [request, handedOff = handedOff_] {
        const InstallOutcome outcome = installAndHandOff(request);
        // Set here rather than in the report: a manager that goes before the
        // report arrives must still leave the hand-off its folder.
        if (outcome.handedOff) handedOff->store(true);
        return outcome;
      },
      [this](const InstallOutcome& outcome) {
        if (!outcome.handedOff) {
          reportInstallFailure(outcome.message, outcome.offerBrowser);
          return;
        }
        emit handOffStarted();
        if (quitOnHandOff_) QCoreApplication::quit();
      });
}

// The order matters: waiting for the worker comes before reading handedOff_, because the worker
// may set it at its very end. abortDownload() leaves the folder alone during an install, and it is
// removed here only if no hand-off script still needs it.
UpdateManager::~UpdateManager() {
  abortDownload();
  installer_.waitForDone();
  if (!handedOff_->load()) removePrivateFolder();
}

QList<QUrl> UpdateManager::candidateUrls() const {
  const QVariant setting = preference(kSitesKey);
  // The preference may be a real string list or one string with the sites separated by white
  // space. Missing or blank, it gives way to the default sites.
  QStringList sites = setting.typeId() == QMetaType::QStringList
                          ? setting.toStringList()
                          : setting.toString().split(QRegularExpression(QStringLiteral("\\s+")),
                                                     Qt::SkipEmptyParts);
  if (sites.isEmpty()) sites = kDefaultSites;
  QList<QUrl> readmes;
  QList<QUrl> folders;
  for (QString site : sites) {
    // Without the final slash, resolved() would replace the last path segment instead of appending
    // to it: "/app" plus "downloads/" would give "/downloads/" rather than "/app/downloads/".
    if (!site.endsWith(QLatin1Char('/'))) site += QLatin1Char('/');
    const QUrl base(site, QUrl::StrictMode);
    if (!base.isValid() || !UpdateChecker::isAcceptableAddress(base)) continue;
    readmes.append(base.resolved(QUrl(QStringLiteral("downloads/README.md"))));
    folders.append(base.resolved(QUrl(QStringLiteral("downloads/"))));
  }
  // Every README comes before any folder page. Sites A and B are asked as A README, B README, A
  // folder, B folder. Unacceptable sites were skipped, so the list can be empty, and the check
  // then ends without a request.
  return readmes + folders;
}

// Makes the folder on first use and returns the same one while it exists, so the package and the
// installer's work share it. An empty result means it could not be made.
QString UpdateManager::privateFolder() {
  if (!privateFolder_.isEmpty() && QFileInfo(privateFolder_).isDir()) return privateFolder_;
  // mkdtemp replaces the six X characters in this buffer with the name it chose, which is why the
  // path is read back from it below.
  QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/zelvo-update-XXXXXX"));
  // mkdtemp makes the folder owner-only, so nobody else can swap a package
  // or a script between our writing it and using it.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  privateFolder_ = QFile::decodeName(pattern);
  return privateFolder_;
}

void UpdateManager::removePrivateFolder() {
  if (privateFolder_.isEmpty()) return;
  QDir(privateFolder_).removeRecursively();
  privateFolder_.clear();
}

void UpdateManager::addCaCertificates(const QList<QSslCertificate>& certificates) {
  extraCas_ += certificates;
}

// An equal snapshot is dropped, so listeners hear only real changes. The new state is stored
// before the signal, so a listener reading it sees the new one.
void UpdateManager::setState(Snapshot state) {
  if (state == state_) return;
  state_ = std::move(state);
  emit stateChanged();
}

void UpdateManager::setShowModal(bool show) {
  if (show == showModal_) return;
  showModal_ = show;
  emit showModalChanged();
}

void UpdateManager::setChecking(bool checking) {
  if (checking == isChecking_) return;
  isChecking_ = checking;
  emit isCheckingChanged();
}

QNetworkRequest UpdateManager::makeRequest(const QUrl& url) const {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) "
                                   "AppleWebKit/605.1.15 (KHTML, like Gecko) Zelvo/") +
                        currentVersion_);
  // Both cache settings are needed: one keeps a stored copy from answering, the other keeps this
  // answer from being stored. A stale page could otherwise hide a new release.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  if (!extraCas_.isEmpty()) {
    // Starts from the default configuration, so the extra certificates add to its certificate
    // authorities rather than replace them.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extraCas_);
    request.setSslConfiguration(tls);
  }
  return request;
}

// One check runs at a time, and isChecking_ stays set until finishCheck() clears it. An automatic
// check leaves state and modal alone until it has something to offer.
void UpdateManager::checkForUpdates(bool isManual) {
  if (isChecking_) return;
  // A download or an installation in progress keeps its panel: a check would
  // otherwise hide it while it still runs.
  if (state_.kind == UpdateState::Kind::Downloading ||
      state_.kind == UpdateState::Kind::Installing) {
    return;
  }
  setChecking(true);
  if (isManual) {
    setState(UpdateState::checking());
    setShowModal(true);
  }
  auto check = std::make_shared<Check>();
  check->isManual = isManual;
  check->started.start();
  check->urls = candidateUrls();
  tryCandidate(check, 0);
}

// Requests one page and, on any failure, calls itself with the next index. The first page that can
// be decoded ends the walk, even if it names nothing newer; running past the end finishes the
// check without a page.
void UpdateManager::tryCandidate(std::shared_ptr<Check> check, int index) {
  if (index >= check->urls.size()) {
    finishCheck(std::move(check));
    return;
  }
  const QUrl url = check->urls.at(index);
  QNetworkRequest request = makeRequest(url);
  request.setTransferTimeout(kCheckTransferTimeoutMs);
  QNetworkReply* reply = network_->get(request);
  // Owned by the reply, so it goes when the reply is deleted and can't fire on a dead one.
  // Aborting still emits finished, which is what moves the walk on to the next candidate.
  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
  deadline->start(kCheckTotalTimeoutMs);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxPageBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, check, index, url] {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
      // No HTTP answer at all: the last such failure is what a manual check
      // reports when no page could be read.
      check->lastError = reply->errorString();
      tryCandidate(check, index + 1);
      return;
    }
    // The error is tested as well as the status, since a transfer can break off or be aborted for
    // time or size after a 200 has arrived.
    if (!isSuccessStatus(status) || reply->error() != QNetworkReply::NoError) {
      tryCandidate(check, index + 1);
      return;
    }
    const std::optional<QString> page = decodePage(reply->readAll());
    if (!page) {
      tryCandidate(check, index + 1);
      return;
    }
    check->found = UpdateChecker::extractNewerVersion(*page, currentVersion_, pageFolder(url));
    check->pageRead = true;
    finishCheck(check);
  });
}

// Turns the walk's result into a state. Automatic checks speak up only for a newer version that
// isn't the ignored one; manual checks report every outcome. A manual check done after 120 ms
// comes back here 330 ms later, with isChecking_ still set.
void UpdateManager::finishCheck(std::shared_ptr<Check> check) {
  if (check->isManual && check->started.elapsed() < kManualCheckMinimumMs) {
    // The checking panel stays long enough to be read rather than flash.
    QTimer::singleShot(kManualCheckMinimumMs - check->started.elapsed(), this,
                       [this, check] { finishCheck(check); });
    return;
  }
  // Looked at again although checkForUpdates() did so, because a download may have started while
  // the requests ran. Its panel must not be replaced by the result.
  const bool busy =
      state_.kind == UpdateState::Kind::Downloading || state_.kind == UpdateState::Kind::Installing;
  if (!busy) {
    if (check->found) {
      const QString ignored =
          preference(kIgnoredVersionKey).toString();
      if (check->isManual || check->found->version != ignored) {
        setState(UpdateState::available(*check->found));
        setShowModal(true);
      }
    } else if (check->isManual && check->pageRead) {
      setState(UpdateState::upToDate());
      setShowModal(true);
    } else if (check->isManual) {
      setState(UpdateState::failed(check->lastError.isEmpty()
                                       ? QStringLiteral("Could not connect to update server.")
                                       : check->lastError));
      setShowModal(true);
    }
  }
  setChecking(false);
  emit checkFinished();
}

void UpdateManager::startAutoUpdate() {
  if (state_.kind != UpdateState::Kind::Available) return;
  startAutoUpdate(state_.update);
}

// Restarts cleanly if a download is already running: abortDownload() ends that one and clears its
// folder before the new tag is taken. A running install is left alone.
void UpdateManager::startAutoUpdate(UpdateInfo update) {
  // Taken by value: the release usually comes from the state this replaces.
  if (state_.kind == UpdateState::Kind::Installing) return;
  abortDownload();
  // Kept apart from the state, which no longer carries the release while downloading.
  // reportInstallFailure() needs it to offer the browser download.
  release_ = update;
  // Nothing is fetched that this build could not check and install.
  if (!canInstallUpdates()) {
    setState(UpdateState::failed(
        QStringLiteral("This build installs updates by browser download only."), update));
    return;
  }
  // Taken after abortDownload(), which raises the counter too. The callbacks below hold this value
  // and do nothing once it is no longer current.
  const quint64 tag = ++downloadTag_;
  setState(UpdateState::downloading(0, QStringLiteral("..."), formatByteCount(0)));
  lastProgress_.start();

  if (!update.downloadUrl.isValid() || !UpdateChecker::isAcceptableAddress(update.downloadUrl)) {
    setState(
        UpdateState::failed(QStringLiteral("Download error: the package address is not a "
                                           "secure web address.")));
    return;
  }
  const QString folder = privateFolder();
  if (folder.isEmpty()) {
    failDownload(QStringLiteral("Download error: no private temporary folder could be made."));
    return;
  }
  // A fresh UUID gives each attempt its own file name within the folder.
  const QString path = folder + QStringLiteral("/zelvo_update_") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                       QLatin1Char('.') + packageExtension(update.downloadUrl);
  auto file = std::make_unique<QFile>(path);
  if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    failDownload(QStringLiteral("Download error: ") + file->errorString());
    return;
  }
  downloadFile_ = std::move(file);

  QNetworkRequest request = makeRequest(update.downloadUrl);
  request.setTransferTimeout(kDownloadTransferTimeoutMs);
  QNetworkReply* reply = network_->get(request);
  reply->setReadBufferSize(kDownloadBufferBytes);
  download_ = reply;
  connect(reply, &QNetworkReply::readyRead, this, [this, tag] { onDownloadReadyRead(tag); });
  connect(reply, &QNetworkReply::finished, this, [this, tag, reply] {
    reply->deleteLater();
    onDownloadFinished(tag);
  });
}

// Moves the bytes that have arrived into the file in pieces of up to 1 MiB. The reply's buffer is
// bounded, so an unread buffer would hold up the transfer; that is why an error page is read and
// dropped too.
void UpdateManager::onDownloadReadyRead(quint64 tag) {
  if (tag != downloadTag_ || !download_ || !downloadFile_) return;
  QNetworkReply* reply = download_;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!isSuccessStatus(status)) {
    // An error page is not the package; drain it, the status decides later.
    reply->readAll();
    return;
  }
  while (reply->bytesAvailable() > 0) {
    const QByteArray chunk = reply->read(1024 * 1024);
    if (chunk.isEmpty()) break;
    if (downloadFile_->write(chunk) != chunk.size()) {
      // The message is built before failDownload() runs, which destroys the file it comes from.
      // The method must return at once afterwards.
      failDownload(QStringLiteral("Download error: ") + downloadFile_->errorString());
      return;
    }
  }
  // Progress counts what is on disk, against the length the server gave:
  // the network layer's own progress reports are sparse and may leave out
  // the last bytes before a pause.
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  // A length of -1 stands for unknown, which the progress display shows as "...".
  onDownloadProgress(tag, downloadFile_->pos(), length.isValid() ? length.toLongLong() : -1, false);
}

// Limits state changes to about one per 100 ms. A report 30 ms after the last shown one starts the
// timer for the remaining 70 ms, and later reports only update the stored counts it will show.
void UpdateManager::onDownloadProgress(quint64 tag, qint64 received, qint64 total, bool force) {
  if (tag != downloadTag_ || state_.kind != UpdateState::Kind::Downloading) return;
  lastReceived_ = received;
  lastTotal_ = total;
  if (!force && lastProgress_.elapsed() < kProgressIntervalMs) {
    // The latest count is shown once the interval is over, also when no
    // further report comes (a transfer that stalls shows where it stands).
    if (!progressTimer_.isActive()) {
      progressTimer_.start(static_cast<int>(kProgressIntervalMs - lastProgress_.elapsed()));
    }
    return;
  }
  progressTimer_.stop();
  lastProgress_.restart();
  // With 5,000,000 of 20,000,000 bytes this is 0.25. An unknown or zero total gives 0.0 and avoids
  // the division, and the clamp covers a server that sends more than it announced.
  const double progress =
      total > 0 ? std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0)
                : 0.0;
  setState(UpdateState::downloading(progress,
                                    total > 0 ? formatByteCount(total) : QStringLiteral("..."),
                                    formatByteCount(std::max<qint64>(received, 0))));
}

void UpdateManager::onDownloadFinished(quint64 tag) {
  // A cancelled download still finishes; its tag is stale by then and its
  // outcome must not replace whatever the user has moved on to.
  if (tag != downloadTag_) return;
  QNetworkReply* reply = download_;
  download_ = nullptr;
  if (!reply || !downloadFile_) return;
  onDownloadReadyRead(tag);
  if (tag != downloadTag_ || !downloadFile_) return;

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  QString error;
  // Tested before the network error, because Qt also reports an error for statuses such as 404.
  // This way the user reads "the server answered 404 Not Found."
  if (status.isValid() && !isSuccessStatus(status)) {
    error = statusText(reply);
  } else if (reply->error() != QNetworkReply::NoError) {
    error = reply->errorString();
  } else if (!status.isValid()) {
    error = QStringLiteral("the server sent no answer.");
  }
  const QString path = downloadFile_->fileName();
  // QFile buffers writes, so a full disk may show up only here, after every write() has reported
  // success.
  const bool flushed = downloadFile_->flush();
  if (error.isEmpty() && !flushed) error = QStringLiteral("the package could not be written.");

  if (!error.isEmpty()) {
    failDownload(QStringLiteral("Download error: ") + error);
    return;
  }
  // Closed before the path is handed on, so the installer opens a complete file that nobody here
  // still holds.
  downloadFile_->close();
  downloadFile_.reset();
  progressTimer_.stop();
  if (!QFileInfo(path).isFile()) {
    failDownload(QStringLiteral("Downloaded update package was not found."));
    return;
  }
  // Must come before the handler: reportInstallFailure() ignores reports in any other state, and
  // abortDownload() spares the folder only while the kind is Installing.
  setState(UpdateState::installing());
  emit packageDownloaded(path);
  if (installHandler_) installHandler_(path);
}

// Cleans up before the state changes, while the kind is still Downloading, so the private folder
// and the partial package are gone when listeners hear of the failure.
void UpdateManager::failDownload(const QString& message) {
  abortDownload();
  setState(UpdateState::failed(message));
}

// Can be called at any time, also with nothing running. Raising the tag first turns callbacks
// already on their way into no-ops.
void UpdateManager::abortDownload() {
  ++downloadTag_;
  progressTimer_.stop();
  if (QNetworkReply* reply = download_) {
    download_ = nullptr;
    // abort() emits finished at once, so the manager disconnects first to keep its own handler
    // from running in the middle of this cleanup.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  if (downloadFile_) {
    downloadFile_->close();
    downloadFile_.reset();
  }
  // The package and the folder it was going to go through leave together; an
  // installer still at work keeps its folder until it reports.
  if (state_.kind != UpdateState::Kind::Installing) removePrivateFolder();
}

// The release goes into the failed state only when the installer asked for the browser offer; that
// is what makes canDownloadInBrowser() true afterwards.
void UpdateManager::reportInstallFailure(const QString& message, bool offerBrowser) {
  if (state_.kind != UpdateState::Kind::Installing) return;
  removePrivateFolder();
  setState(UpdateState::failed(message, offerBrowser ? release_ : UpdateInfo{}));
}

// The modal closes whatever the opener returns, as its result is not looked at.
void UpdateManager::downloadInBrowser() {
  if (!canDownloadInBrowser()) return;
  const QUrl url = state_.update.downloadUrl;
  if (browserOpener_) browserOpener_(url);
  dismiss();
}

// The kind is checked after the abort, so in other states this stops any transfer but keeps the
// panel. The modal closes before the state turns idle, so listeners of the state change find it
// already hidden.
void UpdateManager::cancelDownload() {
  abortDownload();
  if (state_.kind == UpdateState::Kind::Downloading) {
    setShowModal(false);
    setState(UpdateState::idle());
  }
}

// Stores one version, replacing any skipped earlier. Automatic checks stay silent about exactly
// that version, while a manual check still offers it.
void UpdateManager::skipVersion(const QString& version) {
  setPreference(kIgnoredVersionKey, version);
  cancelDownload();
  setShowModal(false);
  setState(UpdateState::idle());
}

void UpdateManager::dismiss() {
  // The installer cannot be stopped half way; the modal offers no way out
  // while it runs, and neither does this.
  if (state_.kind == UpdateState::Kind::Installing) return;
  // Leaves states such as Available or Failed as they are, so the two calls after it are needed to
  // close those panels.
  cancelDownload();
  setShowModal(false);
  setState(UpdateState::idle());
}

}  // namespace zelvo

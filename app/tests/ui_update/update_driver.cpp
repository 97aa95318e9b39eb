/*
 * Drives a real update manager through its states by deciding what a local fixture site answers
 * and how the install step behaves. Each scenario first sets its routes and handlers, then starts
 * a check or a download, and in most cases spins the event loop until the manager reports the
 * wanted state. The download scenarios build on one another: a release is first made available,
 * then its package is routed and the automatic update started. A reset replaces manager and site
 * together, while the settings object, signing key, built package and temporary folder live on.
 */
#include "update_driver.hpp"

#include "UpdateInstaller.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <QTimer>

namespace zelvo::test {
namespace {

// Upper limit for one wait; a wait ends as soon as its condition holds, so only a state that is
// never reached costs the full 20 seconds.
constexpr int kWaitMs = 20000;
const QString kVersion = QStringLiteral("1.4.2");
// Must match the archive name that available("1.5.0") lists in the README, or the manager would
// ask for a path with no package behind it.
const QString kReleasePath = QStringLiteral("/downloads/Zelvo-1.5.0.zip");

// What other programs keep in the shared prefix.
const QList<QPair<QString, QByteArray>> kTheirFiles = {
    {QStringLiteral("bin/other-tool"), "#!/bin/sh\n"},
    {QStringLiteral("share/applications/other.desktop"), "[Desktop Entry]\nName=Other\n"},
    {QStringLiteral("share/keyrings/login.keyring"), "the user's secrets"}};

}  // namespace

UpdateDriver::UpdateDriver(QObject* parent) : QObject(parent) {
  settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("updates.ini")),
                                          QSettings::IniFormat);
  reset();
}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the
// complete type to delete it.
UpdateDriver::~UpdateDriver() = default;

void UpdateDriver::reset(bool withKey) {
  // The views move to the new manager before the old one goes, so that no
  // binding ever reads a manager that is gone.
  auto previous = std::move(manager_);
  // The old site is kept as well and released after the old manager, so that manager never
  // outlives the server it talks to.
  auto previousSite = std::move(site_);
  site_ = std::make_unique<FixtureServer>();
  settings_->clear();
  settings_->setValue(QString::fromLatin1(UpdateManager::kSitesKey),
                      QStringList{site_->base().toString()});
  manager_ = std::make_unique<UpdateManager>(settings_.get(), kVersion);
  manager_->setQuitOnHandOff(false);
  if (!withKey) manager_->setPublicKey({});
  // Records the address instead of starting a browser, and reports success to the manager.
  manager_->setBrowserOpener([this](const QUrl& url) {
    opened_.append(url.toString());
    emit openedChanged();
    return true;
  });
  opened_.clear();
  emit openedChanged();
  emit managerChanged();
  previous.reset();
  previousSite.reset();
}

bool UpdateDriver::waitFor(UpdateManager::State state) {
  return QTest::qWaitFor([&] { return manager_->stateKind() == state; }, kWaitMs);
}

// Does not wait: the manager has to be in Checking by the time checkForUpdates returns, and the
// held answer keeps it there.
bool UpdateDriver::showChecking() {
  FixtureResponse never;
  never.hold = true;
  site_->route(QStringLiteral("/downloads/README.md"), never);
  manager_->checkForUpdates(true);
  return manager_->stateKind() == UpdateManager::State::Checking;
}

bool UpdateDriver::showUpToDate() {
  site_->route(QStringLiteral("/downloads/README.md"), {200, "No newer release here.\n"});
  manager_->checkForUpdates(true);
  return waitFor(UpdateManager::State::UpToDate);
}

bool UpdateDriver::available(const QString& version) {
  site_->route(QStringLiteral("/downloads/README.md"),
               {200, "# Downloads\n\n- Zelvo-" + version.toUtf8() + ".zip\n"});
  manager_->checkForUpdates(true);
  return waitFor(UpdateManager::State::Available);
}

bool UpdateDriver::showAvailable(const QString& version) {
  return available(version);
}

// True means only that the download was started; callers wait for the state they need. The package
// is routed before the start so that the request finds it.
bool UpdateDriver::download(const FixtureResponse& package) {
  if (!available(QStringLiteral("1.5.0"))) return false;
  site_->route(kReleasePath, package);
  manager_->startAutoUpdate();
  return true;
}

bool UpdateDriver::showDownloading(qint64 total, qint64 received, bool sizeKnown) {
  FixtureResponse package(200, {}, total, !sizeKnown);
  package.stallAfter = received;
  if (!download(package)) return false;
  const QString expected = formatByteCount(received);
  const double progress =
      sizeKnown && total > 0 ? static_cast<double>(received) / static_cast<double>(total) : 0;
  // Reaching Downloading is not enough, since the bytes may still be on their way. With total
  // 10,000,000 and received 4,000,000 this waits for "4 MB" and a progress of exactly 0.4; with an
  // unknown size, progress must stay 0.
  return QTest::qWaitFor(
      [&] {
        return manager_->stateKind() == UpdateManager::State::Downloading &&
               manager_->receivedBytes() == expected && manager_->progress() == progress;
      },
      kWaitMs);
}

bool UpdateDriver::showInstalling() {
  // The handler reports no outcome, so the manager stays in Installing.
  manager_->setInstallHandler([](const QString&) {});
  return download({200, "PK"}) && waitFor(UpdateManager::State::Installing);
}

bool UpdateDriver::showFailed(const QString& message) {
  UpdateManager* manager = manager_.get();
  manager_->setInstallHandler([manager, message](const QString&) {
    // The failure is reported from the event loop, after the handler has returned. With the
    // manager as the timer's context, the call is dropped if a reset destroys it first.
    QTimer::singleShot(0, manager, [manager, message] { manager->reportInstallFailure(message); });
  });
  return download({200, "PK"}) && waitFor(UpdateManager::State::Failed);
}

bool UpdateDriver::showRefusedInstallation() {
  // Key and package are built once and reused across resets; the prefix below is rebuilt on every
  // call, so earlier runs leave no trace in it.
  if (!key_) key_ = std::make_unique<SigningKey>(dir_.filePath(QStringLiteral("key.pem")));
  if (package_.isEmpty()) {
    const QString release = dir_.filePath(QStringLiteral("release/Zelvo"));
    makeApplicationFolder(release, QStringLiteral("1.5.0"));
    package_ = makeReleasePackage(release, *key_, dir_.filePath(QStringLiteral("Zelvo-1.5.0.zip")));
    if (package_.isEmpty()) return false;
  }
  const QString prefix = dir_.filePath(QStringLiteral("home/.local"));
  QDir(prefix).removeRecursively();
  makeApplicationFolder(prefix, kVersion);
  for (const auto& [path, data] : kTheirFiles) writeFile(prefix + QLatin1Char('/') + path, data);
  manager_->setInstallTarget(prefix, QStringLiteral("bin/zelvo"));
  // The package is signed with this key, so the manager needs its public half before the download
  // starts.
  manager_->setPublicKey(key_->publicPem());
  FixtureResponse package;
  package.filePath = package_;
  return download(package) && waitFor(UpdateManager::State::Failed);
}

// Covers requests since the last reset, which brings a new site.
bool UpdateDriver::packageRequested() const {
  return site_->requests.contains(kReleasePath);
}

// Needs the prefix that showRefusedInstallation creates. The other programs' files must match byte
// for byte; the application's own must still exist and report version 1.4.2.
bool UpdateDriver::sharedPrefixUntouched() const {
  const QString prefix = dir_.filePath(QStringLiteral("home/.local"));
  for (const auto& [path, data] : kTheirFiles) {
    if (readFile(prefix + QLatin1Char('/') + path) != data) return false;
  }
  for (const QString& file : applicationFiles()) {
    if (!QFileInfo::exists(prefix + QLatin1Char('/') + file)) return false;
  }
  return installedVersion(prefix) == kVersion;
}

}  // namespace zelvo::test

/*
 * Builds the application's state object, wires its parts together, publishes changes through them
 * and shuts everything down. A setting arrives in setSettings or writeSettings, is recorded, and
 * is then handed on to the parts that depend on it, while colour changes pass through one
 * resolving step. The engine handles sit in a record shared with the network queue and guarded by
 * its mutex, so a restart and a shutdown cannot both own one. Construction order matters: the
 * engine is chosen before it is initialised, and settings are loaded before the identity and the
 * services start.
 */
#include "zelvo_store.hpp"

#include "file_helper.h"
#include "history_writer.hpp"
#include "localization.h"
#include "platform/desktop.h"
#include "zelvo_store_appearance.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

namespace zelvo {

ZelvoStore::ZelvoStore(QObject* parent) : ZelvoStore(ZelvoStoreEnvironment{}, parent) {}

// The environment is moved into the context, so the parameter is empty afterwards; environment_
// therefore refers to the context's copy, which lives as long as the context does.
ZelvoStore::ZelvoStore(ZelvoStoreEnvironment environment, QObject* parent)
    : QObject(parent),
      context_(std::make_unique<StoreContext>(std::move(environment))),
      environment_(context_->environment()),
      link_(std::make_shared<ReceiverLink<ZelvoStore>>(this)),
      network_(new NetworkState(*this)),
      peers_(new PeersState(*this)),
      selection_(new SelectionState(*context_, this)),
      transfers_(new TransfersState(*this)),
      history_(new HistoryState(*this)),
      window_(new WindowState(*this)),
      settings_(new SettingsState(*this)),
      receiveTargets_(std::make_shared<ReceiveTargets>()),
      services_(std::make_shared<NetworkServices>()) {
  // Must precede engine().init() below, or the default engine would be the one initialised.
  if (environment_.engine != nullptr) ZelvoBridge::setEngine(environment_.engine);

  // Published values that depend on nothing else.
  colorScheme_ = new SystemColorScheme(environment_.followSystemColorScheme, this);
  // Light is only provisional here: the settings are not loaded yet, and applyThemeAppearance
  // resolves the real scheme further down.
  window_->setColorScheme(readSystemIsDark(), ColorScheme::light);

  // Plain fields.
  toastClearTimer_.setSingleShot(true);
  toastClearTimer_.setInterval(toastDurationMs);
  // A coarse timer may be off by 5 percent, about 130 ms on a 2600 ms toast.
  toastClearTimer_.setTimerType(Qt::PreciseTimer);
  connect(&toastClearTimer_, &QTimer::timeout, this, [this] { window_->setToast(std::nullopt); });
  nearbyRefreshTimer_.setSingleShot(true);
  connect(&nearbyRefreshTimer_, &QTimer::timeout, this, [this] { readNearbyDevicesInBackground(); });
  transfers_->activeTransfer()->setNotifyClock([this] { return monotonicMs(); },
                                              transferNotifyIntervalMs);

  networkQueue_ = std::make_unique<SerialQueue>("dev.dravik.zelvo.network");

  // The sender gets functions instead of values, so it reads the settings, identity and discovery
  // handle as they are when it asks. A copied handle would go stale at the next restart.
  Sender::Sources sendSources;
  sendSources.settings = [this] { return settings(); };
  sendSources.identity = [this] { return securityContext_; };
  sendSources.webShareOffersDownloads = [this] {
    return network_->webShareMode() == WebShareMode::download;
  };
  sendSources.discoveryHandle = [this] { return discoveryHandle_; };
  sendSources.nearbyDevices = [this] { return nearbyDevices(); };
  sendSources.showToast = [this](const QString& text) { showToast(text); };
  sender_ = new Sender(*context_, selection_, transfers_->activeTransfer(), peers_->pinPrompt(),
                       std::move(sendSources), this);
  transfers_->setSender(sender_);
  connect(sender_, &Sender::sendUnderWayChanged, this, &ZelvoStore::transferStateChanged);
  connect(selection_, &SelectionState::itemsChanged, this, &ZelvoStore::selectionChanged);
  connect(selection_, &SelectionState::dropArrived, this, [this] {
    selectTab(MainTab::send);
    raiseDropDismissNonce();
  });

  ZelvoBridge::engine().init();

  // Uses setSettings, not writeSettings: what was just loaded needs no saving, and the services
  // are not to start before the identity is known.
  setSettings(context_->preferences().loadSettings());
  peers_->setFavorites(context_->preferences().loadFavorites());
  history_->entries()->setEntries(context_->preferences().loadHistory());
  network_->setLocalIps(readLocalAddresses());

  // The identity may wait on the desktop's Secret Service; nothing else does.
  // The network services start once it is known (see zelvo_store_identity.cpp).
  startIdentity();

  connect(colorScheme_, &SystemColorScheme::changed, this,
          &ZelvoStore::onSystemColorSchemeChanged);

  // Needed even after setSettings, which resolves the scheme only when the theme differs from the
  // record's initial one; a stored theme equal to it would otherwise keep the provisional light.
  applyThemeAppearance();
  if (identityKnown()) restartNetworkServices(true);
  tellOfDamagedSettings();
}

ZelvoStore::~ZelvoStore() {
  link_->detach();
  // A send blocks its lane until the engine lets it go.
  disconnect(sender_, nullptr, this, nullptr);
  // The sender's signals are cut off first, so a change it reports while stopping no longer calls
  // transferStateChanged on a store being destroyed.
  sender_->shutdown();
  // Waits for the job that runs; the ones not started are dropped.
  networkQueue_->close();
  context_->lanes().close();
  // After shutdown() the handles are already taken and stopped, so this covers only a store
  // destroyed without it.
  if (!shutDown_) {
    Instance discovery;
    Instance server;
    {
      std::lock_guard lock(services_->mutex);
      services_->closed = true;
      discovery = std::exchange(services_->discovery, Instance{});
      server = std::exchange(services_->server, Instance{});
    }
    stopInstance(discovery, true);
    stopInstance(server, false);
  }
  if (environment_.engine != nullptr) ZelvoBridge::setEngine(nullptr);
}

// ---------------------------------------------------------------------------
// Publishing

void ZelvoStore::setSettings(const AppSettings& settings) {
  // A copy, because setRecord replaces the record and the theme comparison at the end needs the
  // old value.
  const AppSettings previous = settings_->record();
  settings_->setRecord(settings);
  // What follows the settings elsewhere; each part tells only real changes.
  receiveTargets_->setSaveDirectory(settings.saveDirectoryPath);
  network_->setUseHttps(settings.useHttps);
  const AppStrings strings = Localization::resolveStrings(settings.language);
  window_->setStrings(strings);
  settings_->setStrings(strings);
  transfers_->activeTransfer()->setStrings(strings);
  if (previous.themeMode != settings.themeMode) publishColorScheme();
}

void ZelvoStore::setWebShare(WebShareMode mode, const QString& pin) {
  network_->setWebShare(mode, pin);
}

void ZelvoStore::publishNearbyDevices(const QList<PeerDevice>& devices) {
  // An unchanged list is dropped here, so the model is not touched when a re-read finds the same
  // devices.
  if (devices == nearbyDevices()) return;
  peers_->nearbyDevices()->setDevices(devices);
}

void ZelvoStore::publishFavorites(const QList<FavoriteDevice>& favorites) {
  peers_->setFavorites(favorites);
}

void ZelvoStore::publishActiveTransfer(const std::optional<ActiveTransferState>& transfer) {
  transfers_->activeTransfer()->show(transfer);
}

void ZelvoStore::publishIncomingRequest(const std::optional<IncomingRequestState>& request) {
  transfers_->incomingRequest()->show(request);
}

void ZelvoStore::publishPinPrompt(const std::optional<PinPromptState>& prompt) {
  peers_->pinPrompt()->show(prompt);
}

void ZelvoStore::publishHistory(const QList<ReceiveHistoryEntry>& entries) {
  if (entries == history()) return;
  history_->entries()->setEntries(entries);
}

void ZelvoStore::publishSystemIsDark(bool dark) {
  // Stores the new desktop look with the old scheme first, since publishColorScheme reads it back
  // from the window. With the system theme, light to dark goes (true, light), then (true, dark);
  // with a fixed light theme it stays (true, light).
  if (dark == window_->systemIsDark()) return;
  window_->setColorScheme(dark, window_->resolvedColorScheme());
  publishColorScheme();
}

void ZelvoStore::publishColorScheme() {
  ColorScheme scheme = window_->systemIsDark() ? ColorScheme::dark : ColorScheme::light;
  switch (settings().themeMode) {
    case ThemeModeSetting::light:
      scheme = ColorScheme::light;
      break;
    case ThemeModeSetting::dark:
      scheme = ColorScheme::dark;
      break;
    case ThemeModeSetting::system:
      break;
  }
  window_->setColorScheme(window_->systemIsDark(), scheme);
}

void ZelvoStore::raiseDropDismissNonce() { window_->raiseDropDismissNonce(); }

void ZelvoStore::selectTab(MainTab tab) { window_->setCurrentTab(tab); }

// ---------------------------------------------------------------------------
// Settings

void ZelvoStore::writeSettings(const AppSettings& settings, bool restart) {
  // Published first, because the theme step and the restart below work from the current record.
  setSettings(settings);
  context_->preferences().saveSettings(settings);
  applyThemeAppearance();
  if (restart) restartNetworkServices(true);
}

// ---------------------------------------------------------------------------
// Shutdown, theme, toast

void ZelvoStore::shutdown() {
  // Raising both counters makes results of restarts and scans already under way count as
  // superseded.
  ++networkGeneration_;
  ++scanGeneration_;
  shutDown_ = true;

  toastClearTimer_.stop();
  storeHistoryNow();
  disconnect(colorScheme_, nullptr, this, nullptr);

  sender_->shutdown();

  // The network queue's record holds every instance it started, adopted or
  // not yet; taking them here also stops a restart still under way from
  // keeping what it starts.
  serverHandle_ = -1;
  discoveryHandle_ = -1;
  Instance discovery;
  Instance server;
  {
    std::lock_guard lock(services_->mutex);
    // Set under the same lock that takes the handles, so a queue job that locks later finds the
    // record closed.
    services_->closed = true;
    discovery = std::exchange(services_->discovery, Instance{});
    server = std::exchange(services_->server, Instance{});
  }
  // Stopping blocks, so it happens after the lock is released.
  stopInstance(discovery, true);
  stopInstance(server, false);

  selection_->deleteTemporaryCopies();

  // Cleared only after the server has stopped, as the engine's threads look up save targets here
  // while it runs.
  receiveTargets_->clear();
}

bool ZelvoStore::readSystemIsDark() const {
  return colorScheme_->isDark();
}

void ZelvoStore::applyThemeAppearance() {
  // The views draw the window from the resolved colour scheme and the glass
  // setting; what remains here is to read the desktop's look afresh when the
  // theme follows it.
  if (settings().themeMode == ThemeModeSetting::system) {
    publishSystemIsDark(readSystemIsDark());
  }
  // Runs even when the desktop's look is unchanged: going from the dark theme to the system one on
  // a light desktop makes publishSystemIsDark return early, yet the scheme must turn light.
  publishColorScheme();
}

void ZelvoStore::onSystemColorSchemeChanged() {
  // The desktop's look is recorded under a fixed theme too, though the resolved scheme then stays
  // as it was.
  publishSystemIsDark(readSystemIsDark());
  if (settings().themeMode == ThemeModeSetting::system) applyThemeAppearance();
}

void ZelvoStore::showToast(const QString& text) {
  // Restarting the wait keeps an older toast's timeout from clearing a newer one: toasts at 0 and
  // 2000 ms clear at 4600 ms, not 2600.
  toastClearTimer_.stop();
  window_->setToast(text);
  toastClearTimer_.start();
}

// ---------------------------------------------------------------------------
// Helpers

QJsonObject ZelvoStore::jsonObject(const QByteArray& text) {
  // Text that does not parse gives a null document, so it ends as an empty object, just as an
  // array such as [1, 2] does; callers cannot tell these from a real {}.
  const QJsonDocument document = QJsonDocument::fromJson(text);
  return document.isObject() ? document.object() : QJsonObject();
}

void ZelvoStore::openFileOrReveal(const QString& path) {
  FileHelper::openFileOrReveal(path, desktop());
}

void ZelvoStore::revealInFileManager(const QString& path) {
  desktop().revealFile(path);
}

void ZelvoStore::copyText(const QString& text) {
  desktop().copyText(text);
  // The message comes from the window's current texts, so it follows the language chosen last.
  showToast(appStrings().copied);
}

}  // namespace zelvo

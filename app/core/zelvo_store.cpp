#include "zelvo_store.hpp"

#include "file_helper.h"
#include "localization.h"
#include "platform/desktop.h"
#include "zelvo_store_appearance.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

namespace zelvo {

ZelvoStore::ZelvoStore(QObject* parent) : ZelvoStore(ZelvoStoreEnvironment{}, parent) {}

ZelvoStore::ZelvoStore(ZelvoStoreEnvironment environment, QObject* parent)
    : QObject(parent),
      context_(std::make_unique<StoreContext>(std::move(environment))),
      environment_(context_->environment()),
      link_(std::make_shared<ReceiverLink<ZelvoStore>>(this)),
      network_(new NetworkState(*this)),
      peers_(new PeersState(*this)),
      selection_(new SelectionState(*this)),
      transfers_(new TransfersState(*this)),
      history_(new HistoryState(*context_, this)),
      window_(new WindowState(*this)),
      settings_(new SettingsState(*this)),
      receiveTargets_(std::make_shared<ReceiveTargets>()),
      services_(std::make_shared<NetworkServices>()) {
  if (environment_.engine != nullptr) ZelvoBridge::setEngine(environment_.engine);

  // Published values that depend on nothing else.
  colorScheme_ = new SystemColorScheme(environment_.followSystemColorScheme, this);
  window_->setColorScheme(readSystemIsDark(), ColorScheme::light);

  // Plain fields.
  toastClearTimer_.setSingleShot(true);
  toastClearTimer_.setInterval(toastDurationMs);
  toastClearTimer_.setTimerType(Qt::PreciseTimer);
  connect(&toastClearTimer_, &QTimer::timeout, this, [this] { window_->setToast(std::nullopt); });
  nearbyRefreshTimer_.setSingleShot(true);
  connect(&nearbyRefreshTimer_, &QTimer::timeout, this, [this] { readNearbyDevicesInBackground(); });
  transfers_->activeTransfer()->setNotifyClock([this] { return monotonicMs(); },
                                              transferNotifyIntervalMs);

  receiving_ = new Receiving(*context_, transfers_->activeTransfer(), transfers_->incomingRequest(),
                             history_, receiveTargets_, receivingLinks(), this);
  transfers_->setReceiving(receiving_);

  networkQueue_ = std::make_unique<SerialQueue>("dev.dravik.zelvo.network");

  ZelvoBridge::engine().init();

  setSettings(context_->preferences().loadSettings());
  peers_->setFavorites(context_->preferences().loadFavorites());
  network_->setLocalIps(readLocalAddresses());

  // The identity may wait on the desktop's Secret Service; nothing else does.
  // The network services start once it is known (see zelvo_store_identity.cpp).
  startIdentity();

  connect(colorScheme_, &SystemColorScheme::changed, this,
          &ZelvoStore::onSystemColorSchemeChanged);

  applyThemeAppearance();
  if (identityKnown()) restartNetworkServices(true);
  tellOfDamagedSettings();
}

ZelvoStore::~ZelvoStore() {
  link_->detach();
  // Waits for the job that runs; the ones not started are dropped.
  networkQueue_->close();
  context_->lanes().close();
  history_->flush();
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
  if (devices == nearbyDevices()) return;
  peers_->nearbyDevices()->setDevices(devices);
}

void ZelvoStore::publishFavorites(const QList<FavoriteDevice>& favorites) {
  peers_->setFavorites(favorites);
}

void ZelvoStore::publishSelectedItems(const QList<SelectedSendItem>& items) {
  if (items == selectedItems()) return;
  selection_->selectedItems()->setItems(items);
}

void ZelvoStore::publishActiveTransfer(const std::optional<ActiveTransferState>& transfer) {
  transfers_->activeTransfer()->show(transfer);
}

void ZelvoStore::publishPinPrompt(const std::optional<PinPromptState>& prompt) {
  peers_->pinPrompt()->show(prompt);
}

void ZelvoStore::publishInstalledApps(const QList<MacAppItem>& apps) {
  if (apps == installedApps()) return;
  selection_->installedApps()->setApps(apps);
}

void ZelvoStore::publishSystemIsDark(bool dark) {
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
  setSettings(settings);
  context_->preferences().saveSettings(settings);
  applyThemeAppearance();
  if (restart) restartNetworkServices(true);
}

// ---------------------------------------------------------------------------
// Shutdown, theme, toast

void ZelvoStore::shutdown() {
  ++networkGeneration_;
  ++scanGeneration_;
  shutDown_ = true;

  toastClearTimer_.stop();
  history_->storeNow();
  if (activeSendTask_) {
    activeSendTask_->store(true);
    activeSendTask_.reset();
  }
  disconnect(colorScheme_, nullptr, this, nullptr);

  const auto& engine = ZelvoBridge::engine();
  if (activeSendCancelToken_ > 0) {
    engine.cancel_token(activeSendCancelToken_);
    engine.free_cancel_token(activeSendCancelToken_);
    activeSendCancelToken_ = -1;
  }

  // The network queue's record holds every instance it started, adopted or
  // not yet; taking them here also stops a restart still under way from
  // keeping what it starts.
  serverHandle_ = -1;
  discoveryHandle_ = -1;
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

  for (const auto& item : selectedItems()) {
    if (item.isTemporaryCopy && item.filePath) QFile::remove(*item.filePath);
  }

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
  publishColorScheme();
}

void ZelvoStore::onSystemColorSchemeChanged() {
  publishSystemIsDark(readSystemIsDark());
  if (settings().themeMode == ThemeModeSetting::system) applyThemeAppearance();
}

void ZelvoStore::showToast(const QString& text) {
  toastClearTimer_.stop();
  window_->setToast(text);
  toastClearTimer_.start();
}

// ---------------------------------------------------------------------------
// Helpers

QJsonObject ZelvoStore::jsonObject(const QByteArray& text) {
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
  showToast(appStrings().copied);
}

}  // namespace zelvo

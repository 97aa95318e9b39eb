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
#include <QLoggingCategory>

namespace zelvo {

namespace {

Q_LOGGING_CATEGORY(lcStore, "zelvo.store")

QVariant nullValue() {
  return QVariant::fromValue(nullptr);
}

template <typename Record>
QVariant optionalRecord(const std::optional<Record>& record) {
  return record ? QVariant(record->toVariantMap()) : nullValue();
}

bool isNullValue(const QVariant& value) {
  return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

}  // namespace

ZelvoStore::ZelvoStore(QObject* parent) : ZelvoStore(ZelvoStoreEnvironment{}, parent) {}

ZelvoStore::ZelvoStore(ZelvoStoreEnvironment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      link_(std::make_shared<ReceiverLink<ZelvoStore>>(this)),
      network_(new NetworkState(*this)),
      peers_(new PeersState(*this)),
      selection_(new SelectionState(*this)),
      transfers_(new TransfersState(*this)),
      history_(new HistoryState(*this)),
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
  connect(&nearbyRefreshTimer_, &QTimer::timeout, this, [this] { refreshNearbyDevices(); });
  transfers_->activeTransfer()->setNotifyClock([this] { return monotonicMs(); },
                                              transferNotifyIntervalMs);
  prefs_ = environment_.preferences ? environment_.preferences
                                    : std::make_shared<AppPreferences>();

  networkQueue_ = std::make_unique<SerialQueue>("dev.dravik.zelvo.network");

  ZelvoBridge::engine().init();

  setSettingsRecord(prefs_->loadSettings());
  peers_->setFavorites(prefs_->loadFavorites());
  history_->entries()->setEntries(prefs_->loadHistory());
  network_->setLocalIps(readLocalAddresses());

  // The identity may wait on the desktop's Secret Service; nothing else does.
  // The network services start once it is known (see zelvo_store_identity.cpp).
  startIdentity();

  connect(colorScheme_, &SystemColorScheme::changed, this,
          &ZelvoStore::onSystemColorSchemeChanged);
  connectLegacySignals();

  applyThemeAppearance();
  if (identityKnown()) restartNetworkServices(true);
  tellOfDamagedSettings();
}

ZelvoStore::~ZelvoStore() {
  link_->detach();
  // Waits for the job that runs; the ones not started are dropped.
  networkQueue_->close();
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

void ZelvoStore::connectLegacySignals() {
  connect(network_, &NetworkState::serverChanged, this, [this] {
    emit serverRunningChanged();
    emit boundPortChanged();
    emit serverErrorChanged();
  });
  connect(network_, &NetworkState::localIpsChanged, this, &ZelvoStore::localIpsChanged);
  connect(network_, &NetworkState::multicastErrorChanged, this, &ZelvoStore::multicastErrorChanged);
  connect(network_, &NetworkState::webShareChanged, this, [this] {
    emit webShareModeChanged();
    emit webSharePinChanged();
  });
  connect(network_, &NetworkState::fingerprintShortChanged, this,
          &ZelvoStore::fingerprintShortChanged);
  connect(peers_, &PeersState::isScanningChanged, this, &ZelvoStore::isScanningChanged);
  connect(peers_, &PeersState::favoritesChanged, this, &ZelvoStore::favoritesChanged);
  connect(peers_->pinPrompt(), &PinPrompt::changed, this, &ZelvoStore::pinPromptChanged);
  connect(selection_, &SelectionState::isLoadingAppsChanged, this,
          &ZelvoStore::isLoadingAppsChanged);
  connect(transfers_->activeTransfer(), &ActiveTransfer::changed, this,
          &ZelvoStore::activeTransferChanged);
  connect(transfers_->incomingRequest(), &IncomingRequest::changed, this,
          &ZelvoStore::incomingRequestChanged);
  connect(transfers_->incomingRequest(), &IncomingRequest::selectionChanged, this,
          &ZelvoStore::incomingRequestChanged);
  connect(window_, &WindowState::currentTabChanged, this, &ZelvoStore::currentTabChanged);
  connect(window_, &WindowState::isDropTargetedChanged, this, &ZelvoStore::isDropTargetedChanged);
  connect(window_, &WindowState::dropDismissNonceChanged, this,
          &ZelvoStore::dropDismissNonceChanged);
  connect(window_, &WindowState::toastChanged, this, &ZelvoStore::toastMessageChanged);
  connect(window_, &WindowState::stringsChanged, this, &ZelvoStore::stringsChanged);
  connect(settings_, &SettingsState::changed, this, &ZelvoStore::settingsChanged);
}

// ---------------------------------------------------------------------------
// Publishing

void ZelvoStore::setSettingsRecord(const AppSettings& settings) {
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

void ZelvoStore::setWebShareModeValue(WebShareMode mode) {
  network_->setWebShare(mode, network_->webSharePin());
}

void ZelvoStore::publishNearbyDevices(const QList<PeerDevice>& devices) {
  if (devices == nearbyDeviceRecords()) return;
  peers_->nearbyDevices()->setDevices(devices);
  emit nearbyDevicesChanged();
}

void ZelvoStore::publishFavorites(const QList<FavoriteDevice>& favorites) {
  peers_->setFavorites(favorites);
}

void ZelvoStore::publishSelectedItems(const QList<SelectedSendItem>& items) {
  if (items == selectedItemRecords()) return;
  selection_->selectedItems()->setItems(items);
  emit selectedItemsChanged();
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

void ZelvoStore::publishHistory(const QList<ReceiveHistoryEntry>& history) {
  if (history == historyRecords()) return;
  history_->entries()->setEntries(history);
  emit historyChanged();
}

void ZelvoStore::publishInstalledApps(const QList<MacAppItem>& apps) {
  if (apps == installedAppRecords()) return;
  selection_->installedApps()->setApps(apps);
  emit installedAppsChanged();
}

void ZelvoStore::publishSystemIsDark(bool dark) {
  if (dark == window_->systemIsDark()) return;
  window_->setColorScheme(dark, window_->resolvedColorScheme());
  emit systemIsDarkChanged();
  publishColorScheme();
}

void ZelvoStore::publishColorScheme() {
  ColorScheme scheme = window_->systemIsDark() ? ColorScheme::dark : ColorScheme::light;
  switch (settingsRecord().themeMode) {
    case ThemeModeSetting::light:
      scheme = ColorScheme::light;
      break;
    case ThemeModeSetting::dark:
      scheme = ColorScheme::dark;
      break;
    case ThemeModeSetting::system:
      break;
  }
  const bool changed = scheme != window_->resolvedColorScheme();
  window_->setColorScheme(window_->systemIsDark(), scheme);
  if (changed) emit resolvedColorSchemeChanged();
}

void ZelvoStore::raiseDropDismissNonce() { window_->raiseDropDismissNonce(); }

void ZelvoStore::selectTab(MainTab tab) { window_->setCurrentTab(tab); }

// ---------------------------------------------------------------------------
// Settings

bool ZelvoStore::restartsNetworkServices(const AppSettings& before, const AppSettings& after) {
  return before.alias != after.alias || before.port != after.port ||
         before.useHttps != after.useHttps || before.receivePin != after.receivePin ||
         before.verifyChecksums != after.verifyChecksums ||
         before.multicastGroup != after.multicastGroup;
}

void ZelvoStore::writeSettings(const AppSettings& settings, bool restart) {
  setSettingsRecord(settings);
  prefs_->saveSettings(settings);
  applyThemeAppearance();
  if (restart) restartNetworkServices(true);
}

void ZelvoStore::saveSettings(const AppSettings& settings) {
  writeSettings(settings, restartsNetworkServices(settingsRecord(), settings));
}

// ---------------------------------------------------------------------------
// Shutdown, theme, toast

void ZelvoStore::shutdown() {
  ++networkGeneration_;
  ++scanGeneration_;
  shutDown_ = true;

  toastClearTimer_.stop();
  storeHistoryNow();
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

  for (const auto& item : selectedItemRecords()) {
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
  if (settingsRecord().themeMode == ThemeModeSetting::system) {
    publishSystemIsDark(readSystemIsDark());
  }
  publishColorScheme();
  emit resolvedColorSchemeChanged();
}

void ZelvoStore::onSystemColorSchemeChanged() {
  publishSystemIsDark(readSystemIsDark());
  if (settingsRecord().themeMode == ThemeModeSetting::system) applyThemeAppearance();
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

QStringList ZelvoStore::readLocalAddresses() const {
  if (environment_.localAddresses) return environment_.localAddresses();
  return FileHelper::getLocalIpv4Addresses();
}

std::int64_t ZelvoStore::monotonicMs() const {
  if (environment_.monotonicClock) return environment_.monotonicClock();
  static const QElapsedTimer origin = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
  }();
  return origin.elapsed();
}

platform::Desktop& ZelvoStore::desktop() const {
  return environment_.desktop ? *environment_.desktop : platform::systemDesktop();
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

// ===========================================================================
// LEGACY SURFACE: the records as the views not yet ported read and write
// them. Remove with the last such view.

QString ZelvoStore::currentTab() const { return toText(window_->currentTab()); }

QVariantMap ZelvoStore::settings() const { return settingsRecord().toVariantMap(); }

QVariant ZelvoStore::serverError() const {
  return serverErrorText() ? QVariant(*serverErrorText()) : nullValue();
}

QVariantList ZelvoStore::nearbyDevices() const { return toVariantList(nearbyDeviceRecords()); }
QVariantList ZelvoStore::favorites() const { return toVariantList(favoriteRecords()); }
QVariantList ZelvoStore::selectedItems() const { return toVariantList(selectedItemRecords()); }
QVariant ZelvoStore::activeTransfer() const { return optionalRecord(activeTransferRecord()); }
QVariant ZelvoStore::incomingRequest() const { return optionalRecord(incomingRequestRecord()); }
QVariant ZelvoStore::pinPrompt() const { return optionalRecord(pinPromptRecord()); }
QVariantList ZelvoStore::history() const { return toVariantList(historyRecords()); }
QString ZelvoStore::webShareMode() const { return toText(network_->webShareMode()); }
QVariantList ZelvoStore::installedApps() const { return toVariantList(installedAppRecords()); }

QVariant ZelvoStore::toastMessage() const {
  return toastText() ? QVariant(*toastText()) : nullValue();
}

QString ZelvoStore::resolvedColorScheme() const {
  return window_->dark() ? QStringLiteral("dark") : QStringLiteral("light");
}

QVariantMap ZelvoStore::strings() const { return appStrings().toVariantMap(); }

void ZelvoStore::setCurrentTab(const QString& tab) {
  if (auto value = mainTabFromText(tab)) {
    selectTab(*value);
  } else {
    qCWarning(lcStore) << "ignored an unknown tab" << tab;
  }
}

void ZelvoStore::setSettings(const QVariantMap& settings) {
  if (auto record = AppSettings::fromVariantMap(settings)) {
    setSettingsRecord(*record);
  } else {
    qCWarning(lcStore) << "ignored an unreadable settings record";
  }
}

void ZelvoStore::setActiveTransfer(const QVariant& transfer) {
  if (isNullValue(transfer)) {
    publishActiveTransfer(std::nullopt);
  } else if (auto record = ActiveTransferState::fromVariantMap(transfer.toMap())) {
    publishActiveTransfer(*record);
  } else {
    qCWarning(lcStore) << "ignored an unreadable transfer record";
  }
}

void ZelvoStore::setIncomingRequest(const QVariant& request) {
  if (isNullValue(request)) {
    publishIncomingRequest(std::nullopt);
  } else if (auto record = IncomingRequestState::fromVariantMap(request.toMap())) {
    publishIncomingRequest(*record);
  } else {
    qCWarning(lcStore) << "ignored an unreadable incoming request record";
  }
}

void ZelvoStore::setPinPrompt(const QVariant& prompt) {
  if (isNullValue(prompt)) {
    publishPinPrompt(std::nullopt);
  } else if (auto record = PinPromptState::fromVariantMap(prompt.toMap())) {
    publishPinPrompt(*record);
  } else {
    qCWarning(lcStore) << "ignored an unreadable PIN prompt record";
  }
}

void ZelvoStore::setHistory(const QVariantList& history) {
  if (auto records = fromVariantList<ReceiveHistoryEntry>(history)) {
    publishHistory(*records);
  } else {
    qCWarning(lcStore) << "ignored an unreadable history list";
  }
}

void ZelvoStore::setWebShareMode(const QString& mode) {
  if (auto value = webShareModeFromText(mode)) {
    setWebShareModeValue(*value);
  } else {
    qCWarning(lcStore) << "ignored an unknown web share mode" << mode;
  }
}

void ZelvoStore::setWebSharePin(const QString& pin) {
  network_->setWebShare(network_->webShareMode(), pin);
}

void ZelvoStore::setIsDropTargeted(bool targeted) { window_->setDropTargetedFlag(targeted); }

void ZelvoStore::saveSettings(const QVariantMap& settings) {
  auto record = AppSettings::fromVariantMap(settings);
  if (!record) {
    qCWarning(lcStore) << "did not save an unreadable settings record";
    return;
  }
  setSettingsRecord(*record);
  prefs_->saveSettings(*record);
}

void ZelvoStore::saveHistory(const QVariantList& history) {
  auto records = fromVariantList<ReceiveHistoryEntry>(history);
  if (!records) {
    qCWarning(lcStore) << "did not save an unreadable history list";
    return;
  }
  if (records->size() > AppPreferences::maxHistoryEntries) {
    records->resize(AppPreferences::maxHistoryEntries);
  }
  publishHistory(*records);
  historyWriter().write(historyRecords(), true);
}

QString ZelvoStore::generateFriendlyAlias() const {
  return FileHelper::generateFriendlyAlias();
}

QString ZelvoStore::format(const QString& pattern, const QVariantList& arguments) const {
  return Localization::format(pattern, arguments);
}

QString ZelvoStore::languageSelectionLabel(const QString& language) const {
  const auto value = appLanguageFromText(language);
  if (!value) return QString();
  return Localization::languageSelectionLabel(*value, appStrings());
}

QImage ZelvoStore::qrCodeImage(const QString& text, int size) const {
  return FileHelper::generateQRCodeImage(text, size).value_or(QImage());
}

}  // namespace zelvo

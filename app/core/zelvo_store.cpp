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
      services_(std::make_shared<NetworkServices>()) {
  if (environment_.engine != nullptr) ZelvoBridge::setEngine(environment_.engine);

  // Published values that depend on nothing else.
  colorScheme_ = new SystemColorScheme(environment_.followSystemColorScheme, this);
  systemIsDark_ = readSystemIsDark();

  // Plain fields.
  toastClearTimer_.setSingleShot(true);
  toastClearTimer_.setInterval(toastDurationMs);
  toastClearTimer_.setTimerType(Qt::PreciseTimer);
  connect(&toastClearTimer_, &QTimer::timeout, this,
          [this] { publishToastMessage(std::nullopt); });
  transferNotifyTimer_.setSingleShot(true);
  connect(&transferNotifyTimer_, &QTimer::timeout, this, [this] { notifyActiveTransfer(true); });
  prefs_ = environment_.preferences ? environment_.preferences
                                    : std::make_shared<AppPreferences>();

  networkQueue_ = std::make_unique<SerialQueue>("dev.dravik.zelvo.network");

  ZelvoBridge::engine().init();

  settings_ = prefs_->loadSettings();
  favorites_ = prefs_->loadFavorites();
  history_ = prefs_->loadHistory();
  localIps_ = readLocalAddresses();
  strings_ = Localization::resolveStrings(settings_.language);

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
// Property readers

QString ZelvoStore::currentTab() const {
  return toText(currentTab_);
}

QVariantMap ZelvoStore::settings() const {
  return settings_.toVariantMap();
}

QVariant ZelvoStore::serverError() const {
  return serverError_ ? QVariant(*serverError_) : nullValue();
}

QVariantList ZelvoStore::nearbyDevices() const {
  return toVariantList(nearbyDevices_);
}

QVariantList ZelvoStore::favorites() const {
  return toVariantList(favorites_);
}

QVariantList ZelvoStore::selectedItems() const {
  return toVariantList(selectedItems_);
}

QVariant ZelvoStore::activeTransfer() const {
  return optionalRecord(activeTransfer_);
}

QVariant ZelvoStore::incomingRequest() const {
  return optionalRecord(incomingRequest_);
}

QVariant ZelvoStore::pinPrompt() const {
  return optionalRecord(pinPrompt_);
}

QVariantList ZelvoStore::history() const {
  return toVariantList(history_);
}

QString ZelvoStore::webShareMode() const {
  return toText(webShareMode_);
}

QVariantList ZelvoStore::installedApps() const {
  return toVariantList(installedApps_);
}

QVariant ZelvoStore::toastMessage() const {
  return toastMessage_ ? QVariant(*toastMessage_) : nullValue();
}

QString ZelvoStore::resolvedColorScheme() const {
  switch (settings_.themeMode) {
    case ThemeModeSetting::light:
      return QStringLiteral("light");
    case ThemeModeSetting::dark:
      return QStringLiteral("dark");
    case ThemeModeSetting::system:
      break;
  }
  return systemIsDark_ ? QStringLiteral("dark") : QStringLiteral("light");
}

QVariantMap ZelvoStore::strings() const {
  return strings_.toVariantMap();
}

QString ZelvoStore::defaultSaveDirectory() const {
  return FileHelper::defaultReceiveDirectory();
}

QString ZelvoStore::appVersion() const {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QStringLiteral(ZELVO_APP_VERSION) : version;
}

// ---------------------------------------------------------------------------
// Property writers of the views

void ZelvoStore::setCurrentTab(const QString& tab) {
  if (auto value = mainTabFromText(tab)) {
    publishCurrentTab(*value);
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

void ZelvoStore::setSettingsRecord(const AppSettings& settings) {
  if (settings == settings_) return;
  const AppSettings previous = std::exchange(settings_, settings);
  emit settingsChanged();
  if (previous.language != settings_.language) {
    AppStrings strings = Localization::resolveStrings(settings_.language);
    if (!(strings == strings_)) {
      strings_ = std::move(strings);
      emit stringsChanged();
    }
  }
  if (previous.themeMode != settings_.themeMode) emit resolvedColorSchemeChanged();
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

void ZelvoStore::setWebShareModeValue(WebShareMode mode) {
  if (mode == webShareMode_) return;
  webShareMode_ = mode;
  emit webShareModeChanged();
}

void ZelvoStore::setWebSharePin(const QString& pin) {
  if (pin == webSharePin_) return;
  webSharePin_ = pin;
  emit webSharePinChanged();
}

void ZelvoStore::setIsDropTargeted(bool targeted) {
  if (targeted == isDropTargeted_) return;
  isDropTargeted_ = targeted;
  emit isDropTargetedChanged();
}

// ---------------------------------------------------------------------------
// Publishing setters

void ZelvoStore::publishCurrentTab(MainTab tab) {
  if (tab == currentTab_) return;
  currentTab_ = tab;
  emit currentTabChanged();
}

void ZelvoStore::publishServerRunning(bool running) {
  if (running == serverRunning_) return;
  serverRunning_ = running;
  emit serverRunningChanged();
}

void ZelvoStore::publishBoundPort(int port) {
  if (port == boundPort_) return;
  boundPort_ = port;
  emit boundPortChanged();
}

void ZelvoStore::publishLocalIps(const QStringList& ips) {
  if (ips == localIps_) return;
  localIps_ = ips;
  emit localIpsChanged();
}

void ZelvoStore::publishServerError(const std::optional<QString>& error) {
  if (error == serverError_) return;
  serverError_ = error;
  emit serverErrorChanged();
}

void ZelvoStore::publishIsScanning(bool scanning) {
  if (scanning == isScanning_) return;
  isScanning_ = scanning;
  emit isScanningChanged();
}

void ZelvoStore::publishMulticastError(bool failed) {
  if (failed == multicastError_) return;
  multicastError_ = failed;
  emit multicastErrorChanged();
}

void ZelvoStore::publishNearbyDevices(const QList<PeerDevice>& devices) {
  if (devices == nearbyDevices_) return;
  nearbyDevices_ = devices;
  emit nearbyDevicesChanged();
}

void ZelvoStore::publishFavorites(const QList<FavoriteDevice>& favorites) {
  if (favorites == favorites_) return;
  favorites_ = favorites;
  emit favoritesChanged();
}

void ZelvoStore::publishSelectedItems(const QList<SelectedSendItem>& items) {
  if (items == selectedItems_) return;
  selectedItems_ = items;
  emit selectedItemsChanged();
}

void ZelvoStore::publishActiveTransfer(const std::optional<ActiveTransferState>& transfer) {
  if (transfer == activeTransfer_) return;
  activeTransfer_ = transfer;
  notifyActiveTransfer(true);
}

void ZelvoStore::changeActiveTransfer(const std::function<void(ActiveTransferState&)>& apply) {
  if (!activeTransfer_) return;
  const SessionStatus statusBefore = activeTransfer_->status;
  const bool endedBefore = activeTransfer_->endTimeMs.has_value();
  apply(*activeTransfer_);
  notifyActiveTransfer(activeTransfer_->status != statusBefore ||
                       activeTransfer_->endTimeMs.has_value() != endedBefore);
}

void ZelvoStore::notifyActiveTransfer(bool now) {
  const std::int64_t at = monotonicMs();
  const std::int64_t since = at - lastTransferNotifyMs_;
  if (now || since >= transferNotifyIntervalMs || since < 0) {
    transferNotifyTimer_.stop();
    lastTransferNotifyMs_ = at;
    emit activeTransferChanged();
    return;
  }
  if (!transferNotifyTimer_.isActive()) {
    transferNotifyTimer_.start(static_cast<int>(transferNotifyIntervalMs - since));
  }
}

void ZelvoStore::publishIncomingRequest(const std::optional<IncomingRequestState>& request) {
  if (request == incomingRequest_) return;
  incomingRequest_ = request;
  emit incomingRequestChanged();
}

void ZelvoStore::publishPinPrompt(const std::optional<PinPromptState>& prompt) {
  if (prompt == pinPrompt_) return;
  pinPrompt_ = prompt;
  emit pinPromptChanged();
}

void ZelvoStore::publishHistory(const QList<ReceiveHistoryEntry>& history) {
  if (history == history_) return;
  history_ = history;
  emit historyChanged();
}

void ZelvoStore::publishInstalledApps(const QList<MacAppItem>& apps) {
  if (apps == installedApps_) return;
  installedApps_ = apps;
  emit installedAppsChanged();
}

void ZelvoStore::publishIsLoadingApps(bool loading) {
  if (loading == isLoadingApps_) return;
  isLoadingApps_ = loading;
  emit isLoadingAppsChanged();
}

void ZelvoStore::publishToastMessage(const std::optional<QString>& message) {
  if (message == toastMessage_) return;
  toastMessage_ = message;
  emit toastMessageChanged();
}

void ZelvoStore::publishSystemIsDark(bool dark) {
  if (dark == systemIsDark_) return;
  systemIsDark_ = dark;
  emit systemIsDarkChanged();
  if (settings_.themeMode == ThemeModeSetting::system) emit resolvedColorSchemeChanged();
}

void ZelvoStore::raiseDropDismissNonce() {
  ++dropDismissNonce_;
  emit dropDismissNonceChanged();
}

// ---------------------------------------------------------------------------
// Shutdown, theme, toast

void ZelvoStore::shutdown() {
  ++networkGeneration_;
  ++scanGeneration_;
  shutDown_ = true;

  toastClearTimer_.stop();
  storeHistoryNow();
  closeIdentity();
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

  for (const auto& item : selectedItems_) {
    if (item.isTemporaryCopy && item.filePath) QFile::remove(*item.filePath);
  }

  receiveTargetMeta_.clear();
  incomingSenderAlias_.clear();
}

bool ZelvoStore::readSystemIsDark() const {
  return colorScheme_->isDark();
}

void ZelvoStore::applyThemeAppearance() {
  // The views draw the window from `resolvedColorScheme` and the glass
  // setting; what remains here is to read the desktop's look afresh when the
  // theme follows it.
  if (settings_.themeMode == ThemeModeSetting::system) {
    publishSystemIsDark(readSystemIsDark());
  }
  emit resolvedColorSchemeChanged();
}

void ZelvoStore::onSystemColorSchemeChanged() {
  publishSystemIsDark(readSystemIsDark());
  if (settings_.themeMode == ThemeModeSetting::system) applyThemeAppearance();
}

void ZelvoStore::showToast(const QString& text) {
  toastClearTimer_.stop();
  publishToastMessage(text);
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

// ---------------------------------------------------------------------------
// Preferences, texts and file helpers for the views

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
  historyWriter().write(history_, true);
}

void ZelvoStore::openFileOrReveal(const QString& path) {
  FileHelper::openFileOrReveal(path, desktop());
}

void ZelvoStore::revealInFileManager(const QString& path) {
  desktop().revealFile(path);
}

void ZelvoStore::copyText(const QString& text) {
  desktop().copyText(text);
  showToast(strings_.copied);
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
  return Localization::languageSelectionLabel(*value, strings_);
}

QImage ZelvoStore::qrCodeImage(const QString& text, int size) const {
  return FileHelper::generateQRCodeImage(text, size).value_or(QImage());
}

}  // namespace zelvo

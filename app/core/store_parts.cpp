/*
 * Keeps the state that views read and passes on what views ask for. A view's call goes out to the
 * store or the sender; results come back through the setters, which mostly drop an unchanged
 * value, then assign, then signal, so a slot reads the new state. The receive address is not
 * stored but worked out from three fields, so their setters compare it before and after. A
 * settings change is made on a copy and handed to the store; the published record changes only
 * through setRecord. Each part is a QObject child of the store and keeps a reference to it.
 */
#include "store_parts.hpp"

#include "file_helper.h"
#include "localization.h"
#include "sending/sender.hpp"
#include "view_rules.hpp"
#include "zelvo_store.hpp"

#include <QCoreApplication>

namespace zelvo {

// ---------------------------------------------------------------------------
// NetworkState

NetworkState::NetworkState(ZelvoStore& store) : QObject(&store), store_(store) {}

// Only the first local address counts, so the order of localIps_ matters. The empty check has to
// come first, as first() needs a non-empty list.
QString NetworkState::receiveUrl() const {
  if (localIps_.isEmpty()) return {};
  return receiveAddress(localIps_.first());
}

// The zelvo:: is needed: without it the name finds this one-argument member and the call does not
// compile.
QString NetworkState::receiveAddress(const QString& ip) const {
  return zelvo::receiveAddress(useHttps_, ip, boundPort_);
}

void NetworkState::restartNetworkServices(bool announceAfterStart) {
  store_.restartNetworkServices(announceAfterStart);
}

void NetworkState::startWebShare(WebShareMode mode, const QString& pin) {
  store_.startWebShare(mode, pin);
}

// Ending a share is a start in mode off, so it takes the same path through the store as starting
// one.
void NetworkState::stopWebShare(const QString& pin) { store_.startWebShare(WebShareMode::off, pin); }

// Callers take `before` ahead of changing a field; taken later, it would equal the new address and
// no signal would go out. Without a local address both sides are "", so a port change from 3333 to
// 3334 is not signalled here.
void NetworkState::tellReceiveUrl(const QString& before) {
  if (receiveUrl() != before) emit receiveUrlChanged();
}

// All three fields are written before the first signal, so a slot on serverChanged never reads a
// mix of old and new. A change of the error alone emits serverChanged but not receiveUrlChanged.
void NetworkState::setServer(bool running, int boundPort, const std::optional<QString>& error) {
  if (running == serverRunning_ && boundPort == boundPort_ && error == serverError_) return;
  const QString url = receiveUrl();
  serverRunning_ = running;
  boundPort_ = boundPort;
  serverError_ = error;
  emit serverChanged();
  tellReceiveUrl(url);
}

// These three change one field and pass the other two as they stand. So setServerRunning(true)
// leaves an earlier error in place; clearing it takes setServerError or setServer with nullopt.
void NetworkState::setServerRunning(bool running) { setServer(running, boundPort_, serverError_); }
void NetworkState::setBoundPort(int port) { setServer(serverRunning_, port, serverError_); }
void NetworkState::setServerError(const std::optional<QString>& error) {
  setServer(serverRunning_, boundPort_, error);
}

// The comparison heeds order: the same addresses in another order count as a change. Adding a
// second address behind the first emits localIpsChanged only, since receiveUrl stays the same.
void NetworkState::setLocalIps(const QStringList& ips) {
  if (ips == localIps_) return;
  const QString url = receiveUrl();
  localIps_ = ips;
  emit localIpsChanged();
  tellReceiveUrl(url);
}

void NetworkState::setMulticastError(bool failed) {
  if (failed == multicastError_) return;
  multicastError_ = failed;
  emit multicastErrorChanged();
}

void NetworkState::setWebShare(WebShareMode mode, const QString& pin) {
  if (mode == webShareMode_ && pin == webSharePin_) return;
  webShareMode_ = mode;
  webSharePin_ = pin;
  emit webShareChanged();
}

void NetworkState::setFingerprintShort(const QString& text) {
  if (text == fingerprintShort_) return;
  fingerprintShort_ = text;
  emit fingerprintShortChanged();
}

// The scheme has no property here, so its change shows only through receiveUrl, and without a
// local address nothing is signalled.
void NetworkState::setUseHttps(bool https) {
  if (https == useHttps_) return;
  const QString url = receiveUrl();
  useHttps_ = https;
  tellReceiveUrl(url);
}

// ---------------------------------------------------------------------------
// PeersState

PeersState::PeersState(ZelvoStore& store)
    : QObject(&store),
      store_(store),
      nearbyDevices_(new DeviceListModel(this)),
      pinPrompt_(new PinPrompt(this)) {
  // Set in the body because the test reads favorites_, which is declared after nearbyDevices_ and
  // so initialised later. The model holds a test, not the list, and has to be told when answers
  // may differ; setFavorites does that.
  nearbyDevices_->setFavoriteTest([this](const QString& fingerprint) { return isFavorite(fingerprint); });
}

void PeersState::scanNearbyDevices() { store_.scanNearbyDevices(); }
void PeersState::probeManualAddress(const QString& text) { store_.probeManualAddress(text); }

bool PeersState::isFavorite(const QString& fingerprint) const {
  return std::any_of(favorites_.cbegin(), favorites_.cend(), [&](const FavoriteDevice& favorite) {
    return favorite.fingerprint.compare(fingerprint, Qt::CaseInsensitive) == 0;
  });
}

void PeersState::toggleFavorite(const PeerDevice& device) { store_.toggleFavorite(device); }
void PeersState::clearPinPrompt() { store_.clearPinPrompt(); }

void PeersState::setScanning(bool scanning) {
  if (scanning == isScanning_) return;
  isScanning_ = scanning;
  emit isScanningChanged();
}

// The list is assigned before the refresh, because the model's favourite test reads favorites_.
// The signal comes last, so its slots find the rows already refreshed.
void PeersState::setFavorites(const QList<FavoriteDevice>& favorites) {
  if (favorites == favorites_) return;
  favorites_ = favorites;
  nearbyDevices_->refreshFavorites();
  emit favoritesChanged();
}

// ---------------------------------------------------------------------------
// TransfersState

TransfersState::TransfersState(ZelvoStore& store)
    : QObject(&store),
      store_(store),
      activeTransfer_(new ActiveTransfer(this)),
      incomingRequest_(new IncomingRequest(this)) {}

// Answers to an offer go through the store to its receiving part, while the sends below go
// straight to sender_.
void TransfersState::respondToIncomingRequest(bool accept) { store_.respondToIncomingRequest(accept); }
void TransfersState::setIncomingFileSelected(const QString& fileId, bool selected) {
  store_.setIncomingFileSelected(fileId, selected);
}
// sender_ is null until setSender is called, so that must come before any send or dismissal.
void TransfersState::sendToDevice(const PeerDevice& device) {
  sender_->sendToDevice(device, std::nullopt);
}
// An empty `pin` still reaches the sender as a present value, unlike the nullopt of the overload
// without a PIN.
void TransfersState::sendToDevice(const PeerDevice& device, const QString& pin) {
  sender_->sendToDevice(device, pin);
}
void TransfersState::cancelActiveTransfer() {
  if (activeTransfer_->isReceiving()) {
    store_.cancelActiveTransfer();
  } else {
    sender_->cancelActiveTransfer();
  }
}
void TransfersState::dismissActiveTransfer() { sender_->dismissActiveTransfer(); }

// ---------------------------------------------------------------------------
// HistoryState

HistoryState::HistoryState(ZelvoStore& store)
    : QObject(&store), store_(store), entries_(new HistoryListModel(this)) {}

void HistoryState::deleteHistoryEntry(const QString& id) { store_.deleteHistoryEntry(id); }
void HistoryState::clearHistory() { store_.clearHistory(); }

// ---------------------------------------------------------------------------
// WindowState

WindowState::WindowState(ZelvoStore& store) : QObject(&store), store_(store) {}

// The application's own version wins; the built-in one stands in when none was set. The property
// is CONSTANT, so the application version has to be set before views first read it.
QString WindowState::appVersion() const {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QStringLiteral(ZELVO_APP_VERSION) : version;
}

QString WindowState::defaultSaveDirectory() const { return FileHelper::defaultReceiveDirectory(); }

void WindowState::selectTab(MainTab tab) { store_.selectTab(tab); }
// Unlike its neighbours this does not go through the store; the flag is changed right here.
void WindowState::setDropTargeted(bool targeted) { setDropTargetedFlag(targeted); }
void WindowState::showToast(const QString& text) { store_.showToast(text); }
void WindowState::applyThemeAppearance() { store_.applyThemeAppearance(); }
void WindowState::copyText(const QString& text) { store_.copyText(text); }
void WindowState::openFileOrReveal(const QString& path) { store_.openFileOrReveal(path); }
void WindowState::revealInFileManager(const QString& path) { store_.revealInFileManager(path); }

// Arguments are wrapped as string variants, numbers too: the "3" for a "%d" arrives as text, and
// Localization::format has to convert it.
QString WindowState::format(const QString& pattern, const QStringList& arguments) const {
  QVariantList values;
  values.reserve(arguments.size());
  for (const QString& argument : arguments) values.append(argument);
  return Localization::format(pattern, values);
}

void WindowState::setCurrentTab(MainTab tab) {
  if (tab == currentTab_) return;
  currentTab_ = tab;
  emit currentTabChanged();
}

void WindowState::setDropTargetedFlag(bool targeted) {
  if (targeted == isDropTargeted_) return;
  isDropTargeted_ = targeted;
  emit isDropTargetedChanged();
}

// There is no equality check, as each call is an event of its own. Two arrivals take the count
// from 0 to 1 to 2 and signal twice, where a flag already set would signal once.
void WindowState::raiseDropDismissNonce() {
  ++dropDismissNonce_;
  emit dropDismissNonceChanged();
}

// Absent and empty differ here: going from nullopt to "" signals and turns hasToast on. Setting
// the text already shown does nothing.
void WindowState::setToast(const std::optional<QString>& message) {
  if (message == toast_) return;
  toast_ = message;
  emit toastChanged();
}

// One signal covers both values, so it also fires when the system turns dark while a light scheme
// stays resolved, and `dark` then remains false.
void WindowState::setColorScheme(bool systemIsDark, ColorScheme scheme) {
  if (systemIsDark == systemIsDark_ && scheme == scheme_) return;
  systemIsDark_ = systemIsDark;
  scheme_ = scheme;
  emit colorSchemeChanged();
}

// SettingsState keeps its own copy of the texts, so a change of language has to reach both
// setStrings.
void WindowState::setStrings(const AppStrings& strings) {
  if (strings == strings_) return;
  strings_ = strings;
  emit stringsChanged();
}

// ---------------------------------------------------------------------------
// SettingsState

SettingsState::SettingsState(ZelvoStore& store)
    : QObject(&store), store_(store), languageOptions_(new LanguageListModel(this)) {}

// Depends on the language and on the texts, which is why setRecord and setStrings both emit
// changed.
QString SettingsState::languageLabel() const {
  return Localization::languageSelectionLabel(settings_.language, strings_);
}

QString SettingsState::languageSelectionLabel(AppLanguage language) const {
  return Localization::languageSelectionLabel(language, strings_);
}

QString SettingsState::generateFriendlyAlias() const { return FileHelper::generateFriendlyAlias(); }

// Works on a copy, so settings_ still holds the old record when the store gets the new one.
// setPort(3334) hands over the current record with only the port replaced, and `restarts` true.
// `change` runs before this returns, so the setters' lambdas may capture their arguments by
// reference.
void SettingsState::write(const std::function<void(AppSettings&)>& change, bool restarts) {
  AppSettings next = settings_;
  change(next);
  store_.writeSettings(next, restarts);
}

void SettingsState::setAlias(const QString& alias) {
  write([&](AppSettings& s) { s.alias = alias; }, true);
}
void SettingsState::setPort(int port) {
  write([&](AppSettings& s) { s.port = port; }, true);
}
void SettingsState::setMulticastGroup(const QString& group) {
  write([&](AppSettings& s) { s.multicastGroup = group; }, true);
}
void SettingsState::setUseHttps(bool on) {
  write([&](AppSettings& s) { s.useHttps = on; }, true);
}
// Needs no restart: the link in receivingLinks reads this mode from the settings each time it is
// asked.
void SettingsState::setQuickSave(QuickSaveMode mode) {
  write([&](AppSettings& s) { s.quickSave = mode; }, false);
}
void SettingsState::setReceivePin(const QString& pin) {
  write([&](AppSettings& s) { s.receivePin = pin; }, true);
}
// An empty path is stored as absent, the same result as resetSaveDirectory, so hasSaveDirectory
// never reports true for a path emptied here.
void SettingsState::setSaveDirectoryPath(const QString& path) {
  write([&](AppSettings& s) { s.saveDirectoryPath = path.isEmpty() ? std::nullopt : std::optional(path); },
        false);
}
void SettingsState::resetSaveDirectory() {
  write([](AppSettings& s) { s.saveDirectoryPath.reset(); }, false);
}
void SettingsState::setVerifyChecksums(bool on) {
  write([&](AppSettings& s) { s.verifyChecksums = on; }, true);
}
void SettingsState::setThemeMode(ThemeModeSetting mode) {
  write([&](AppSettings& s) { s.themeMode = mode; }, false);
}
void SettingsState::setLanguage(AppLanguage language) {
  write([&](AppSettings& s) { s.language = language; }, false);
}
void SettingsState::setUseLiquidGlass(bool on) {
  write([&](AppSettings& s) { s.useLiquidGlass = on; }, false);
}
void SettingsState::setAnimations(bool on) {
  write([&](AppSettings& s) { s.animations = on; }, false);
}
void SettingsState::setSendMode(SendMode mode) {
  write([&](AppSettings& s) { s.sendMode = mode; }, false);
}

// Only publishes; it neither stores nor restarts anything. One signal serves the whole record, so
// a change to one field makes views read every property again. The result lets the caller tell a
// real change from a repeated write.
bool SettingsState::setRecord(const AppSettings& settings) {
  if (settings == settings_) return false;
  settings_ = settings;
  emit changed();
  return true;
}

// The picker's labels are renewed before the signal, so a slot on changed finds them in the new
// language.
void SettingsState::setStrings(const AppStrings& strings) {
  if (strings == strings_) return;
  strings_ = strings;
  languageOptions_->setStrings(strings);
  emit changed();
}

}  // namespace zelvo

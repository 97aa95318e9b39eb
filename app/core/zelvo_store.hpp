#pragma once
// The application's one state object. It lives on the GUI thread from launch
// to quit, publishes everything the views show, and offers every operation the
// views call. It owns the engine handles of the running server and discovery
// instance and is the only place that starts, restarts and stops them.
//
// Blocking engine work never runs on the GUI thread (except the stops at
// shutdown and the first identity generation): restarts, scans, probes and the
// send-cancel request run one at a time on the network queue; results come
// back to the GUI thread as queued calls, and generation counters throw away
// the results of work that newer work has superseded. The engine's question
// where a received file goes is answered on the engine's own thread
// (receive_targets.hpp), so it never waits behind the views.
//
// The store is a facade over its parts (store_parts.hpp), one per area, each a
// typed object with its published state and the operations of its area:
//
//   store.network         NetworkState    serverRunning, boundPort, serverError,
//                                         localIps, multicastError, webShareMode,
//                                         webSharePin, fingerprintShort;
//                                         restartNetworkServices, startWebShare,
//                                         stopWebShare
//   store.peers           PeersState      nearbyDevices (model), isScanning,
//                                         pinPrompt (PinPrompt); scanNearbyDevices,
//                                         probeManualAddress, isFavorite,
//                                         toggleFavorite, clearPinPrompt
//   store.selection       SelectionState  selectedItems, installedApps (models),
//                                         isLoadingApps; addUrlsToSelection,
//                                         receiveDroppedUrls, handleDrop,
//                                         addTextToSelection, removeSelectedItem,
//                                         clearSelection, loadInstalledApps
//   store.transfers       TransfersState  activeTransfer (ActiveTransfer),
//                                         incomingRequest (IncomingRequest);
//                                         respondToIncomingRequest,
//                                         setIncomingFileSelected, sendToDevice,
//                                         cancelActiveTransfer,
//                                         dismissActiveTransfer
//   store.receiveHistory  HistoryState    entries (model, the Parts' `history`);
//                                         deleteHistoryEntry, clearHistory
//   store.window          WindowState     currentTab, isDropTargeted,
//                                         dropDismissNonce, toastMessage,
//                                         systemIsDark, resolvedColorScheme,
//                                         strings; selectTab, setDropTargeted,
//                                         showToast, applyThemeAppearance,
//                                         copyText, openFileOrReveal
//   store.appSettings     SettingsState   the 13 settings fields (the Parts'
//                                         `settings`), one write-through
//                                         operation per field
//
// The rule: every member the Parts name on the store is reached from the views
// as `store.<part>.<member>`, under the Part's own name, in the part the table
// lists; list-valued members are list models changed row by row, optional
// records are objects with `active`, enumerations are the `Zelvo` enums of
// models.h. Only `shutdown` stays on the store itself (the executable calls
// it). C++ callers use the record accessors and operations below.
//
// The LEGACY SURFACE further down (records as QVariantMaps, enums as texts,
// writable records) serves the views not yet ported to the parts; it reads
// the same state. Remove it once no view uses it.

#include "app_preferences.h"
#include "app_strings.h"
#include "models.h"
#include "receive_targets.hpp"
#include "store_parts.hpp"
#include "zelvo_bridge.hpp"
#include "zelvo_store_queue.hpp"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace zelvo {

namespace platform {
class Desktop;
}
class HistoryWriter;
class SystemColorScheme;

// What the store is built over. Every member left empty means the real thing:
// the user's preferences, the machine's addresses, libzelvo, the desktop.
struct ZelvoStoreEnvironment {
  std::shared_ptr<AppPreferences> preferences;
  // The local IPv4 addresses, best first (FileHelper::getLocalIpv4Addresses).
  std::function<QStringList()> localAddresses;
  // Confines discovery's multicast sockets to interfaces with an address that
  // matches one of these patterns (the discovery configuration's whitelist).
  std::optional<QStringList> discoveryWhitelist;
  // The engine's functions; set as the bridge's table while the store lives.
  const EngineFunctions* engine = nullptr;
  // Follow the desktop portal's colour scheme over D-Bus.
  bool followSystemColorScheme = true;
  // Opening, revealing and the clipboard.
  platform::Desktop* desktop = nullptr;
  // Milliseconds of a clock that never jumps (elapsed times: speed samples).
  std::function<std::int64_t()> monotonicClock;
};

class ZelvoStore : public QObject {
  Q_OBJECT

  // ---- the parts
  Q_PROPERTY(zelvo::NetworkState* network READ network CONSTANT)
  Q_PROPERTY(zelvo::PeersState* peers READ peers CONSTANT)
  Q_PROPERTY(zelvo::SelectionState* selection READ selection CONSTANT)
  Q_PROPERTY(zelvo::TransfersState* transfers READ transfers CONSTANT)
  Q_PROPERTY(zelvo::HistoryState* receiveHistory READ receiveHistory CONSTANT)
  Q_PROPERTY(zelvo::WindowState* window READ window CONSTANT)
  Q_PROPERTY(zelvo::SettingsState* appSettings READ appSettings CONSTANT)

  // ==== LEGACY SURFACE (views not yet ported; remove once none uses it) ====
  Q_PROPERTY(QString currentTab READ currentTab WRITE setCurrentTab NOTIFY currentTabChanged)
  Q_PROPERTY(QVariantMap settings READ settings WRITE setSettings NOTIFY settingsChanged)
  Q_PROPERTY(QString fingerprintShort READ fingerprintShort NOTIFY fingerprintShortChanged)
  Q_PROPERTY(bool serverRunning READ serverRunning NOTIFY serverRunningChanged)
  Q_PROPERTY(int boundPort READ boundPort NOTIFY boundPortChanged)
  Q_PROPERTY(QStringList localIps READ localIps NOTIFY localIpsChanged)
  Q_PROPERTY(QVariant serverError READ serverError NOTIFY serverErrorChanged)
  Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
  Q_PROPERTY(bool multicastError READ multicastError NOTIFY multicastErrorChanged)
  Q_PROPERTY(QVariantList nearbyDevices READ nearbyDevices NOTIFY nearbyDevicesChanged)
  Q_PROPERTY(QVariantList favorites READ favorites NOTIFY favoritesChanged)
  Q_PROPERTY(QVariantList selectedItems READ selectedItems NOTIFY selectedItemsChanged)
  Q_PROPERTY(QVariant activeTransfer READ activeTransfer WRITE setActiveTransfer NOTIFY
                 activeTransferChanged)
  Q_PROPERTY(QVariant incomingRequest READ incomingRequest WRITE setIncomingRequest NOTIFY
                 incomingRequestChanged)
  Q_PROPERTY(QVariant pinPrompt READ pinPrompt WRITE setPinPrompt NOTIFY pinPromptChanged)
  Q_PROPERTY(QVariantList history READ history WRITE setHistory NOTIFY historyChanged)
  Q_PROPERTY(QString webShareMode READ webShareMode WRITE setWebShareMode NOTIFY
                 webShareModeChanged)
  Q_PROPERTY(QString webSharePin READ webSharePin WRITE setWebSharePin NOTIFY webSharePinChanged)
  Q_PROPERTY(QVariantList installedApps READ installedApps NOTIFY installedAppsChanged)
  Q_PROPERTY(bool isLoadingApps READ isLoadingApps NOTIFY isLoadingAppsChanged)
  Q_PROPERTY(QVariant toastMessage READ toastMessage NOTIFY toastMessageChanged)
  Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setIsDropTargeted NOTIFY
                 isDropTargetedChanged)
  Q_PROPERTY(int dropDismissNonce READ dropDismissNonce NOTIFY dropDismissNonceChanged)
  Q_PROPERTY(bool systemIsDark READ systemIsDark NOTIFY systemIsDarkChanged)
  // "light" or "dark": the theme setting, or for "system" the desktop's look.
  Q_PROPERTY(QString resolvedColorScheme READ resolvedColorScheme NOTIFY
                 resolvedColorSchemeChanged)
  // The interface texts of the chosen language, keyed by field name.
  Q_PROPERTY(QVariantMap strings READ strings NOTIFY stringsChanged)
  Q_PROPERTY(QString defaultSaveDirectory READ defaultSaveDirectory NOTIFY
                 defaultSaveDirectoryChanged)
  Q_PROPERTY(QString appVersion READ appVersion NOTIFY appVersionChanged)
  // ==== end of the legacy properties ====

 public:
  // The user's preferences, the machine's addresses, libzelvo.
  explicit ZelvoStore(QObject* parent = nullptr);
  explicit ZelvoStore(ZelvoStoreEnvironment environment, QObject* parent = nullptr);
  ~ZelvoStore() override;
  ZelvoStore(const ZelvoStore&) = delete;
  ZelvoStore& operator=(const ZelvoStore&) = delete;

  // ---- the parts
  NetworkState* network() const { return network_; }
  PeersState* peers() const { return peers_; }
  SelectionState* selection() const { return selection_; }
  TransfersState* transfers() const { return transfers_; }
  HistoryState* receiveHistory() const { return history_; }
  WindowState* window() const { return window_; }
  SettingsState* appSettings() const { return settings_; }

  // ---- typed state (C++ callers and tests)
  const AppSettings& settingsRecord() const { return settings_->record(); }
  const QList<PeerDevice>& nearbyDeviceRecords() const { return peers_->nearbyDevices()->records(); }
  const QList<FavoriteDevice>& favoriteRecords() const { return peers_->favorites(); }
  const QList<SelectedSendItem>& selectedItemRecords() const {
    return selection_->selectedItems()->records();
  }
  const std::optional<ActiveTransferState>& activeTransferRecord() const {
    return transfers_->activeTransfer()->record();
  }
  const std::optional<IncomingRequestState>& incomingRequestRecord() const {
    return transfers_->incomingRequest()->record();
  }
  const std::optional<PinPromptState>& pinPromptRecord() const {
    return peers_->pinPrompt()->record();
  }
  const QList<ReceiveHistoryEntry>& historyRecords() const { return history_->entries()->records(); }
  const QList<MacAppItem>& installedAppRecords() const {
    return selection_->installedApps()->records();
  }
  const std::optional<QString>& serverErrorText() const { return network_->serverErrorText(); }
  const std::optional<QString>& toastText() const { return window_->toastText(); }
  WebShareMode webShareModeValue() const { return network_->webShareMode(); }
  MainTab currentTabValue() const { return window_->currentTab(); }
  const AppStrings& appStrings() const { return window_->strings(); }
  const QString& ownFingerprint() const { return securityContext_.fingerprint; }
  std::int64_t serverHandle() const { return serverHandle_; }
  std::int64_t discoveryHandle() const { return discoveryHandle_; }
  AppPreferences& preferences() { return *prefs_; }

  // Publishes the record, without storing it or restarting anything.
  void setSettingsRecord(const AppSettings& settings);
  void setWebShareModeValue(WebShareMode mode);

  // ---- core
  // Stops discovery and then the server, cancels the send, deletes packed
  // bundles still selected. Blocks until the engine has stopped both.
  Q_INVOKABLE void shutdown();
  Q_INVOKABLE void applyThemeAppearance();
  // Shows a transient message; it clears itself 2.6 s later, and a newer
  // message restarts that wait.
  Q_INVOKABLE void showToast(const QString& text);
  // How long a toast stays, in milliseconds.
  static constexpr int toastDurationMs = 2600;
  // The longest a change of the active transfer's counts waits to be told, in ms.
  static constexpr int transferNotifyIntervalMs = 100;
  // The pending clearing of the toast (tests look at it, or shorten it).
  const QTimer& toastClearTimer() const { return toastClearTimer_; }
  // Shown once when the settings file was found damaged and set aside.
  static const QString damagedSettingsToast;
  void setToastDuration(int milliseconds) { toastClearTimer_.setInterval(milliseconds); }
  void selectTab(MainTab tab);

  // ---- settings
  // The settings write-through: publishes the record, stores it, applies the
  // theme again, and restarts the network services when `restart` is set.
  void writeSettings(const AppSettings& settings, bool restart);
  // The same for a whole record: restarts when one of the fields the server
  // and discovery read (alias, port, useHttps, receivePin, verifyChecksums,
  // multicastGroup) differs from the current one.
  void saveSettings(const AppSettings& settings);
  // Whether a change from `before` to `after` needs the network services
  // restarted.
  static bool restartsNetworkServices(const AppSettings& before, const AppSettings& after);

  // ---- network services (zelvo_store_network.cpp)
  Q_INVOKABLE void restartNetworkServices(bool announceAfterStart = true);
  // Sets the browser share's mode and PIN (exactly as typed) and restarts.
  void startWebShare(WebShareMode mode, const QString& pin);
  // The file record of a selected item for the engine; `sha256` only when
  // the item was hashed.
  static QJsonObject buildWireFileDto(const SelectedSendItem& item,
                                      const std::optional<QString>& sha256);

  // ---- peers, scans, probes, favourites (zelvo_store_peers.cpp)
  Q_INVOKABLE void scanNearbyDevices();
  Q_INVOKABLE void probeManualAddress(const QString& text);
  Q_INVOKABLE bool isFavorite(const QString& fingerprint) const;
  void toggleFavorite(const PeerDevice& device);
  void clearPinPrompt();
  void refreshNearbyDevices();
  void handleDiscoveryEventJson(const QByteArray& json);

  // ---- the desktop
  Q_INVOKABLE void openFileOrReveal(const QString& path);
  Q_INVOKABLE void revealInFileManager(const QString& path);
  // Puts the text on the clipboard and says so in a toast.
  Q_INVOKABLE void copyText(const QString& text);

  // The JSON object of an engine text; an empty object for anything else.
  static QJsonObject jsonObject(const QByteArray& text);

  // ---- receiving (zelvo_store_receive.cpp)
  Q_INVOKABLE void respondToIncomingRequest(bool accept);
  Q_INVOKABLE void setIncomingFileSelected(const QString& fileId, bool selected);
  Q_INVOKABLE void deleteHistoryEntry(const QString& id);
  void clearHistory();
  // One server event of the engine, on the GUI thread, in the engine's order.
  void handleServerEventJson(const QByteArray& json);
  void handleServerEvent(const nlohmann::json& event);

  // ---- selection (zelvo_store_selection.cpp)
  void addUrlsToSelection(const QList<QUrl>& urls);
  void receiveDroppedUrls(const QList<QUrl>& urls);
  // A drop on the window: file URLs and plain texts. Whether it was taken.
  bool handleDrop(const QList<QUrl>& urls, const QStringList& texts);
  Q_INVOKABLE void addTextToSelection(const QString& text);
  Q_INVOKABLE void removeSelectedItem(const QString& id);
  Q_INVOKABLE void clearSelection();
  Q_INVOKABLE void loadInstalledApps();

  // ---- sending (zelvo_store_send.cpp)
  // `pin` absent: no PIN; present (even empty): sent as given.
  void sendToDevice(const PeerDevice& device, const std::optional<QString>& pin);
  Q_INVOKABLE void cancelActiveTransfer();
  // Closes the transfer shown (an ended one; a running one keeps running).
  void dismissActiveTransfer();

  // ==== LEGACY SURFACE (views not yet ported; remove once none uses it) ====
  QString currentTab() const;
  QVariantMap settings() const;
  QString fingerprintShort() const { return network_->fingerprintShort(); }
  bool serverRunning() const { return network_->serverRunning(); }
  int boundPort() const { return network_->boundPort(); }
  QStringList localIps() const { return network_->localIps(); }
  QVariant serverError() const;
  bool isScanning() const { return peers_->isScanning(); }
  bool multicastError() const { return network_->multicastError(); }
  QVariantList nearbyDevices() const;
  QVariantList favorites() const;
  QVariantList selectedItems() const;
  QVariant activeTransfer() const;
  QVariant incomingRequest() const;
  QVariant pinPrompt() const;
  QVariantList history() const;
  QString webShareMode() const;
  QString webSharePin() const { return network_->webSharePin(); }
  QVariantList installedApps() const;
  bool isLoadingApps() const { return selection_->isLoadingApps(); }
  QVariant toastMessage() const;
  bool isDropTargeted() const { return window_->isDropTargeted(); }
  int dropDismissNonce() const { return window_->dropDismissNonce(); }
  bool systemIsDark() const { return window_->systemIsDark(); }
  QString resolvedColorScheme() const;
  QVariantMap strings() const;
  QString defaultSaveDirectory() const { return window_->defaultSaveDirectory(); }
  QString appVersion() const { return window_->appVersion(); }
  // Writers of the views (a value that cannot be read is ignored).
  void setCurrentTab(const QString& tab);
  void setSettings(const QVariantMap& settings);
  void setActiveTransfer(const QVariant& transfer);
  void setIncomingRequest(const QVariant& request);
  void setPinPrompt(const QVariant& prompt);
  void setHistory(const QVariantList& history);
  void setWebShareMode(const QString& mode);
  void setWebSharePin(const QString& pin);
  void setIsDropTargeted(bool targeted);
  // Takes a device as the views hold it (a record of nearbyDevices).
  Q_INVOKABLE void toggleFavorite(const QVariantMap& device);
  // Publishes the record as `settings` and stores it.
  Q_INVOKABLE void saveSettings(const QVariantMap& settings);
  // Publishes the list as `history` and stores it (at most 50 entries).
  Q_INVOKABLE void saveHistory(const QVariantList& history);
  Q_INVOKABLE QString generateFriendlyAlias() const;
  Q_INVOKABLE QString format(const QString& pattern, const QVariantList& arguments) const;
  Q_INVOKABLE QString languageSelectionLabel(const QString& language) const;
  // The QR code of `text`, at most `size` pixels wide; a null image when the
  // text cannot be encoded.
  Q_INVOKABLE QImage qrCodeImage(const QString& text, int size) const;
  // URLs are file URLs (QUrl or text).
  Q_INVOKABLE void addUrlsToSelection(const QVariantList& urls);
  Q_INVOKABLE void receiveDroppedUrls(const QVariantList& urls);
  Q_INVOKABLE bool handleDrop(const QVariantList& urls, const QVariantList& texts);
  // `pin` is null or a text.
  Q_INVOKABLE void sendToDevice(const QVariantMap& device, const QVariant& pin = QVariant());
  // ==== end of the legacy surface's members ====

 signals:
  // Legacy change signals (the parts have their own).
  void currentTabChanged();
  void settingsChanged();
  void fingerprintShortChanged();
  void serverRunningChanged();
  void boundPortChanged();
  void localIpsChanged();
  void serverErrorChanged();
  void isScanningChanged();
  void multicastErrorChanged();
  void nearbyDevicesChanged();
  void favoritesChanged();
  void selectedItemsChanged();
  void activeTransferChanged();
  void incomingRequestChanged();
  void pinPromptChanged();
  void historyChanged();
  void webShareModeChanged();
  void webSharePinChanged();
  void installedAppsChanged();
  void isLoadingAppsChanged();
  void toastMessageChanged();
  void isDropTargetedChanged();
  void dropDismissNonceChanged();
  void systemIsDarkChanged();
  void resolvedColorSchemeChanged();
  void stringsChanged();
  void defaultSaveDirectoryChanged();
  void appVersionChanged();

 private:
  // The store's tests reach plain fields that no view sees.
  friend struct ZelvoStoreTesting;

  // Publishing: the parts hold the state; these keep the legacy signals in
  // step with one notice per change.
  void publishNearbyDevices(const QList<PeerDevice>& devices);
  void publishFavorites(const QList<FavoriteDevice>& favorites);
  void publishSelectedItems(const QList<SelectedSendItem>& items);
  void publishActiveTransfer(const std::optional<ActiveTransferState>& transfer);
  void publishIncomingRequest(const std::optional<IncomingRequestState>& request);
  void publishPinPrompt(const std::optional<PinPromptState>& prompt);
  void publishHistory(const QList<ReceiveHistoryEntry>& history);
  void publishInstalledApps(const QList<MacAppItem>& apps);
  void publishSystemIsDark(bool dark);
  void publishColorScheme();
  void raiseDropDismissNonce();
  void connectLegacySignals();

  void onSystemColorSchemeChanged();

  // The device identity (zelvo_store_identity.cpp).
  void startIdentity();
  bool identityKnown() const;
  // Takes the identity's newest context as the one in use.
  void adoptIdentity();
  void onIdentityChanged();
  void closeIdentity();
  // Whether a transfer or a request runs that a restart would cut off.
  bool transferUnderWay() const;
  void tellOfDamagedSettings();
  bool readSystemIsDark() const;
  QStringList readLocalAddresses() const;
  std::int64_t monotonicMs() const;
  platform::Desktop& desktop() const;

  // Network services: the handles the network queue started last. Only the
  // queue's jobs and shutdown touch them, under `mutex`; a restart stops
  // these (not the ones the GUI thread adopted) before it starts new ones, so
  // two restarts in a row never leave two servers on one port.
  struct Instance {
    std::int64_t handle = -1;
    // Cleared once the engine has stopped the instance: its events still
    // queued for the GUI thread are dropped then.
    std::shared_ptr<std::atomic<bool>> live;
  };
  struct NetworkServices {
    std::mutex mutex;
    Instance server;
    Instance discovery;
    bool closed = false;  // shutdown has taken the handles; start nothing more
  };
  struct RestartRequest;
  struct RestartOutcome;
  static void runRestart(const RestartRequest& request);
  void completeRestart(const RestartOutcome& outcome);
  static void stopInstance(Instance instance, bool isDiscovery);
  static QByteArray serverConfigJson(const RestartRequest& request);
  static QByteArray discoveryConfigJson(const RestartRequest& request, int boundPort);

  // Peers.
  static std::optional<QList<PeerDevice>> readDeviceList(const QByteArray& json);

  // Receiving, selection, sending: private helpers of the transfer road.
  void updateFileStatus(const QString& fileId, FileTransferStatus status,
                        const std::optional<QString>& error,
                        const std::optional<std::int64_t>& transferred);
  void updateFileTransferProgress(const QString& fileId, std::int64_t transferred);
  void onPrepareUpload(const nlohmann::json& event);
  // A file's target was handed to the engine (on its thread, or here when
  // the instance's handle was not known there yet).
  void onFileUploadAnswered(const QString& sessionId, const QString& fileId);
  void onFileUpload(const nlohmann::json& event);
  void onReceiveProgress(const nlohmann::json& event);
  void onReceiveFileResult(const nlohmann::json& event);
  void onSessionEnd(const nlohmann::json& event);
  void onWebFileDownload(const nlohmann::json& event);
  // Whether the transfer shown is the receive of this session.
  bool receiveOwnsTransfer(const QString& sessionId) const;
  // Whether the transfer shown is the send started with this cancel token.
  bool sendOwnsTransfer(std::int64_t token) const;
  // After every change of the selection: a download share offers the new one.
  void selectionChanged();
  // The history is stored off the GUI thread (see HistoryWriter): soon after
  // a burst of received files, at once when a session ends.
  void storeHistorySoon();
  void storeHistoryNow();
  HistoryWriter& historyWriter();
  std::shared_ptr<HistoryWriter> historyWriter_;
  struct SendJob;
  static void runSendPipeline(const std::shared_ptr<ReceiverLink<ZelvoStore>>& link,
                              const SendJob& job);

  ZelvoStoreEnvironment environment_;
  std::shared_ptr<ReceiverLink<ZelvoStore>> link_;

  // The parts (children of the store).
  NetworkState* network_;
  PeersState* peers_;
  SelectionState* selection_;
  TransfersState* transfers_;
  HistoryState* history_;
  WindowState* window_;
  SettingsState* settings_;

  // Plain fields.
  std::shared_ptr<AppPreferences> prefs_;
  DeviceIdentity* identity_ = nullptr;
  SecurityContext securityContext_;
  std::int64_t serverHandle_ = -1;
  std::int64_t discoveryHandle_ = -1;
  std::uint64_t networkGeneration_ = 0;
  std::uint64_t scanGeneration_ = 0;
  bool shutDown_ = false;
  // The running send pipeline's stop flag (none = no send running).
  std::shared_ptr<std::atomic<bool>> activeSendTask_;
  std::int64_t activeSendCancelToken_ = -1;
  // Save targets of files being received, shared with the engine's threads.
  std::shared_ptr<ReceiveTargets> receiveTargets_;
  // Monotonic milliseconds (monotonicMs) of the last speed sample.
  std::int64_t lastSpeedSampleMs_ = 0;
  std::int64_t lastSpeedSampleBytes_ = 0;
  QTimer toastClearTimer_;
  // Discovery reports every device it meets; a crowd answering at once would
  // have the whole list read again for each. Reports that come while a
  // re-read waits share it, and re-reads are spaced (monotonicMs of the last).
  QTimer nearbyRefreshTimer_;
  std::int64_t lastNearbyRefreshMs_ = std::numeric_limits<std::int64_t>::min() / 2;
  SystemColorScheme* colorScheme_ = nullptr;
  std::shared_ptr<NetworkServices> services_;
  // Declared last: destroyed (and joined) first, while everything its jobs
  // reach still exists.
  std::unique_ptr<SerialQueue> networkQueue_;
};

}  // namespace zelvo

// The executable names the store without its namespace.
using zelvo::ZelvoStore;

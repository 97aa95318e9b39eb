#pragma once
// The application's one state object. It lives on the GUI thread from launch
// to quit, publishes everything the views show as properties with change
// signals, and offers every operation the views call. It owns the engine
// handles of the running server and discovery instance and is the only place
// that starts, restarts and stops them.
//
// Blocking engine work never runs on the GUI thread (except the stops at
// shutdown and the first identity generation): restarts, scans, probes and the
// send-cancel request run one at a time on the network queue; results come
// back to the GUI thread as queued calls, and generation counters throw away
// the results of work that newer work has superseded.
//
// The views see records as QVariantMaps with the records' field names, absent
// optionals as null and enumerations as their texts (models.h).

#include "app_preferences.h"
#include "app_strings.h"
#include "models.h"
#include "zelvo_bridge.hpp"
#include "zelvo_store_queue.hpp"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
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

  // ---- published state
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

 public:
  // The user's preferences, the machine's addresses, libzelvo.
  explicit ZelvoStore(QObject* parent = nullptr);
  explicit ZelvoStore(ZelvoStoreEnvironment environment, QObject* parent = nullptr);
  ~ZelvoStore() override;
  ZelvoStore(const ZelvoStore&) = delete;
  ZelvoStore& operator=(const ZelvoStore&) = delete;

  // ---- property readers (QML shapes)
  QString currentTab() const;
  QVariantMap settings() const;
  QString fingerprintShort() const { return fingerprintShort_; }
  bool serverRunning() const { return serverRunning_; }
  int boundPort() const { return boundPort_; }
  QStringList localIps() const { return localIps_; }
  QVariant serverError() const;
  bool isScanning() const { return isScanning_; }
  bool multicastError() const { return multicastError_; }
  QVariantList nearbyDevices() const;
  QVariantList favorites() const;
  QVariantList selectedItems() const;
  QVariant activeTransfer() const;
  QVariant incomingRequest() const;
  QVariant pinPrompt() const;
  QVariantList history() const;
  QString webShareMode() const;
  QString webSharePin() const { return webSharePin_; }
  QVariantList installedApps() const;
  bool isLoadingApps() const { return isLoadingApps_; }
  QVariant toastMessage() const;
  bool isDropTargeted() const { return isDropTargeted_; }
  int dropDismissNonce() const { return dropDismissNonce_; }
  bool systemIsDark() const { return systemIsDark_; }
  QString resolvedColorScheme() const;
  QVariantMap strings() const;
  QString defaultSaveDirectory() const;
  QString appVersion() const;

  // ---- property writers of the views (a value that cannot be read is ignored)
  void setCurrentTab(const QString& tab);
  void setSettings(const QVariantMap& settings);
  void setActiveTransfer(const QVariant& transfer);
  void setIncomingRequest(const QVariant& request);
  void setPinPrompt(const QVariant& prompt);
  void setHistory(const QVariantList& history);
  void setWebShareMode(const QString& mode);
  void setWebSharePin(const QString& pin);
  void setIsDropTargeted(bool targeted);

  // ---- typed state (C++ callers and tests)
  const AppSettings& settingsRecord() const { return settings_; }
  const QList<PeerDevice>& nearbyDeviceRecords() const { return nearbyDevices_; }
  const QList<FavoriteDevice>& favoriteRecords() const { return favorites_; }
  const QList<SelectedSendItem>& selectedItemRecords() const { return selectedItems_; }
  const std::optional<ActiveTransferState>& activeTransferRecord() const { return activeTransfer_; }
  const std::optional<IncomingRequestState>& incomingRequestRecord() const {
    return incomingRequest_;
  }
  const std::optional<PinPromptState>& pinPromptRecord() const { return pinPrompt_; }
  const QList<ReceiveHistoryEntry>& historyRecords() const { return history_; }
  const QList<MacAppItem>& installedAppRecords() const { return installedApps_; }
  const std::optional<QString>& serverErrorText() const { return serverError_; }
  const std::optional<QString>& toastText() const { return toastMessage_; }
  WebShareMode webShareModeValue() const { return webShareMode_; }
  MainTab currentTabValue() const { return currentTab_; }
  const AppStrings& appStrings() const { return strings_; }
  const QString& ownFingerprint() const { return securityContext_.fingerprint; }
  std::int64_t serverHandle() const { return serverHandle_; }
  std::int64_t discoveryHandle() const { return discoveryHandle_; }
  AppPreferences& preferences() { return *prefs_; }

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
  // The longest a change of the active transfer's rows waits to be told, in ms.
  static constexpr int transferNotifyIntervalMs = 100;
  // The pending clearing of the toast (tests look at it instead of waiting).
  const QTimer& toastClearTimer() const { return toastClearTimer_; }
  // Shown once when the settings file was found damaged and set aside.
  static const QString damagedSettingsToast;

  // ---- network services (zelvo_store_network.cpp)
  Q_INVOKABLE void restartNetworkServices(bool announceAfterStart = true);
  // The file record of a selected item for the engine; `sha256` only when
  // the item was hashed.
  static QJsonObject buildWireFileDto(const SelectedSendItem& item,
                                      const std::optional<QString>& sha256);

  // ---- peers, scans, probes, favourites (zelvo_store_peers.cpp)
  Q_INVOKABLE void scanNearbyDevices();
  Q_INVOKABLE void probeManualAddress(const QString& text);
  Q_INVOKABLE bool isFavorite(const QString& fingerprint) const;
  // Takes a device as the views hold it (a record of nearbyDevices).
  Q_INVOKABLE void toggleFavorite(const QVariantMap& device);
  void toggleFavorite(const PeerDevice& device);
  void refreshNearbyDevices();
  void handleDiscoveryEventJson(const QByteArray& json);

  // ---- preferences, texts and file helpers for the views
  // Publishes the record as `settings` and stores it.
  Q_INVOKABLE void saveSettings(const QVariantMap& settings);
  // Publishes the list as `history` and stores it (at most 50 entries).
  Q_INVOKABLE void saveHistory(const QVariantList& history);
  Q_INVOKABLE void openFileOrReveal(const QString& path);
  Q_INVOKABLE void revealInFileManager(const QString& path);
  // Puts the text on the clipboard and says so in a toast.
  Q_INVOKABLE void copyText(const QString& text);
  Q_INVOKABLE QString generateFriendlyAlias() const;
  Q_INVOKABLE QString format(const QString& pattern, const QVariantList& arguments) const;
  Q_INVOKABLE QString languageSelectionLabel(const QString& language) const;
  // The QR code of `text`, at most `size` pixels wide; a null image when the
  // text cannot be encoded. The views' image provider draws it.
  Q_INVOKABLE QImage qrCodeImage(const QString& text, int size) const;

  // The JSON object of an engine text; an empty object for anything else.
  static QJsonObject jsonObject(const QByteArray& text);

  // ---- receiving, selection, sending (zelvo_store_receive.cpp, zelvo_store_selection.cpp, zelvo_store_send.cpp)
  // Receiving.
  Q_INVOKABLE void respondToIncomingRequest(bool accept);
  Q_INVOKABLE void setIncomingFileSelected(const QString& fileId, bool selected);
  Q_INVOKABLE void deleteHistoryEntry(const QString& id);
  // Selection. URLs are file URLs (QUrl or text).
  Q_INVOKABLE void addUrlsToSelection(const QVariantList& urls);
  Q_INVOKABLE void receiveDroppedUrls(const QVariantList& urls);
  // A drop on the window: file URLs and plain texts. Whether it was taken.
  Q_INVOKABLE bool handleDrop(const QVariantList& urls, const QVariantList& texts);
  Q_INVOKABLE void addTextToSelection(const QString& text);
  Q_INVOKABLE void removeSelectedItem(const QString& id);
  Q_INVOKABLE void clearSelection();
  Q_INVOKABLE void loadInstalledApps();
  // Sending. `pin` is null or a text.
  Q_INVOKABLE void sendToDevice(const QVariantMap& device, const QVariant& pin = QVariant());
  void sendToDevice(const PeerDevice& device, const std::optional<QString>& pin);
  Q_INVOKABLE void cancelActiveTransfer();

  // One server event of the engine, on the GUI thread, in the engine's order.
  void handleServerEventJson(const QByteArray& json);
  void handleServerEvent(const nlohmann::json& event);

 signals:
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

 public:
  // ---- receiving, selection, sending: state shared with the core
  // A file whose save target went to the engine, until its result arrives or
  // its session ends.
  struct ReceiveFileMeta {
    QString savedPath;
    bool isTempText = false;
    QString fileName;
    QString fileType;
    std::int64_t size = 0;
    // The sender's alias, for the history entry of a result that comes after
    // the session's end.
    QString senderAlias;
    // Owns the temporary file of a received text: deleted with the last copy
    // of the record (the file's result, or shutdown clearing the records).
    std::shared_ptr<void> textFile;
    // The session ended before this file's result came.
    bool sessionEnded = false;
  };

 private:
  // The store's tests reach plain fields that no view sees.
  friend struct ZelvoStoreTesting;

  // Publishing setters: assign, and notify when the value changed.
  void publishCurrentTab(MainTab tab);
  void publishServerRunning(bool running);
  void publishBoundPort(int port);
  void publishLocalIps(const QStringList& ips);
  void publishServerError(const std::optional<QString>& error);
  void publishIsScanning(bool scanning);
  void publishMulticastError(bool failed);
  void publishNearbyDevices(const QList<PeerDevice>& devices);
  void publishFavorites(const QList<FavoriteDevice>& favorites);
  void publishSelectedItems(const QList<SelectedSendItem>& items);
  void publishActiveTransfer(const std::optional<ActiveTransferState>& transfer);
  // Changes the active transfer where it stands and tells its watchers. A
  // transfer holds a row per file; copying it for every progress count made a
  // session of thousands of files cost the square of its size. A change of the
  // transfer's status or end is told at once; changes of rows, counts and speed
  // at most once per transferNotifyIntervalMs, since every notice makes a view
  // read the whole transfer again.
  void changeActiveTransfer(const std::function<void(ActiveTransferState&)>& apply);
  void notifyActiveTransfer(bool now);
  void publishIncomingRequest(const std::optional<IncomingRequestState>& request);
  void publishPinPrompt(const std::optional<PinPromptState>& prompt);
  void publishHistory(const QList<ReceiveHistoryEntry>& history);
  void publishInstalledApps(const QList<MacAppItem>& apps);
  void publishIsLoadingApps(bool loading);
  void publishToastMessage(const std::optional<QString>& message);
  void publishSystemIsDark(bool dark);
  void raiseDropDismissNonce();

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
  void onFileUpload(const nlohmann::json& event);
  void onReceiveProgress(const nlohmann::json& event);
  void onReceiveFileResult(const nlohmann::json& event);
  void onSessionEnd(const nlohmann::json& event);
  void onWebFileDownload(const nlohmann::json& event);
  // Records of ended sessions whose results never came.
  void dropEndedReceiveRecords();
  // Whether the transfer shown is the receive of this session.
  bool receiveOwnsTransfer(const QString& sessionId) const;
  // Whether the transfer shown is the send started with this cancel token.
  bool sendOwnsTransfer(std::int64_t token) const;
  void addFileUrlsToSelection(const QList<QUrl>& urls);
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

  // Published values.
  MainTab currentTab_ = MainTab::receive;
  AppSettings settings_;
  QString fingerprintShort_;
  bool serverRunning_ = false;
  int boundPort_ = 3333;
  QStringList localIps_;
  std::optional<QString> serverError_;
  bool isScanning_ = false;
  bool multicastError_ = false;
  QList<PeerDevice> nearbyDevices_;
  QList<FavoriteDevice> favorites_;
  QList<SelectedSendItem> selectedItems_;
  std::optional<ActiveTransferState> activeTransfer_;
  std::optional<IncomingRequestState> incomingRequest_;
  std::optional<PinPromptState> pinPrompt_;
  QList<ReceiveHistoryEntry> history_;
  WebShareMode webShareMode_ = WebShareMode::off;
  QString webSharePin_;
  QList<MacAppItem> installedApps_;
  bool isLoadingApps_ = false;
  std::optional<QString> toastMessage_;
  bool isDropTargeted_ = false;
  int dropDismissNonce_ = 0;
  bool systemIsDark_ = false;
  AppStrings strings_;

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
  QHash<QString, ReceiveFileMeta> receiveTargetMeta_;
  QHash<QString, QString> incomingSenderAlias_;
  // Monotonic milliseconds (monotonicMs) of the last speed sample.
  std::int64_t lastSpeedSampleMs_ = 0;
  std::int64_t lastSpeedSampleBytes_ = 0;
  QTimer toastClearTimer_;
  // A notice of the active transfer held back (changeActiveTransfer).
  QTimer transferNotifyTimer_;
  std::int64_t lastTransferNotifyMs_ = std::numeric_limits<std::int64_t>::min() / 2;
  SystemColorScheme* colorScheme_ = nullptr;
  std::shared_ptr<NetworkServices> services_;
  // Declared last: destroyed (and joined) first, while everything its jobs
  // reach still exists.
  std::unique_ptr<SerialQueue> networkQueue_;
};

}  // namespace zelvo

// The executable names the store without its namespace.
using zelvo::ZelvoStore;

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
// it). C++ callers read the same members as typed records below.

#include "app_preferences.h"
#include "app_strings.h"
#include "models.h"
#include "receive_targets.hpp"
#include "sending/sender.hpp"
#include "store_context.hpp"
#include "store_parts.hpp"
#include "zelvo_bridge.hpp"
#include "zelvo_store_queue.hpp"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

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
  // The send half of the transfers.
  Sender* sender() const { return sender_; }

  // ---- published state, typed (C++ callers and tests)
  MainTab currentTab() const { return window_->currentTab(); }
  const AppSettings& settings() const { return settings_->record(); }
  QString fingerprintShort() const { return network_->fingerprintShort(); }
  bool serverRunning() const { return network_->serverRunning(); }
  int boundPort() const { return network_->boundPort(); }
  QStringList localIps() const { return network_->localIps(); }
  const std::optional<QString>& serverError() const { return network_->serverErrorText(); }
  bool isScanning() const { return peers_->isScanning(); }
  bool multicastError() const { return network_->multicastError(); }
  const QList<PeerDevice>& nearbyDevices() const { return peers_->nearbyDevices()->records(); }
  const QList<FavoriteDevice>& favorites() const { return peers_->favorites(); }
  const QList<SelectedSendItem>& selectedItems() const {
    return selection_->selectedItems()->records();
  }
  const std::optional<ActiveTransferState>& activeTransfer() const {
    return transfers_->activeTransfer()->record();
  }
  const std::optional<IncomingRequestState>& incomingRequest() const {
    return transfers_->incomingRequest()->record();
  }
  const std::optional<PinPromptState>& pinPrompt() const { return peers_->pinPrompt()->record(); }
  const QList<ReceiveHistoryEntry>& history() const { return history_->entries()->records(); }
  WebShareMode webShareMode() const { return network_->webShareMode(); }
  QString webSharePin() const { return network_->webSharePin(); }
  const QList<MacAppItem>& installedApps() const { return selection_->installedApps()->records(); }
  bool isLoadingApps() const { return selection_->isLoadingApps(); }
  const std::optional<QString>& toastMessage() const { return window_->toastText(); }
  bool isDropTargeted() const { return window_->isDropTargeted(); }
  int dropDismissNonce() const { return window_->dropDismissNonce(); }
  bool systemIsDark() const { return window_->systemIsDark(); }
  ColorScheme resolvedColorScheme() const { return window_->resolvedColorScheme(); }
  const AppStrings& appStrings() const { return window_->strings(); }
  const QString& ownFingerprint() const { return securityContext_.fingerprint; }
  std::int64_t serverHandle() const { return serverHandle_; }
  std::int64_t discoveryHandle() const { return discoveryHandle_; }
  AppPreferences& preferences() { return context_->preferences(); }
  StoreContext& context() { return *context_; }

  // Publishes the record, without storing it or restarting anything.
  void setSettings(const AppSettings& settings);
  // Publishes the browser share's mode and PIN, without restarting anything.
  void setWebShare(WebShareMode mode, const QString& pin);

  // ---- core
  // Stops discovery and then the server, cancels the send, deletes packed
  // bundles still selected. Blocks until the engine has stopped both.
  Q_INVOKABLE void shutdown();
  void applyThemeAppearance();
  // Shows a transient message; it clears itself 2.6 s later, and a newer
  // message restarts that wait.
  void showToast(const QString& text);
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

  // ---- network services (zelvo_store_network.cpp)
  void restartNetworkServices(bool announceAfterStart = true);
  // Sets the browser share's mode and PIN (exactly as typed) and restarts.
  void startWebShare(WebShareMode mode, const QString& pin);
  // The file record of a selected item for the engine; `sha256` only when
  // the item was hashed.
  static QJsonObject buildWireFileDto(const SelectedSendItem& item,
                                      const std::optional<QString>& sha256);

  // ---- peers, scans, probes, favourites (zelvo_store_peers.cpp)
  void scanNearbyDevices();
  void probeManualAddress(const QString& text);
  bool isFavorite(const QString& fingerprint) const;
  void toggleFavorite(const PeerDevice& device);
  void clearPinPrompt();
  void refreshNearbyDevices();
  void scheduleNearbyReading();
  void readNearbyDevicesInBackground();
  void handleDiscoveryEventJson(const QByteArray& json);

  // ---- the desktop
  void openFileOrReveal(const QString& path);
  void revealInFileManager(const QString& path);
  // Puts the text on the clipboard and says so in a toast.
  void copyText(const QString& text);

  // The JSON object of an engine text; an empty object for anything else.
  static QJsonObject jsonObject(const QByteArray& text);

  // ---- receiving (zelvo_store_receive.cpp)
  void respondToIncomingRequest(bool accept);
  void setIncomingFileSelected(const QString& fileId, bool selected);
  void deleteHistoryEntry(const QString& id);
  void clearHistory();
  // One server event of the engine, on the GUI thread, in the engine's order.
  void handleServerEventJson(const QByteArray& json);
  void handleServerEvent(const nlohmann::json& event);

  // ---- selection (zelvo_store_selection.cpp)
  void addUrlsToSelection(const QList<QUrl>& urls);
  void receiveDroppedUrls(const QList<QUrl>& urls);
  // A drop on the window: file URLs and plain texts. Whether it was taken.
  bool handleDrop(const QList<QUrl>& urls, const QStringList& texts);
  void addTextToSelection(const QString& text);
  void removeSelectedItem(const QString& id);
  void clearSelection();
  void loadInstalledApps();

  // ---- sending (zelvo_store_send.cpp)
  // `pin` absent: no PIN; present (even empty): sent as given.
  void sendToDevice(const PeerDevice& device, const std::optional<QString>& pin);
  void cancelActiveTransfer();
  // Closes the transfer shown (an ended one; a running one keeps running).
  void dismissActiveTransfer();


 private:
  // Answers `request` (no longer shown) with the ticked files or a refusal.
  void answerIncomingRequest(const IncomingRequestState& request, bool accept);
  // The store's tests reach plain fields that no view sees.
  friend struct ZelvoStoreTesting;

  // Publishing: the parts hold the state and tell each change.
  void publishNearbyDevices(const QList<PeerDevice>& devices);
  void publishFavorites(const QList<FavoriteDevice>& favorites);
  void publishActiveTransfer(const std::optional<ActiveTransferState>& transfer);
  void publishIncomingRequest(const std::optional<IncomingRequestState>& request);
  void publishPinPrompt(const std::optional<PinPromptState>& prompt);
  void publishHistory(const QList<ReceiveHistoryEntry>& history);
  void publishSystemIsDark(bool dark);
  void publishColorScheme();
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
  // Whether a newer identity than the one in use waits for the transfers
  // under way to end.
  bool identityDeferred() const;
  // After every change of what is under way: a deferred identity is taken
  // as soon as nothing is.
  void transferStateChanged();
  void tellOfDamagedSettings();
  bool readSystemIsDark() const;
  QStringList readLocalAddresses() const { return context_->localAddresses(); }
  std::int64_t monotonicMs() const { return context_->monotonicMs(); }
  platform::Desktop& desktop() const { return context_->desktop(); }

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
  // The discovery instance's devices without this one; nullopt when the list
  // does not read. Safe on any thread.
  static std::optional<QList<PeerDevice>> readNearbyDevices(std::int64_t handle,
                                                            const QString& ownFingerprint);

  // Receiving, selection, sending: private helpers of the transfer road.
  void updateFileStatus(const QString& fileId, FileTransferStatus status,
                        const std::optional<QString>& error,
                        const std::optional<std::int64_t>& transferred);
  void updateFileTransferProgress(const QString& fileId, std::int64_t transferred);
  void onPrepareUpload(const nlohmann::json& event);
  // An offer already read (off the GUI thread).
  void onPrepareUpload(const IncomingRequestState& request);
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
  // After every change of the selection: a download share offers the new one.
  void selectionChanged();
  // The history is stored off the GUI thread (see HistoryWriter): soon after
  // a burst of received files, at once when a session ends.
  void storeHistorySoon();
  void storeHistoryNow();
  HistoryWriter& historyWriter();
  std::shared_ptr<HistoryWriter> historyWriter_;

  // Declared first: destroyed last, after every part that holds it. Its
  // lanes are closed (joined) by the destructor before anything else goes.
  std::unique_ptr<StoreContext> context_;
  const ZelvoStoreEnvironment& environment_;
  std::shared_ptr<ReceiverLink<ZelvoStore>> link_;

  // The parts (children of the store).
  NetworkState* network_;
  PeersState* peers_;
  SelectionState* selection_;
  TransfersState* transfers_;
  HistoryState* history_;
  WindowState* window_;
  SettingsState* settings_;
  Sender* sender_ = nullptr;

  // Plain fields.
  DeviceIdentity* identity_ = nullptr;
  SecurityContext securityContext_;
  std::int64_t serverHandle_ = -1;
  std::int64_t discoveryHandle_ = -1;
  std::uint64_t networkGeneration_ = 0;
  std::uint64_t scanGeneration_ = 0;
  bool shutDown_ = false;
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
  // Readings in the background: one at a time, and one more when reports
  // came while it ran; a reading older than the newest is dropped.
  bool nearbyReadRunning_ = false;
  bool nearbyReadAgain_ = false;
  std::uint64_t nearbyReadSerial_ = 0;
  SystemColorScheme* colorScheme_ = nullptr;
  std::shared_ptr<NetworkServices> services_;
  // Declared last: destroyed (and joined) first, while everything its jobs
  // reach still exists.
  std::unique_ptr<SerialQueue> networkQueue_;
};

}  // namespace zelvo

// The executable names the store without its namespace.
using zelvo::ZelvoStore;

#pragma once
// The application's one state object. It lives on the GUI thread from launch
// to quit and creates the parts that publish everything the views show and
// own the operations the views call; it connects them to each other and to
// the engine bridge, and keeps the typed accessors C++ callers use. It does
// no work of its own: each part owns its state and its operations.
//
// Blocking work never runs on the GUI thread (except the engine's stops at
// shutdown): it runs on the store's lanes (background/work_lanes.hpp) —
// restarts, scans, probes and the send-cancel request on the Network lane,
// one at a time; the settings, favourites and history writes on the Disk
// lane; reading, packing, hashing, received texts and the identity's key on
// the Compute lane; a send's pipeline on the Transfers lane. Results come
// back to the GUI thread on the part that asked, never after it is gone. The
// engine's question where a received file goes is answered on the engine's
// own thread (receiving/receive_targets.hpp), so it never waits behind the
// views.
//
// The parts (store_parts.hpp), as the views reach them:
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
//   store.receiveHistory  HistoryState    entries (model: the history);
//                                         deleteHistoryEntry, clearHistory
//   store.window          WindowState     currentTab, isDropTargeted,
//                                         dropDismissNonce, toastMessage,
//                                         systemIsDark, resolvedColorScheme,
//                                         strings; selectTab, setDropTargeted,
//                                         showToast, applyThemeAppearance,
//                                         copyText, openFileOrReveal, openUrls
//   store.appSettings     SettingsState   the 13 settings fields, one
//                                         write-through operation per field
//
// List-valued members are list models changed row by row, optional records
// are objects with `active`, enumerations are the `Zelvo` enums of models.h.
// Only `shutdown` stays on the store itself (the executable calls it). C++
// callers read the same members as typed records below.

#include "settings/app_preferences.h"
#include "texts/app_strings.h"
#include "identity/identity_in_use.hpp"
#include "model/models.h"
#include "network/network_services.hpp"
#include "receiving/receive_targets.hpp"
#include "receiving/receiving.hpp"
#include "sending/sender.hpp"
#include "store/store_context.hpp"
#include "store/store_parts.hpp"
#include "bridge/zelvo_bridge.hpp"
#include "sending/send_records.hpp"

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
  const QList<ReceiveHistoryEntry>& history() const { return history_->records(); }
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
  const QString& ownFingerprint() const { return securityContext().fingerprint; }
  const SecurityContext& securityContext() const { return identityInUse_->context(); }
  std::int64_t serverHandle() const { return networkServices_->serverHandle(); }
  std::int64_t discoveryHandle() const { return networkServices_->discoveryHandle(); }
  NetworkServices& networkServices() const { return *networkServices_; }
  IdentityInUse& identityInUse() const { return *identityInUse_; }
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
  void applyThemeAppearance() { window_->applyThemeAppearance(); }
  // Shows a transient message; it clears itself 2.6 s later, and a newer
  // message restarts that wait.
  void showToast(const QString& text) { window_->showToast(text); }
  // How long a toast stays, in milliseconds.
  static constexpr int toastDurationMs = WindowState::toastDurationMs;
  // The longest a change of the active transfer's counts waits to be told, in ms.
  static constexpr int transferNotifyIntervalMs = 100;
  // The pending clearing of the toast (tests look at it, or shorten it).
  const QTimer& toastClearTimer() const { return window_->toastClearTimer(); }
  // Shown once when the settings file was found damaged and set aside.
  static const QString damagedSettingsToast;
  void setToastDuration(int milliseconds) { window_->setToastDuration(milliseconds); }
  void selectTab(MainTab tab) { window_->selectTab(tab); }

  // ---- settings
  // The settings write-through: publishes the record, stores it (off the GUI
  // thread), applies the theme again, and restarts the network services when
  // `restart` is set.
  void writeSettings(const AppSettings& settings, bool restart) {
    settings_->writeThrough(settings, restart);
  }

  // ---- network services (NetworkServices)
  void restartNetworkServices(bool announceAfterStart = true) {
    networkServices_->restart(announceAfterStart);
  }
  // Sets the browser share's mode and PIN (exactly as typed) and restarts.
  void startWebShare(WebShareMode mode, const QString& pin) {
    networkServices_->startWebShare(mode, pin);
  }
  // The file record of a selected item for the engine; `sha256` only when
  // the item was hashed.
  static QJsonObject buildWireFileDto(const SelectedSendItem& item,
                                      const std::optional<QString>& sha256) {
    return transfer::wireFileRecord(item, sha256);
  }

  // ---- peers, scans, probes, favourites (zelvo_store_peers.cpp)
  void scanNearbyDevices();
  void probeManualAddress(const QString& text);
  bool isFavorite(const QString& fingerprint) const;
  void toggleFavorite(const PeerDevice& device);
  void clearPinPrompt();
  void handleDiscoveryEventJson(const QByteArray& json);

  // ---- the desktop
  void openFileOrReveal(const QString& path) { window_->openFileOrReveal(path); }
  void revealInFileManager(const QString& path) { window_->revealInFileManager(path); }
  // Puts the text on the clipboard and says so in a toast.
  void copyText(const QString& text) { window_->copyText(text); }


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
  // The store's tests reach plain fields that no view sees.
  friend struct ZelvoStoreTesting;

  // Publishing: the parts hold the state and tell each change.
  void publishActiveTransfer(const std::optional<ActiveTransferState>& transfer);
  void publishPinPrompt(const std::optional<PinPromptState>& prompt);
  void raiseDropDismissNonce() { window_->raiseDropDismissNonce(); }

  // Builds the identity and the network services over the other parts and
  // reads the identity (zelvo_store_network.cpp).
  void startNetwork();
  // Whether a transfer or a request runs that a restart would cut off.
  bool transferUnderWay() const;
  // After every change of what is under way: a deferred identity is taken
  // as soon as nothing is.
  void transferStateChanged() { identityInUse_->transfersChanged(); }
  void tellOfDamagedSettings();
  QStringList readLocalAddresses() const { return context_->localAddresses(); }
  std::int64_t monotonicMs() const { return context_->monotonicMs(); }
  platform::Desktop& desktop() const { return context_->desktop(); }

  // An offer already read (off the GUI thread).
  void onPrepareUpload(const IncomingRequestState& request);
  // A file's target was handed to the engine (on its thread, or here when
  // the instance's handle was not known there yet).
  void onFileUploadAnswered(const QString& sessionId, const QString& fileId);
  // What the receive part asks of the store and tells it.
  Receiving::Links receivingLinks();
  // After every change of the selection: a download share offers the new one.
  void selectionChanged();

  // Declared first: destroyed last, after every part that holds it. Its
  // lanes are closed (joined) by the destructor before anything else goes.
  std::unique_ptr<StoreContext> context_;
  const ZelvoStoreEnvironment& environment_;

  // The parts (children of the store).
  NetworkState* network_;
  PeersState* peers_;
  SelectionState* selection_;
  TransfersState* transfers_;
  HistoryState* history_;
  WindowState* window_;
  SettingsState* settings_;
  Receiving* receiving_ = nullptr;
  Sender* sender_ = nullptr;

  // Plain fields.
  IdentityInUse* identityInUse_ = nullptr;
  NetworkServices* networkServices_ = nullptr;
  std::uint64_t scanGeneration_ = 0;
  bool shutDown_ = false;
  // Save targets of files being received, shared with the engine's threads.
  std::shared_ptr<ReceiveTargets> receiveTargets_;
};

}  // namespace zelvo

// The executable names the store without its namespace.
using zelvo::ZelvoStore;

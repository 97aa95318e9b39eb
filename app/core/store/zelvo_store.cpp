/*
 * Builds the parts over one shared context, wires them together with signals and callbacks, and
 * takes them down again in a fixed order. Startup connects the listeners first, then loads the
 * settings, so the first record reaches them like any later one. Teardown ends the send, closes
 * the lanes, and only then stores what is still unwritten. Shutdown can run earlier, at quit, and
 * the destructor then leaves out stopping the network services a second time.
 */
#include "store/zelvo_store.hpp"

#include "files/file_helper.h"
#include "texts/localization.h"
#include "platform/desktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

namespace zelvo {

ZelvoStore::ZelvoStore(QObject* parent) : ZelvoStore(ZelvoStoreEnvironment{}, parent) {}

// The callbacks given to PeersState read settings_ and the identity, which are set later in this
// constructor, so they may only be called once construction has got that far.
ZelvoStore::ZelvoStore(ZelvoStoreEnvironment environment, QObject* parent)
    : QObject(parent),
      context_(std::make_unique<StoreContext>(std::move(environment))),
      environment_(context_->environment()),
      network_(new NetworkState(this)),
      peers_(new PeersState(*context_,
                            {network_, [this] { return settings(); },
                             [this] { return discoveryHandle(); },
                             [this] { return ownFingerprint(); },
                             [this](const QString& text) { showToast(text); }},
                            this)),
      selection_(new SelectionState(*context_, this)),
      transfers_(new TransfersState(this)),
      history_(new HistoryState(*context_, this)),
      window_(new WindowState(*context_, this)),
      settings_(new SettingsState(*context_, this)),
      receiveTargets_(std::make_shared<ReceiveTargets>()) {
  // Has to precede the engine's init below, which goes through whichever table is set here.
  if (environment_.engine != nullptr) ZelvoBridge::setEngine(environment_.engine);

  // What follows the settings elsewhere.
  connect(settings_, &SettingsState::published, this, [this] {
    // Runs for every published record, so the folder for received files follows a change without a
    // network restart; setSaveDirectoryPath asks for none.
    receiveTargets_->setSaveDirectory(settings().saveDirectoryPath);
    network_->setUseHttps(settings().useHttps);
  });
  connect(settings_, &SettingsState::stringsResolved, this, [this](const AppStrings& strings) {
    window_->setStrings(strings);
    transfers_->activeTransfer()->setStrings(strings);
  });
  connect(settings_, &SettingsState::themeModeChanged, window_, &WindowState::setThemeMode);
  // Files handed to the application arrive as a drop on the window.
  window_->setUrlsTaker([this](const QList<QUrl>& urls) { receiveDroppedUrls(urls); });
  // Only a write-through gets here. For example, setPort passes true and restarts the services,
  // while setThemeMode passes false and only has the theme applied.
  connect(settings_, &SettingsState::written, this, [this](bool restartsNetwork) {
    window_->applyThemeAppearance();
    if (restartsNetwork) restartNetworkServices(true);
  });

  // Plain fields.
  transfers_->activeTransfer()->setNotifyClock([this] { return monotonicMs(); },
                                              transferNotifyIntervalMs);

  // Built after the transfer, request and history objects it is given, and handed to
  // TransfersState straight away so that the views' answers have somewhere to go.
  receiving_ = new Receiving(*context_, transfers_->activeTransfer(), transfers_->incomingRequest(),
                             history_, receiveTargets_, receivingLinks(), this);
  transfers_->setReceiving(receiving_);

  // The sender gets functions rather than values, so it reads the settings, identity and discovery
  // handle as they are when it asks; all of these can change while the store lives.
  Sender::Sources sendSources;
  sendSources.settings = [this] { return settings(); };
  sendSources.identity = [this] { return securityContext(); };
  sendSources.webShareOffersDownloads = [this] {
    return network_->webShareMode() == WebShareMode::download;
  };
  sendSources.discoveryHandle = [this] { return discoveryHandle(); };
  sendSources.nearbyDevices = [this] { return nearbyDevices(); };
  sendSources.showToast = [this](const QString& text) { showToast(text); };
  sender_ = new Sender(*context_, selection_, transfers_->activeTransfer(), peers_->pinPrompt(),
                       std::move(sendSources), this);
  transfers_->setSender(sender_);
  connect(sender_, &Sender::sendUnderWayChanged, this, &ZelvoStore::transferStateChanged);
  connect(selection_, &SelectionState::itemsChanged, this, &ZelvoStore::selectionChanged);
  // A drop brings the send tab forward, whichever tab was open.
  connect(selection_, &SelectionState::dropArrived, this, [this] {
    selectTab(MainTab::send);
    raiseDropDismissNonce();
  });

  ZelvoBridge::engine().init();

  // Publishes without `written`, so loading neither writes the file back nor restarts the services
  // before startNetwork has created them.
  setSettings(context_->preferences().loadSettings());
  network_->setLocalIps(readLocalAddresses());

  // The identity may wait on the desktop's Secret Service, or on a key being
  // made; nothing else does. The network services start once it is known.
  startNetwork();

  applyThemeAppearance();
  // Covers an identity that is already known when startNetwork returns.
  if (identityInUse_->known()) restartNetworkServices(true);
  tellOfDamagedSettings();
}

ZelvoStore::~ZelvoStore() {
  // A send blocks its lane until the engine lets it go.
  disconnect(sender_, nullptr, this, nullptr);
  // Must come before the lanes close: closing waits for running jobs, and a send still in the
  // engine would hold it up.
  sender_->shutdown();
  // Waits for the jobs that run; the ones not started are dropped.
  context_->lanes().close();
  // Favourites, settings and history are flushed only after the lanes are closed, when no
  // background write can run beside them on the same file.
  peers_->flushFavorites();
  // Nothing writes any more: the newest settings record not yet stored is
  // stored now.
  settings_->flushWrites();
  history_->flush();
  // Skipped when shutdown() has already stopped the services.
  if (!shutDown_) networkServices_->stop();
  // Comes last because stopping the services may still need the engine table, and only undoes a
  // table this store set itself.
  if (environment_.engine != nullptr) ZelvoBridge::setEngine(nullptr);
}

// ---------------------------------------------------------------------------
// Publishing

void ZelvoStore::setSettings(const AppSettings& settings) { settings_->publish(settings); }

void ZelvoStore::setWebShare(WebShareMode mode, const QString& pin) {
  network_->setWebShare(mode, pin);
}

void ZelvoStore::publishActiveTransfer(const std::optional<ActiveTransferState>& transfer) {
  transfers_->activeTransfer()->show(transfer);
}

void ZelvoStore::publishPinPrompt(const std::optional<PinPromptState>& prompt) {
  peers_->pinPrompt()->show(prompt);
}

// ---------------------------------------------------------------------------
// Shutdown, theme, toast

void ZelvoStore::shutdown() {
  identityInUse_->close();
  peers_->shutdown();
  // Tells the destructor that the services are stopped here.
  shutDown_ = true;

  window_->stop();
  history_->storeNow();

  sender_->shutdown();

  networkServices_->stop();

  // Follows the sender's shutdown, since a packed bundle still selected may be the very file being
  // sent.
  selection_->deleteTemporaryCopies();

  // Cleared after the server has stopped, because the engine's threads look up save targets here
  // while it runs.
  receiveTargets_->clear();
}

}  // namespace zelvo

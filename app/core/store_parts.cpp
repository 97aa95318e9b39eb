#include "store_parts.hpp"

#include "file_helper.h"
#include "localization.h"
#include "selection_items.hpp"
#include "view_rules.hpp"
#include "zelvo_store.hpp"

#include <QCoreApplication>

namespace zelvo {

// ---------------------------------------------------------------------------
// NetworkState

NetworkState::NetworkState(ZelvoStore& store) : QObject(&store), store_(store) {}

QString NetworkState::receiveUrl() const {
  if (localIps_.isEmpty()) return {};
  return receiveAddress(localIps_.first());
}

QString NetworkState::receiveAddress(const QString& ip) const {
  return zelvo::receiveAddress(useHttps_, ip, boundPort_);
}

void NetworkState::restartNetworkServices(bool announceAfterStart) {
  store_.restartNetworkServices(announceAfterStart);
}

void NetworkState::startWebShare(WebShareMode mode, const QString& pin) {
  store_.startWebShare(mode, pin);
}

void NetworkState::stopWebShare(const QString& pin) { store_.startWebShare(WebShareMode::off, pin); }

void NetworkState::tellReceiveUrl(const QString& before) {
  if (receiveUrl() != before) emit receiveUrlChanged();
}

void NetworkState::setServer(bool running, int boundPort, const std::optional<QString>& error) {
  if (running == serverRunning_ && boundPort == boundPort_ && error == serverError_) return;
  const QString url = receiveUrl();
  serverRunning_ = running;
  boundPort_ = boundPort;
  serverError_ = error;
  emit serverChanged();
  tellReceiveUrl(url);
}

void NetworkState::setServerRunning(bool running) { setServer(running, boundPort_, serverError_); }
void NetworkState::setBoundPort(int port) { setServer(serverRunning_, port, serverError_); }
void NetworkState::setServerError(const std::optional<QString>& error) {
  setServer(serverRunning_, boundPort_, error);
}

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

void NetworkState::setUseHttps(bool https) {
  if (https == useHttps_) return;
  const QString url = receiveUrl();
  useHttps_ = https;
  tellReceiveUrl(url);
}

// ---------------------------------------------------------------------------
// SelectionState

SelectionState::SelectionState(ZelvoStore& store)
    : QObject(&store),
      store_(store),
      selectedItems_(new SelectedItemsModel(this)),
      installedApps_(new InstalledAppsModel(this)) {}

void SelectionState::addUrlsToSelection(const QList<QUrl>& urls) { store_.addUrlsToSelection(urls); }
void SelectionState::receiveDroppedUrls(const QList<QUrl>& urls) { store_.receiveDroppedUrls(urls); }
bool SelectionState::handleDrop(const QList<QUrl>& urls, const QStringList& texts) {
  return store_.handleDrop(urls, texts);
}
bool SelectionState::handleDroppedData(const QList<QUrl>& urls, const QString& text) {
  const QList<QUrl> files = transfer::localFileUrls(urls);
  // A file manager puts the files' paths into the text as well: with files
  // the text is not a second item.
  if (!files.isEmpty()) return store_.handleDrop(files, QStringList());
  if (transfer::trimmedText(text).isEmpty()) return false;
  return store_.handleDrop(QList<QUrl>(), QStringList{text});
}
void SelectionState::addTextToSelection(const QString& text) { store_.addTextToSelection(text); }
void SelectionState::removeSelectedItem(const QString& id) { store_.removeSelectedItem(id); }
void SelectionState::clearSelection() { store_.clearSelection(); }
void SelectionState::loadInstalledApps() { store_.loadInstalledApps(); }

void SelectionState::setLoadingApps(bool loading) {
  if (loading == isLoadingApps_) return;
  isLoadingApps_ = loading;
  emit isLoadingAppsChanged();
}

// ---------------------------------------------------------------------------
// TransfersState

TransfersState::TransfersState(ZelvoStore& store)
    : QObject(&store),
      store_(store),
      activeTransfer_(new ActiveTransfer(this)),
      incomingRequest_(new IncomingRequest(this)) {}

void TransfersState::respondToIncomingRequest(bool accept) { store_.respondToIncomingRequest(accept); }
void TransfersState::setIncomingFileSelected(const QString& fileId, bool selected) {
  store_.setIncomingFileSelected(fileId, selected);
}
void TransfersState::sendToDevice(const PeerDevice& device) {
  store_.sendToDevice(device, std::nullopt);
}
void TransfersState::sendToDevice(const PeerDevice& device, const QString& pin) {
  store_.sendToDevice(device, pin);
}
void TransfersState::cancelActiveTransfer() { store_.cancelActiveTransfer(); }
void TransfersState::dismissActiveTransfer() { store_.dismissActiveTransfer(); }

// ---------------------------------------------------------------------------
// HistoryState

HistoryState::HistoryState(ZelvoStore& store)
    : QObject(&store), store_(store), entries_(new HistoryListModel(this)) {}

void HistoryState::deleteHistoryEntry(const QString& id) { store_.deleteHistoryEntry(id); }
void HistoryState::clearHistory() { store_.clearHistory(); }

}  // namespace zelvo

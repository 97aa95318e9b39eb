#include "store_parts.hpp"

#include "file_helper.h"
#include "localization.h"
#include "receiving/receiving.hpp"
#include "selection_items.hpp"
#include "view_rules.hpp"
#include "zelvo_store.hpp"

#include <QCoreApplication>

namespace zelvo {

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

void TransfersState::respondToIncomingRequest(bool accept) {
  receiving_->respondToIncomingRequest(accept);
}
void TransfersState::setIncomingFileSelected(const QString& fileId, bool selected) {
  receiving_->setIncomingFileSelected(fileId, selected);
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

}  // namespace zelvo

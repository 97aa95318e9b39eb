// The send selection is the selection part's (selection/selection_state.hpp);
// the store keeps its C++ entry points, and offers a changed selection to a
// download share.
#include "store/zelvo_store.hpp"

namespace zelvo {

void ZelvoStore::selectionChanged() {
  if (network_->webShareMode() == WebShareMode::download) restartNetworkServices(false);
}

void ZelvoStore::addUrlsToSelection(const QList<QUrl>& urls) { selection_->addUrlsToSelection(urls); }

void ZelvoStore::receiveDroppedUrls(const QList<QUrl>& urls) { selection_->receiveDroppedUrls(urls); }

bool ZelvoStore::handleDrop(const QList<QUrl>& urls, const QStringList& texts) {
  return selection_->handleDrop(urls, texts);
}

void ZelvoStore::addTextToSelection(const QString& text) { selection_->addTextToSelection(text); }

void ZelvoStore::removeSelectedItem(const QString& id) { selection_->removeSelectedItem(id); }

void ZelvoStore::clearSelection() { selection_->clearSelection(); }

void ZelvoStore::loadInstalledApps() { selection_->loadInstalledApps(); }

}  // namespace zelvo

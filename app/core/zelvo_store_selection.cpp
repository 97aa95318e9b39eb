// The send selection: files, folders and packed application folders read off
// the GUI thread, texts, drops, removal and clearing (which delete the
// archives the selection owns), and the list of installed applications.
#include "zelvo_store.hpp"

#include "file_helper.h"
#include "selection_items.hpp"

#include <QFile>
#include <QThreadPool>

namespace zelvo {

namespace {

void deleteTemporaryCopies(const QList<SelectedSendItem>& items) {
  for (const auto& item : items) {
    if (item.isTemporaryCopy && item.filePath) QFile::remove(*item.filePath);
  }
}

}  // namespace

void ZelvoStore::selectionChanged() {
  if (network_->webShareMode() == WebShareMode::download) restartNetworkServices(false);
}

void ZelvoStore::addUrlsToSelection(const QList<QUrl>& urls) {
  const QList<QUrl> files = transfer::localFileUrls(urls);
  // Walking folders and packing application folders can take long: it runs
  // on a pool thread and the items come back to this thread.
  QThreadPool::globalInstance()->start([link = link_, files] {
    QList<SelectedSendItem> items = FileHelper::buildSendItems(files);
    const bool delivered = link->deliver([items](ZelvoStore& store) {
      if (items.isEmpty()) return;
      store.selection_->selectedItems()->append(items);
      store.selectionChanged();
    });
    // Archives made for a store that is gone have no owner left.
    if (!delivered) deleteTemporaryCopies(items);
  });
}

void ZelvoStore::receiveDroppedUrls(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return;
  selectTab(MainTab::send);
  raiseDropDismissNonce();
  addUrlsToSelection(urls);
}

bool ZelvoStore::handleDrop(const QList<QUrl>& urls, const QStringList& texts) {
  const QList<QUrl> files = transfer::localFileUrls(urls);
  // Entries that are neither files nor texts (web links, other data) are not
  // taken; a drop of nothing else is refused.
  if (files.isEmpty() && texts.isEmpty()) return false;
  selectTab(MainTab::send);
  raiseDropDismissNonce();
  for (const auto& url : files) receiveDroppedUrls(QList<QUrl>{url});
  for (const auto& text : texts) {
    if (transfer::trimmedText(text).isEmpty()) continue;
    selectTab(MainTab::send);
    raiseDropDismissNonce();
    addTextToSelection(text);
  }
  return true;
}

void ZelvoStore::addTextToSelection(const QString& text) {
  auto item = transfer::textItem(text);
  if (!item) return;
  selection_->selectedItems()->append({std::move(*item)});
  selectionChanged();
}

void ZelvoStore::removeSelectedItem(const QString& id) {
  const QList<SelectedSendItem> removed = selection_->selectedItems()->removeItem(id);
  deleteTemporaryCopies(removed);
  selectionChanged();
}

void ZelvoStore::clearSelection() {
  const QList<SelectedSendItem> removed = selection_->selectedItems()->clear();
  deleteTemporaryCopies(removed);
  selectionChanged();
}

void ZelvoStore::loadInstalledApps() {
  if (selection_->isLoadingApps()) return;
  selection_->setLoadingApps(true);
  QThreadPool::globalInstance()->start([link = link_] {
    QList<MacAppItem> apps = FileHelper::listInstalledApplications();
    link->deliver([apps = std::move(apps)](ZelvoStore& store) {
      store.publishInstalledApps(apps);
      store.selection_->setLoadingApps(false);
    });
  });
}

}  // namespace zelvo

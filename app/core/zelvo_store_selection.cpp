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

// A dropped or picked entry as a file URL: URLs as they are, texts that begin
// with "file://" as URLs and other texts as paths. Anything else is not a file.
std::optional<QUrl> fileUrlOf(const QVariant& value) {
  QUrl url;
  if (value.metaType() == QMetaType::fromType<QUrl>()) {
    url = value.toUrl();
  } else if (value.canConvert<QString>()) {
    const QString text = value.toString();
    if (text.isEmpty()) return std::nullopt;
    url = text.startsWith(QLatin1String("file://")) ? QUrl(text) : QUrl::fromLocalFile(text);
  } else {
    return std::nullopt;
  }
  if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
  return url;
}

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
  QList<QUrl> files;
  for (const QUrl& url : urls) {
    if (url.isValid() && url.isLocalFile()) files.append(url);
  }
  // Walking folders and packing application folders can take long: it runs
  // on a pool thread and the items come back to this thread.
  QThreadPool::globalInstance()->start([link = link_, files] {
    QList<SelectedSendItem> items = FileHelper::buildSendItems(files);
    const bool delivered = link->deliver([items](ZelvoStore& store) {
      if (items.isEmpty()) return;
      store.selection_->selectedItems()->append(items);
      emit store.selectedItemsChanged();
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
  QList<QUrl> files;
  for (const QUrl& url : urls) {
    if (url.isValid() && url.isLocalFile()) files.append(url);
  }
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
  emit selectedItemsChanged();
  selectionChanged();
}

void ZelvoStore::removeSelectedItem(const QString& id) {
  const QList<SelectedSendItem> removed = selection_->selectedItems()->removeItem(id);
  if (!removed.isEmpty()) emit selectedItemsChanged();
  deleteTemporaryCopies(removed);
  selectionChanged();
}

void ZelvoStore::clearSelection() {
  const QList<SelectedSendItem> removed = selection_->selectedItems()->clear();
  if (!removed.isEmpty()) emit selectedItemsChanged();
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

// ---------------------------------------------------------------------------
// LEGACY SURFACE: drops and picks as the views not yet ported hand them.

namespace {

QList<QUrl> fileUrlsOf(const QVariantList& values) {
  QList<QUrl> urls;
  for (const auto& value : values) {
    if (const auto url = fileUrlOf(value)) urls.append(*url);
  }
  return urls;
}

}  // namespace

void ZelvoStore::addUrlsToSelection(const QVariantList& urls) {
  addUrlsToSelection(fileUrlsOf(urls));
}

void ZelvoStore::receiveDroppedUrls(const QVariantList& urls) {
  if (urls.isEmpty()) return;
  selectTab(MainTab::send);
  raiseDropDismissNonce();
  addUrlsToSelection(fileUrlsOf(urls));
}

bool ZelvoStore::handleDrop(const QVariantList& urls, const QVariantList& texts) {
  QStringList plainTexts;
  for (const auto& value : texts) {
    if (value.canConvert<QString>()) plainTexts.append(value.toString());
  }
  return handleDrop(fileUrlsOf(urls), plainTexts);
}

}  // namespace zelvo

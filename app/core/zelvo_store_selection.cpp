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
  if (webShareMode_ == WebShareMode::download) restartNetworkServices(false);
}

void ZelvoStore::addFileUrlsToSelection(const QList<QUrl>& urls) {
  // Walking folders and packing application folders can take long: it runs
  // on a pool thread and the items come back to this thread.
  QThreadPool::globalInstance()->start([link = link_, urls] {
    QList<SelectedSendItem> items = FileHelper::buildSendItems(urls);
    const bool delivered = link->deliver([items](ZelvoStore& store) {
      if (items.isEmpty()) return;
      QList<SelectedSendItem> selection = store.selectedItems_;
      selection.append(items);
      store.publishSelectedItems(std::move(selection));
      store.selectionChanged();
    });
    // Archives made for a store that is gone have no owner left.
    if (!delivered) deleteTemporaryCopies(items);
  });
}

void ZelvoStore::addUrlsToSelection(const QVariantList& urls) {
  QList<QUrl> fileUrls;
  for (const auto& value : urls) {
    if (const auto url = fileUrlOf(value)) fileUrls.append(*url);
  }
  addFileUrlsToSelection(fileUrls);
}

void ZelvoStore::receiveDroppedUrls(const QVariantList& urls) {
  if (urls.isEmpty()) return;
  publishCurrentTab(MainTab::send);
  raiseDropDismissNonce();
  addUrlsToSelection(urls);
}

bool ZelvoStore::handleDrop(const QVariantList& urls, const QVariantList& texts) {
  QList<QUrl> files;
  for (const auto& value : urls) {
    if (const auto url = fileUrlOf(value)) files.append(*url);
  }
  QStringList plainTexts;
  for (const auto& value : texts) {
    if (value.canConvert<QString>()) plainTexts.append(value.toString());
  }
  // Entries that are neither files nor texts (web links, other data) are not
  // taken; a drop of nothing else is refused.
  if (files.isEmpty() && plainTexts.isEmpty()) return false;
  publishCurrentTab(MainTab::send);
  raiseDropDismissNonce();
  for (const auto& url : files) receiveDroppedUrls(QVariantList{QVariant(url)});
  for (const auto& text : plainTexts) {
    if (transfer::trimmedText(text).isEmpty()) continue;
    publishCurrentTab(MainTab::send);
    raiseDropDismissNonce();
    addTextToSelection(text);
  }
  return true;
}

void ZelvoStore::addTextToSelection(const QString& text) {
  auto item = transfer::textItem(text);
  if (!item) return;
  QList<SelectedSendItem> selection = selectedItems_;
  selection.append(std::move(*item));
  publishSelectedItems(std::move(selection));
  selectionChanged();
}

void ZelvoStore::removeSelectedItem(const QString& id) {
  QList<SelectedSendItem> kept;
  QList<SelectedSendItem> removed;
  for (const auto& item : selectedItems_) (item.id == id ? removed : kept).append(item);
  if (!removed.isEmpty()) publishSelectedItems(std::move(kept));
  deleteTemporaryCopies(removed);
  selectionChanged();
}

void ZelvoStore::clearSelection() {
  deleteTemporaryCopies(selectedItems_);
  publishSelectedItems({});
  selectionChanged();
}

void ZelvoStore::loadInstalledApps() {
  if (isLoadingApps_) return;
  publishIsLoadingApps(true);
  QThreadPool::globalInstance()->start([link = link_] {
    QList<MacAppItem> apps = FileHelper::listInstalledApplications();
    link->deliver([apps = std::move(apps)](ZelvoStore& store) {
      store.publishInstalledApps(apps);
      store.publishIsLoadingApps(false);
    });
  });
}

}  // namespace zelvo

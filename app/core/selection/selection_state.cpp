// The send selection: files, folders and packed application folders read on
// the Compute lane, texts, drops, removal and clearing (which delete the
// archives the selection owns), and the list of installed applications.
#include "selection/selection_state.hpp"

#include "files/file_helper.h"
#include "selection/selection_items.hpp"

#include <QFile>

#include <memory>

namespace zelvo {

namespace {

using Lane = WorkLanes::Lane;

void deleteTemporaryCopiesOf(const QList<SelectedSendItem>& items) {
  for (const auto& item : items) {
    if (item.isTemporaryCopy && item.filePath) QFile::remove(*item.filePath);
  }
}

// Items read off the GUI thread. Archives packed for them belong to no one
// until the selection takes them: when the part is gone before that (its
// result is dropped), they are deleted with the result.
struct ReadItems {
  QList<SelectedSendItem> items;
  bool taken = false;
  ReadItems() = default;
  ReadItems(const ReadItems&) = delete;
  ReadItems& operator=(const ReadItems&) = delete;
  ~ReadItems() {
    if (!taken) deleteTemporaryCopiesOf(items);
  }
};

}  // namespace

SelectionState::SelectionState(StoreContext& context, QObject* parent)
    : QObject(parent),
      context_(context),
      selectedItems_(new SelectedItemsModel(this)),
      installedApps_(new InstalledAppsModel(this)) {}

void SelectionState::addUrlsToSelection(const QList<QUrl>& urls) {
  const QList<QUrl> files = transfer::localFileUrls(urls);
  if (files.isEmpty()) return;
  // Walking folders and packing application folders can take long.
  context_.lanes().run(
      Lane::Compute, this,
      [files] {
        auto read = std::make_shared<ReadItems>();
        read->items = FileHelper::buildSendItems(files);
        return read;
      },
      [this](const std::shared_ptr<ReadItems>& read) {
        read->taken = true;
        if (read->items.isEmpty()) return;
        selectedItems_->append(read->items);
        emit itemsChanged();
      });
}

void SelectionState::receiveDroppedUrls(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return;
  emit dropArrived();
  addUrlsToSelection(urls);
}

bool SelectionState::handleDrop(const QList<QUrl>& urls, const QStringList& texts) {
  const QList<QUrl> files = transfer::localFileUrls(urls);
  // Entries that are neither files nor texts (web links, other data) are not
  // taken; a drop of nothing else is refused.
  if (files.isEmpty() && texts.isEmpty()) return false;
  emit dropArrived();
  // The drop's files are read together and arrive as one change.
  addUrlsToSelection(files);
  QList<SelectedSendItem> added;
  for (const auto& text : texts) {
    if (auto item = transfer::textItem(text)) added.append(std::move(*item));
  }
  if (!added.isEmpty()) {
    selectedItems_->append(added);
    emit itemsChanged();
  }
  return true;
}

bool SelectionState::handleDroppedData(const QList<QUrl>& urls, const QString& text) {
  const QList<QUrl> files = transfer::localFileUrls(urls);
  // A file manager puts the files' paths into the text as well: with files
  // the text is not a second item.
  if (!files.isEmpty()) return handleDrop(files, QStringList());
  if (transfer::trimmedText(text).isEmpty()) return false;
  return handleDrop(QList<QUrl>(), QStringList{text});
}

void SelectionState::addTextToSelection(const QString& text) {
  auto item = transfer::textItem(text);
  if (!item) return;
  selectedItems_->append({std::move(*item)});
  emit itemsChanged();
}

void SelectionState::removeSelectedItem(const QString& id) {
  deleteTemporaryCopiesOf(selectedItems_->removeItem(id));
  emit itemsChanged();
}

void SelectionState::clearSelection() {
  deleteTemporaryCopiesOf(selectedItems_->clear());
  emit itemsChanged();
}

void SelectionState::loadInstalledApps() {
  if (isLoadingApps_) return;
  setLoadingApps(true);
  context_.lanes().run(
      Lane::Compute, this, [] { return FileHelper::listInstalledApplications(); },
      [this](const QList<MacAppItem>& apps) {
        setInstalledApps(apps);
        setLoadingApps(false);
      });
}

void SelectionState::setItems(const QList<SelectedSendItem>& items) {
  if (items == selectedItems_->records()) return;
  selectedItems_->setItems(items);
}

void SelectionState::setInstalledApps(const QList<MacAppItem>& apps) {
  if (apps == installedApps_->records()) return;
  installedApps_->setApps(apps);
}

void SelectionState::deleteTemporaryCopies() { deleteTemporaryCopiesOf(selectedItems_->records()); }

void SelectionState::setLoadingApps(bool loading) {
  if (loading == isLoadingApps_) return;
  isLoadingApps_ = loading;
  emit isLoadingAppsChanged();
}

}  // namespace zelvo

/*
 * Holds the list models behind the app's lists: devices, items to send, installed apps with a
 * search filter, incoming offers, receive history and languages. Each model keeps a flat list of
 * records; data() finds the record for an index and picks one value by role, and roleNames() gives
 * those roles the names views bind to. Setters pass the new list to shared row helpers, mostly
 * with a key that tells which row is which and a function listing the roles that differ between
 * two versions of a record. A value computed from several fields must therefore be kept in step in
 * both data() and that function.
 */
#include "model/list_models.hpp"

#include "texts/localization.h"
#include "model/view_rules.hpp"

#include <QUrl>

namespace zelvo {

namespace {

// The record behind an index, or null when the index is invalid, has a parent, is not in column 0
// or lies past the end; data() turns null into an empty QVariant. The pointer points into the list
// itself, so it must not be kept across a change of the rows.
template <typename Record>
const Record* recordAt(const QList<Record>& rows, const QModelIndex& index) {
  if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() < 0 ||
      index.row() >= rows.size()) {
    return nullptr;
  }
  return &rows[index.row()];
}

// Rows have no children, so a valid parent gives 0. Without this a tree-aware view would find the
// whole list again under each row.
int rowsOf(qsizetype size, const QModelIndex& parent) {
  return parent.isValid() ? 0 : int(size);
}

// Appends `role` when the two values differ.
template <typename T>
void differs(QList<int>& roles, const T& a, const T& b, int role) {
  if (!(a == b)) roles.append(role);
}

}  // namespace

// `before` is the row count noted ahead of a change, so this has to be called once the change is
// done. Swapping 3 rows for 3 others stays silent; going from 3 to 2 emits.
void RecordListModel::emitCountIfChanged(int before) {
  if (rowCount() != before) emit countChanged();
}

// ---------------------------------------------------------------------------
// DeviceListModel

int DeviceListModel::rowCount(const QModelIndex& parent) const {
  return rowsOf(rows_.size(), parent);
}

// Host, port and protocol mode describe the device's first channel only. HasChannelRole tells
// whether there is a channel at all, so read it before relying on those three.
QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
  const PeerDevice* device = recordAt(rows_, index);
  if (!device) return {};
  switch (role) {
    case FingerprintRole:
      return device->fingerprint;
    case Qt::DisplayRole:
    case AliasRole:
      return device->alias;
    case DeviceModelRole:
      return device->deviceModelText();
    case DeviceTypeRole:
      return device->deviceTypeText();
    case VisualIdRole:
      return device->visualId();
    case HostRole:
      return device->firstChannel().host;
    case PortRole:
      return device->firstChannel().port;
    case ProtocolModeRole:
      return QVariant::fromValue(device->firstChannel().protocolMode);
    case HasChannelRole:
      return device->hasChannel();
    case DownloadRole:
      return device->download;
    case VerifiedRole:
      return device->verified;
    // Favourites are not part of the device record: the test is asked on each read, and without
    // one no device is a favourite. A changed answer reaches the views only through
    // refreshFavorites().
    case FavoriteRole:
      return isFavorite_ ? isFavorite_(device->fingerprint) : false;
    case DeviceRole:
      return QVariant::fromValue(*device);
    default:
      return {};
  }
}

// This replaces the base class's role names rather than adding to them. Qt::DisplayRole has no
// name here, though data() answers it with the alias.
QHash<int, QByteArray> DeviceListModel::roleNames() const {
  return {{FingerprintRole, "fingerprint"}, {AliasRole, "alias"},
          {DeviceModelRole, "deviceModel"}, {DeviceTypeRole, "deviceType"},
          {VisualIdRole, "visualId"},       {HostRole, "host"},
          {PortRole, "port"},               {ProtocolModeRole, "protocolMode"},
          {HasChannelRole, "hasChannel"},   {DownloadRole, "download"},
          {VerifiedRole, "verified"},       {FavoriteRole, "favorite"},
          {DeviceRole, "device"}};
}

namespace {

// Compares what data() hands out, including computed values such as the visual id. FavoriteRole is
// missing because its value comes from the favourite test and cannot be seen by comparing two
// records.
QList<int> deviceRolesChanged(const PeerDevice& a, const PeerDevice& b) {
  QList<int> roles;
  differs(roles, a.alias, b.alias, DeviceListModel::AliasRole);
  differs(roles, a.deviceModel, b.deviceModel, DeviceListModel::DeviceModelRole);
  differs(roles, a.deviceType, b.deviceType, DeviceListModel::DeviceTypeRole);
  differs(roles, a.visualId(), b.visualId(), DeviceListModel::VisualIdRole);
  const DeviceChannelInfo first = a.firstChannel();
  const DeviceChannelInfo second = b.firstChannel();
  differs(roles, first.host, second.host, DeviceListModel::HostRole);
  differs(roles, first.port, second.port, DeviceListModel::PortRole);
  differs(roles, first.protocolMode, second.protocolMode, DeviceListModel::ProtocolModeRole);
  differs(roles, a.hasChannel(), b.hasChannel(), DeviceListModel::HasChannelRole);
  differs(roles, a.download, b.download, DeviceListModel::DownloadRole);
  differs(roles, a.verified, b.verified, DeviceListModel::VerifiedRole);
  // DeviceRole carries the whole record, so any difference counts, even in a field that has no
  // role of its own.
  if (!(a == b)) roles.append(DeviceListModel::DeviceRole);
  return roles;
}

}  // namespace

void DeviceListModel::setDevices(const QList<PeerDevice>& devices) {
  // A new list may move any row, so the fingerprint index is only marked here and rebuilt by the
  // next rowOf().
  rowIndexStale_ = true;
  syncRows(
      rows_, devices, [](const PeerDevice& d) { return d.fingerprint; }, &deviceRolesChanged);
}

// Row of a fingerprint, or -1 when it is not listed. The first call after a change that made the
// index stale walks all rows once; later calls are a single hash lookup. If two rows share a
// fingerprint, the later one wins, since each insert overwrites the one before.
int DeviceListModel::rowOf(const QString& fingerprint) const {
  if (rowIndexStale_) {
    rowIndex_.clear();
    rowIndex_.reserve(rows_.size());
    for (qsizetype i = 0; i < rows_.size(); ++i) rowIndex_.insert(rows_[i].fingerprint, int(i));
    rowIndexStale_ = false;
  }
  return rowIndex_.value(fingerprint, -1);
}

void DeviceListModel::replaceDevice(int row, const PeerDevice& device) {
  if (row < 0 || row >= rows_.size()) return;
  // The row keeps its position, so the index stays right unless the fingerprint itself changes. An
  // update of alias or channel thus costs no rebuild.
  if (rows_[row].fingerprint != device.fingerprint) rowIndexStale_ = true;
  replaceRow(rows_, row, device, &deviceRolesChanged);
}

void DeviceListModel::appendDevices(const QList<PeerDevice>& devices) {
  // A current index is extended instead of rebuilt: with 3 rows present, two new devices get rows
  // 3 and 4. This must run before appendRows(), because it counts from the old size. A stale index
  // is left alone, as the next rowOf() rebuilds it from all rows anyway.
  if (!rowIndexStale_) {
    for (qsizetype i = 0; i < devices.size(); ++i) {
      rowIndex_.insert(devices[i].fingerprint, int(rows_.size() + i));
    }
  }
  appendRows(rows_, devices);
}

void DeviceListModel::setFavoriteTest(std::function<bool(const QString&)> isFavorite) {
  isFavorite_ = std::move(isFavorite);
  refreshFavorites();
}

void DeviceListModel::refreshFavorites() {
  // With no rows the last index would be index(-1), which is invalid, and dataChanged needs a
  // valid range.
  if (rows_.isEmpty()) return;
  emit dataChanged(index(0), index(int(rows_.size()) - 1), {FavoriteRole});
}

// ---------------------------------------------------------------------------
// SelectedItemsModel

int SelectedItemsModel::rowCount(const QModelIndex& parent) const {
  return rowsOf(rows_.size(), parent);
}

// Optional path and text read as empty strings when absent, so those roles alone cannot tell
// absent from empty.
QVariant SelectedItemsModel::data(const QModelIndex& index, int role) const {
  const SelectedSendItem* item = recordAt(rows_, index);
  if (!item) return {};
  switch (role) {
    case ItemIdRole:
      return item->id;
    case Qt::DisplayRole:
    case FileNameRole:
      return item->fileName;
    case SizeRole:
      return item->size;
    case SizeTextRole:
      return byteCountText(item->size);
    case FileTypeRole:
      return item->fileType;
    case MimeTypeRole:
      return item->mimeType;
    case FilePathRole:
      return item->filePath.value_or(QString());
    case TextContentRole:
      return item->textContent.value_or(QString());
    case IsTextRole:
      // A file path takes precedence: an item with both a path and text counts as a file, not as
      // text.
      return !item->filePath && item->textContent.has_value();
    case IsTemporaryCopyRole:
      return item->isTemporaryCopy;
    default:
      return {};
  }
}

QHash<int, QByteArray> SelectedItemsModel::roleNames() const {
  return {{ItemIdRole, "itemId"},       {FileNameRole, "fileName"},
          {SizeRole, "size"},           {SizeTextRole, "sizeText"},
          {FileTypeRole, "fileType"},   {MimeTypeRole, "mimeType"},
          {FilePathRole, "filePath"},   {TextContentRole, "textContent"},
          {IsTextRole, "isText"},       {IsTemporaryCopyRole, "isTemporaryCopy"}};
}

void SelectedItemsModel::append(const QList<SelectedSendItem>& items) {
  appendRows(rows_, items);
}

// Items are matched by id alone, so every row that carries this id meets the condition.
QList<SelectedSendItem> SelectedItemsModel::removeItem(const QString& id) {
  return removeRowsWhere(rows_, [&id](const SelectedSendItem& item) { return item.id == id; });
}

// Goes through the same removal as removeItem(), with a condition that each row meets, so the
// caller gets its result in the same form.
QList<SelectedSendItem> SelectedItemsModel::clear() {
  return removeRowsWhere(rows_, [](const SelectedSendItem&) { return true; });
}

void SelectedItemsModel::setItems(const QList<SelectedSendItem>& items) {
  syncRows(
      rows_, items, [](const SelectedSendItem& item) { return item.id; },
      [](const SelectedSendItem& a, const SelectedSendItem& b) {
        QList<int> roles;
        differs(roles, a.fileName, b.fileName, FileNameRole);
        // The size text is made from the size, so both roles change together.
        if (a.size != b.size) roles << SizeRole << SizeTextRole;
        differs(roles, a.fileType, b.fileType, FileTypeRole);
        differs(roles, a.mimeType, b.mimeType, MimeTypeRole);
        differs(roles, a.filePath, b.filePath, FilePathRole);
        differs(roles, a.textContent, b.textContent, TextContentRole);
        // IsTextRole depends only on whether path and text are present, not on what they say.
        // Editing the text leaves it out. It may be listed although its value stays the same, for
        // example when text is added to an item that has a path; the view then just reads false
        // again.
        if (a.filePath.has_value() != b.filePath.has_value() ||
            a.textContent.has_value() != b.textContent.has_value()) {
          roles << IsTextRole;
        }
        differs(roles, a.isTemporaryCopy, b.isTemporaryCopy, IsTemporaryCopyRole);
        return roles;
      });
}

// ---------------------------------------------------------------------------
// InstalledAppsModel and its filter

int InstalledAppsModel::rowCount(const QModelIndex& parent) const {
  return rowsOf(rows_.size(), parent);
}

QVariant InstalledAppsModel::data(const QModelIndex& index, int role) const {
  const MacAppItem* app = recordAt(rows_, index);
  if (!app) return {};
  switch (role) {
    case Qt::DisplayRole:
    case NameRole:
      return app->name;
    case BundleIdRole:
      return app->bundleId;
    case VersionRole:
      return app->version;
    case PathRole:
      return app->path;
    case DetailLineRole:
      return detailLine(*app);
    case IconNameRole:
      return app->iconName;
    case UrlRole:
      return QUrl::fromLocalFile(app->path);
    default:
      return {};
  }
}

QHash<int, QByteArray> InstalledAppsModel::roleNames() const {
  return {{NameRole, "name"},         {BundleIdRole, "bundleId"},
          {VersionRole, "version"},   {PathRole, "path"},
          {DetailLineRole, "detailLine"}, {IconNameRole, "iconName"},
          {UrlRole, "url"}};
}

// The path identifies an app, so an app found at another path is another row. That is why neither
// PathRole nor UrlRole, which is built from the path, is among the compared roles.
void InstalledAppsModel::setApps(const QList<MacAppItem>& apps) {
  syncRows(
      rows_, apps, [](const MacAppItem& app) { return app.path; },
      [](const MacAppItem& a, const MacAppItem& b) {
        QList<int> roles;
        differs(roles, a.name, b.name, NameRole);
        differs(roles, a.bundleId, b.bundleId, BundleIdRole);
        differs(roles, a.version, b.version, VersionRole);
        differs(roles, a.iconName, b.iconName, IconNameRole);
        // detailLine() joins the bundle id and the version, so a change of either one alters it.
        if (a.bundleId != b.bundleId || a.version != b.version) roles << DetailLineRole;
        return roles;
      });
}

// An app without a version shows its bundle id alone, with no dangling separator. With id
// "org.example.app" and version "2.1" the line is "org.example.app • v2.1".
QString InstalledAppsModel::detailLine(const MacAppItem& app) {
  if (app.version.isEmpty()) return app.bundleId;
  return app.bundleId + QStringLiteral(" \u2022 v") + app.version;
}

// Ignores case and surrounding blanks: " Calc " finds "Calculator". A query of blanks only matches
// every app. Name and bundle id are searched; version and path are not.
bool InstalledAppsModel::matches(const MacAppItem& app, const QString& query) {
  const QString needle = query.trimmed().toLower();
  if (needle.isEmpty()) return true;
  return app.name.toLower().contains(needle) || app.bundleId.toLower().contains(needle);
}

// The count follows the proxy's own signals, so it covers changes of the source list as well as of
// the query. A reset or layout change reports it even when the number of rows is the same.
InstalledAppsFilter::InstalledAppsFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  connect(this, &QAbstractItemModel::rowsInserted, this, &InstalledAppsFilter::countChanged);
  connect(this, &QAbstractItemModel::rowsRemoved, this, &InstalledAppsFilter::countChanged);
  connect(this, &QAbstractItemModel::modelReset, this, &InstalledAppsFilter::countChanged);
  connect(this, &QAbstractItemModel::layoutChanged, this, &InstalledAppsFilter::countChanged);
}

void InstalledAppsFilter::setApps(InstalledAppsModel* apps) {
  if (apps == apps_) return;
  // Set before setSourceModel(), since filterAcceptsRow() reads the records through this pointer
  // and would otherwise test the new model's rows against the old list.
  apps_ = apps;
  setSourceModel(apps);
  emit appsChanged();
}

void InstalledAppsFilter::setQuery(const QString& query) {
  if (query == query_) return;
  // Stored before the filter is invalidated, because the rows are tested against query_ from that
  // point on.
  query_ = query;
  invalidateRowsFilter();
  emit queryChanged();
}

// Reads the records directly instead of asking data() for each role. The parent is ignored because
// the source is a flat list. Without a source model, or for a row outside it, nothing is accepted.
bool InstalledAppsFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  if (!apps_ || sourceRow < 0 || sourceRow >= apps_->records().size()) return false;
  return InstalledAppsModel::matches(apps_->records().at(sourceRow), query_);
}

// ---------------------------------------------------------------------------
// IncomingOffersModel

int IncomingOffersModel::rowCount(const QModelIndex& parent) const {
  return rowsOf(rows_.size(), parent);
}

QVariant IncomingOffersModel::data(const QModelIndex& index, int role) const {
  const IncomingFileOffer* offer = recordAt(rows_, index);
  if (!offer) return {};
  switch (role) {
    case FileIdRole:
      return offer->fileId;
    case Qt::DisplayRole:
    case FileNameRole:
      return offer->fileName;
    case SizeRole:
      return offer->size;
    case SizeTextRole:
      return byteCountText(offer->size);
    case FileTypeRole:
      return offer->fileType;
    case Sha256Role:
      return offer->sha256.value_or(QString());
    case PreviewRole:
      return offer->preview.value_or(QString());
    case ModifiedRole:
      return offer->modified.value_or(QString());
    case SelectedRole:
      return offer->selected;
    default:
      return {};
  }
}

QHash<int, QByteArray> IncomingOffersModel::roleNames() const {
  return {{FileIdRole, "fileId"},     {FileNameRole, "fileName"}, {SizeRole, "size"},
          {SizeTextRole, "sizeText"}, {FileTypeRole, "fileType"}, {Sha256Role, "sha256"},
          {PreviewRole, "preview"},   {ModifiedRole, "modified"}, {SelectedRole, "selected"}};
}

void IncomingOffersModel::setOffers(const QList<IncomingFileOffer>& offers) {
  // A new request is a new list: its rows are not the old request's.
  resetRows(rows_, offers);
  // Counted afresh for the new list; from here on setSelected() only adjusts the number by one for
  // each row it flips.
  selectedCount_ = int(std::count_if(offers.begin(), offers.end(),
                                     [](const IncomingFileOffer& o) { return o.selected; }));
}

// Returns whether any row really changed: false for an unknown file id or a repeated request. The
// loop does not stop at the first match, so rows sharing an id are all set.
bool IncomingOffersModel::setSelected(const QString& fileId, bool selected) {
  bool changed = false;
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    IncomingFileOffer& offer = rows_[i];
    // Skipping rows already in the wanted state keeps the count right. With 3 selected,
    // deselecting one gives 2, and deselecting it again leaves 2.
    if (offer.fileId != fileId || offer.selected == selected) continue;
    offer.selected = selected;
    // Updated before dataChanged is emitted, so a slot that reads the count already sees the new
    // one.
    selectedCount_ += selected ? 1 : -1;
    const QModelIndex at = index(int(i));
    emit dataChanged(at, at, {SelectedRole});
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// HistoryListModel

int HistoryListModel::rowCount(const QModelIndex& parent) const {
  return rowsOf(rows_.size(), parent);
}

// Saved path and text each have a second role for presence, since an absent value and an empty one
// both read as an empty string.
QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
  const ReceiveHistoryEntry* entry = recordAt(rows_, index);
  if (!entry) return {};
  switch (role) {
    case EntryIdRole:
      return entry->id;
    case Qt::DisplayRole:
    case FileNameRole:
      return entry->fileName;
    case FileTypeRole:
      return entry->fileType;
    case SizeRole:
      return entry->size;
    case SizeTextRole:
      return byteCountText(entry->size);
    case SenderAliasRole:
      return entry->senderAlias;
    case TimestampMsRole:
      return entry->timestampMs;
    case SavedPathRole:
      return entry->savedPath.value_or(QString());
    case HasSavedPathRole:
      return entry->savedPath.has_value();
    case TextContentRole:
      return entry->textContent.value_or(QString());
    case HasTextContentRole:
      return entry->textContent.has_value();
    default:
      return {};
  }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const {
  return {{EntryIdRole, "entryId"},           {FileNameRole, "fileName"},
          {FileTypeRole, "fileType"},         {SizeRole, "size"},
          {SizeTextRole, "sizeText"},         {SenderAliasRole, "senderAlias"},
          {TimestampMsRole, "timestampMs"},   {SavedPathRole, "savedPath"},
          {HasSavedPathRole, "hasSavedPath"}, {TextContentRole, "textContent"},
          {HasTextContentRole, "hasTextContent"}};
}

void HistoryListModel::setEntries(const QList<ReceiveHistoryEntry>& entries) {
  syncRows(
      rows_, entries, [](const ReceiveHistoryEntry& e) { return e.id; },
      [](const ReceiveHistoryEntry& a, const ReceiveHistoryEntry& b) {
        QList<int> roles;
        differs(roles, a.fileName, b.fileName, FileNameRole);
        differs(roles, a.fileType, b.fileType, FileTypeRole);
        if (a.size != b.size) roles << SizeRole << SizeTextRole;
        differs(roles, a.senderAlias, b.senderAlias, SenderAliasRole);
        differs(roles, a.timestampMs, b.timestampMs, TimestampMsRole);
        // Each optional value feeds two roles. Both are listed on any difference, even when only
        // the path's text changed and HasSavedPathRole reads the same as before.
        if (a.savedPath != b.savedPath) roles << SavedPathRole << HasSavedPathRole;
        if (a.textContent != b.textContent) roles << TextContentRole << HasTextContentRole;
        return roles;
      });
}

// ---------------------------------------------------------------------------
// LanguageListModel

LanguageListModel::LanguageListModel(QObject* parent) : RecordListModel(parent) {
  // One empty label per language, in the order of allAppLanguages. The row number is therefore the
  // position in that array, and data() and setStrings() both rely on this. The labels stay empty
  // until setStrings() is called.
  for (qsizetype i = 0; i < qsizetype(allAppLanguages.size()); ++i) labels_.append(QString());
}

int LanguageListModel::rowCount(const QModelIndex& parent) const {
  return rowsOf(labels_.size(), parent);
}

QVariant LanguageListModel::data(const QModelIndex& index, int role) const {
  const QString* label = recordAt(labels_, index);
  if (!label) return {};
  switch (role) {
    case LanguageRole:
      // recordAt() has already checked the row against labels_, which is as long as
      // allAppLanguages, so at() stays in range.
      return QVariant::fromValue(allAppLanguages.at(std::size_t(index.row())));
    case Qt::DisplayRole:
    case LabelRole:
      return *label;
    default:
      return {};
  }
}

QHash<int, QByteArray> LanguageListModel::roleNames() const {
  return {{LanguageRole, "language"}, {LabelRole, "label"}};
}

// Rewrites the labels in place for another set of strings. No row is added, removed or moved, so
// the row for a language stays the same when the texts change.
void LanguageListModel::setStrings(const AppStrings& strings) {
  for (qsizetype i = 0; i < labels_.size(); ++i) {
    const QString label =
        Localization::languageSelectionLabel(allAppLanguages.at(std::size_t(i)), strings);
    // Languages whose label reads the same in the new strings are not announced, so views refresh
    // only the rows that differ.
    if (label == labels_[i]) continue;
    labels_[i] = label;
    const QModelIndex at = index(int(i));
    emit dataChanged(at, at, {LabelRole});
  }
}

}  // namespace zelvo

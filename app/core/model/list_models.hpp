#pragma once
// The store's lists as list models, changed row by row: a list that changes
// inserts, removes, moves or updates the rows that changed (dataChanged names
// the roles that changed), so a view rebuilds only what it shows and only
// what moved. The store owns every model; views read them and never write:
// changes go through the store's operations.

#include "texts/app_strings.h"
#include "model/models.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSortFilterProxyModel>

#include <algorithm>

#include <functional>

namespace zelvo {

// The lists name their base with its namespace: the QML type registration
// reads base classes by the name written here, and only the qualified name
// links a list's type to RecordListModel (and so to its `count`).
//
// What every list of the store shares: `count`, and the row-by-row
// synchronisation of a list of records identified by a key. The lists name it
// with its namespace (`public zelvo::RecordListModel`): the QML type
// descriptions take the base's name as written, and only the qualified name
// lets the views' lint see `count` on every list.
class RecordListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  using QAbstractListModel::QAbstractListModel;
  int count() const { return rowCount(); }

 signals:
  void countChanged();

 protected:
  // Makes `rows` equal to `next` with the fewest row operations it finds:
  // rows whose key is gone are removed, new keys inserted, rows out of place
  // moved, and rows whose record changed updated with the roles that differ.
  template <typename Record, typename KeyOf, typename RolesChanged>
  void syncRows(QList<Record>& rows, const QList<Record>& next, KeyOf keyOf,
                RolesChanged rolesChanged);
  template <typename Record>
  void appendRows(QList<Record>& rows, const QList<Record>& added);
  template <typename Record>
  void insertRowAt(QList<Record>& rows, int at, const Record& record);
  // Removes the rows `remove` picks, in runs; returns the removed records.
  template <typename Record, typename Pick>
  QList<Record> removeRowsWhere(QList<Record>& rows, Pick remove);
  // Replaces one row and tells the roles that changed.
  template <typename Record, typename RolesChanged>
  void replaceRow(QList<Record>& rows, int row, const Record& next, RolesChanged rolesChanged);
  template <typename Record>
  void resetRows(QList<Record>& rows, const QList<Record>& next);

 private:
  void emitCountIfChanged(int before);
};

// ---------------------------------------------------------------------------
// Nearby devices (the engine's device list without this device).

class DeviceListModel : public zelvo::RecordListModel {
  Q_OBJECT

 public:
  enum Role {
    FingerprintRole = Qt::UserRole + 1,
    AliasRole,
    DeviceModelRole,  // "" when none
    DeviceTypeRole,   // "" when none
    VisualIdRole,
    HostRole,  // of the first channel; "" without one
    PortRole,
    ProtocolModeRole,  // zelvo::model::ProtocolMode
    HasChannelRole,
    DownloadRole,
    VerifiedRole,
    FavoriteRole,
    DeviceRole,  // the whole zelvo::PeerDevice, for the operations that take one
  };
  Q_ENUM(Role)

  using RecordListModel::RecordListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<PeerDevice>& records() const { return rows_; }
  void setDevices(const QList<PeerDevice>& devices);
  // The favourite flag of each row follows this test.
  void setFavoriteTest(std::function<bool(const QString& fingerprint)> isFavorite);
  // Re-reads the favourite flag of every row (after the favourites changed).
  void refreshFavorites();
  // The row of the device with this fingerprint; -1 when there is none.
  int rowOf(const QString& fingerprint) const;
  // Replaces one row and tells the roles that changed.
  void replaceDevice(int row, const PeerDevice& device);
  // Adds devices after the last row, as one insertion.
  void appendDevices(const QList<PeerDevice>& devices);

 private:
  QList<PeerDevice> rows_;
  std::function<bool(const QString&)> isFavorite_;
  // Rows by fingerprint, for the one-device changes of a crowd's reports;
  // rebuilt after a whole list was set.
  mutable QHash<QString, int> rowIndex_;
  mutable bool rowIndexStale_ = true;
};

// ---------------------------------------------------------------------------
// The send selection.

class SelectedItemsModel : public zelvo::RecordListModel {
  Q_OBJECT

 public:
  enum Role {
    ItemIdRole = Qt::UserRole + 1,
    FileNameRole,
    SizeRole,
    SizeTextRole,
    FileTypeRole,
    MimeTypeRole,
    FilePathRole,  // "" for a text
    TextContentRole,  // "" for a file
    IsTextRole,  // the item carries a text, not a file
    IsTemporaryCopyRole,
  };
  Q_ENUM(Role)

  using RecordListModel::RecordListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<SelectedSendItem>& records() const { return rows_; }
  void append(const QList<SelectedSendItem>& items);
  // The removed items.
  QList<SelectedSendItem> removeItem(const QString& id);
  QList<SelectedSendItem> clear();
  void setItems(const QList<SelectedSendItem>& items);

 private:
  QList<SelectedSendItem> rows_;
};

// ---------------------------------------------------------------------------
// Installed applications, and the picker's filter over them.

class InstalledAppsModel : public zelvo::RecordListModel {
  Q_OBJECT

 public:
  enum Role {
    NameRole = Qt::UserRole + 1,
    BundleIdRole,
    VersionRole,
    PathRole,
    DetailLineRole,  // "bundle.id • v1.2", or the id alone
    IconNameRole,    // an icon theme name or an absolute path; "" for none
    UrlRole,         // the file URL of `path`, as addUrlsToSelection takes it
  };
  Q_ENUM(Role)

  using RecordListModel::RecordListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<MacAppItem>& records() const { return rows_; }
  void setApps(const QList<MacAppItem>& apps);

  // "bundle.id • v1.2", or the bundle id alone when there is no version.
  static QString detailLine(const MacAppItem& app);
  // Whether the application's lower-cased name, or else bundle id, contains
  // the trimmed, lower-cased query; every application for a blank query.
  static bool matches(const MacAppItem& app, const QString& query);

 private:
  QList<MacAppItem> rows_;
};

// The installed applications that match `query` (InstalledAppsModel::matches),
// in the list's order. Views own one over the store's list.
class InstalledAppsFilter : public QSortFilterProxyModel {
  Q_OBJECT
  Q_PROPERTY(zelvo::InstalledAppsModel* apps READ apps WRITE setApps NOTIFY appsChanged)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  explicit InstalledAppsFilter(QObject* parent = nullptr);

  InstalledAppsModel* apps() const { return apps_; }
  void setApps(InstalledAppsModel* apps);
  const QString& query() const { return query_; }
  void setQuery(const QString& query);
  int count() const { return rowCount(); }

 signals:
  void appsChanged();
  void queryChanged();
  void countChanged();

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  InstalledAppsModel* apps_ = nullptr;
  QString query_;
};

// ---------------------------------------------------------------------------
// The files a sender offers.

class IncomingOffersModel : public zelvo::RecordListModel {
  Q_OBJECT

 public:
  enum Role {
    FileIdRole = Qt::UserRole + 1,
    FileNameRole,
    SizeRole,
    SizeTextRole,
    FileTypeRole,
    Sha256Role,    // "" when none
    PreviewRole,   // "" when none
    ModifiedRole,  // "" when none
    SelectedRole,
  };
  Q_ENUM(Role)

  using RecordListModel::RecordListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<IncomingFileOffer>& records() const { return rows_; }
  void setOffers(const QList<IncomingFileOffer>& offers);
  // Whether a row changed.
  bool setSelected(const QString& fileId, bool selected);
  int selectedCount() const { return selectedCount_; }

 private:
  QList<IncomingFileOffer> rows_;
  int selectedCount_ = 0;
};

// ---------------------------------------------------------------------------
// The receive history, newest first.

class HistoryListModel : public zelvo::RecordListModel {
  Q_OBJECT

 public:
  enum Role {
    EntryIdRole = Qt::UserRole + 1,
    FileNameRole,
    FileTypeRole,
    SizeRole,
    SizeTextRole,
    SenderAliasRole,
    TimestampMsRole,
    SavedPathRole,    // "" for a text
    HasSavedPathRole,
    TextContentRole,  // "" for a file
    HasTextContentRole,
  };
  Q_ENUM(Role)

  using RecordListModel::RecordListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<ReceiveHistoryEntry>& records() const { return rows_; }
  void setEntries(const QList<ReceiveHistoryEntry>& entries);

 private:
  QList<ReceiveHistoryEntry> rows_;
};

// ---------------------------------------------------------------------------
// The interface languages the Settings page offers, `system` first, each with
// its label in the current texts.

class LanguageListModel : public zelvo::RecordListModel {
  Q_OBJECT

 public:
  enum Role {
    LanguageRole = Qt::UserRole + 1,  // zelvo::model::AppLanguage
    LabelRole,
  };
  Q_ENUM(Role)

  explicit LanguageListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void setStrings(const AppStrings& strings);

 private:
  QStringList labels_;
};

// ---------------------------------------------------------------------------
// Template members.

template <typename Record, typename KeyOf, typename RolesChanged>
void RecordListModel::syncRows(QList<Record>& rows, const QList<Record>& next, KeyOf keyOf,
                               RolesChanged rolesChanged) {
  const int before = int(rows.size());
  // Keys of `next` with their multiplicity: an old row stays while one of its
  // key is still wanted.
  QHash<QString, int> wanted;
  for (const auto& record : next) ++wanted[keyOf(record)];
  QList<bool> keep(rows.size());
  for (qsizetype i = 0; i < rows.size(); ++i) {
    auto it = wanted.find(keyOf(rows[i]));
    keep[i] = it != wanted.end() && it.value() > 0;
    if (keep[i]) --it.value();
  }
  for (qsizetype end = rows.size(); end > 0;) {
    if (keep[end - 1]) {
      --end;
      continue;
    }
    qsizetype first = end - 1;
    while (first > 0 && !keep[first - 1]) --first;
    beginRemoveRows({}, int(first), int(end - 1));
    rows.remove(first, end - first);
    endRemoveRows();
    end = first;
  }

  // Keys of the rows not yet matched: a key of `next` outside them is new,
  // and new rows that follow each other go in as one insertion (a crowd of
  // devices arrives as runs, not as thousands of single rows).
  QHash<QString, int> unmatched;
  for (const auto& record : rows) ++unmatched[keyOf(record)];
  const auto isNew = [&](const Record& record) { return unmatched.value(keyOf(record)) == 0; };
  for (qsizetype i = 0; i < next.size(); ++i) {
    const QString key = keyOf(next[i]);
    if (i < rows.size() && keyOf(rows[i]) == key) {
      --unmatched[key];
      replaceRow(rows, int(i), next[i], rolesChanged);
      continue;
    }
    if (isNew(next[i])) {
      qsizetype end = i + 1;
      while (end < next.size() && isNew(next[end])) ++end;
      beginInsertRows({}, int(i), int(end - 1));
      rows.insert(i, end - i, Record{});
      std::copy(next.begin() + i, next.begin() + end, rows.begin() + i);
      endInsertRows();
      i = end - 1;
      continue;
    }
    --unmatched[key];
    qsizetype found = -1;
    for (qsizetype j = i + 1; j < rows.size(); ++j) {
      if (keyOf(rows[j]) == key) {
        found = j;
        break;
      }
    }
    if (found < 0) {
      // Not reached while keys agree with themselves; kept as an insertion.
      beginInsertRows({}, int(i), int(i));
      rows.insert(i, next[i]);
      endInsertRows();
      continue;
    }
    beginMoveRows({}, int(found), int(found), {}, int(i));
    rows.move(found, i);
    endMoveRows();
    replaceRow(rows, int(i), next[i], rolesChanged);
  }
  // Every row left matched a wanted key, so nothing is left over; should a
  // key function ever disagree with itself, the list is set whole.
  if (rows.size() != next.size()) {
    beginResetModel();
    rows = next;
    endResetModel();
  }
  emitCountIfChanged(before);
}

template <typename Record>
void RecordListModel::appendRows(QList<Record>& rows, const QList<Record>& added) {
  if (added.isEmpty()) return;
  const int before = int(rows.size());
  beginInsertRows({}, before, before + int(added.size()) - 1);
  rows.append(added);
  endInsertRows();
  emitCountIfChanged(before);
}

template <typename Record>
void RecordListModel::insertRowAt(QList<Record>& rows, int at, const Record& record) {
  const int before = int(rows.size());
  beginInsertRows({}, at, at);
  rows.insert(at, record);
  endInsertRows();
  emitCountIfChanged(before);
}

template <typename Record, typename Pick>
QList<Record> RecordListModel::removeRowsWhere(QList<Record>& rows, Pick remove) {
  const int before = int(rows.size());
  QList<Record> removed;
  for (qsizetype end = rows.size(); end > 0;) {
    if (!remove(rows[end - 1])) {
      --end;
      continue;
    }
    qsizetype first = end - 1;
    while (first > 0 && remove(rows[first - 1])) --first;
    beginRemoveRows({}, int(first), int(end - 1));
    removed = rows.mid(first, end - first) + removed;
    rows.remove(first, end - first);
    endRemoveRows();
    end = first;
  }
  emitCountIfChanged(before);
  return removed;
}

template <typename Record, typename RolesChanged>
void RecordListModel::replaceRow(QList<Record>& rows, int row, const Record& next,
                                 RolesChanged rolesChanged) {
  // Most rows of a new reading are unchanged: nothing to work out for them.
  if (rows[row] == next) return;
  // Fields that no role shows are kept too: the store reads the records back.
  const QList<int> roles = rolesChanged(rows[row], next);
  rows[row] = next;
  if (roles.isEmpty()) return;
  const QModelIndex at = index(row);
  emit dataChanged(at, at, roles);
}

template <typename Record>
void RecordListModel::resetRows(QList<Record>& rows, const QList<Record>& next) {
  const int before = int(rows.size());
  beginResetModel();
  rows = next;
  endResetModel();
  emitCountIfChanged(before);
}

}  // namespace zelvo

#include "leading_rows.hpp"

namespace zelvo::ui {

LeadingRows::LeadingRows(QObject* parent) : QSortFilterProxyModel(parent) {
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(this, signal, this, [this] { emit countChanged(); });
  }
  connect(this, &QAbstractItemModel::modelReset, this, [this] { emit countChanged(); });
}

void LeadingRows::setLimit(int limit) {
  if (limit == limit_) return;
  limit_ = limit;
  emit limitChanged();
  refilter();
}

bool LeadingRows::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  return sourceRow < limit_;
}

void LeadingRows::setSourceModel(QAbstractItemModel* source) {
  for (const auto& connection : watching_) disconnect(connection);
  watching_.clear();
  QSortFilterProxyModel::setSourceModel(source);
  if (!source) return;
  // A row's place decides whether it is shown, and a change before it moves
  // it: the proxy's own bookkeeping of the change runs first (it connected
  // itself to the source above), then the rows are weighed again.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    watching_.append(connect(source, signal, this, &LeadingRows::refilter));
  }
  watching_.append(connect(source, &QAbstractItemModel::rowsMoved, this, &LeadingRows::refilter));
  refilter();
}

void LeadingRows::refilter() { invalidateRowsFilter(); }

}  // namespace zelvo::ui

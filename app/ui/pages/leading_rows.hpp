#pragma once

#include <QtQml/qqmlregistration.h>
#include <QSortFilterProxyModel>

namespace zelvo::ui {

// The first `limit` rows of a list model, kept so as rows come and go (a row
// removed from the front lets the next one in). The Send page shows the chips
// of the first twelve selected items through it, whatever the selection's
// size.
class LeadingRows : public QSortFilterProxyModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  explicit LeadingRows(QObject* parent = nullptr);

  int limit() const { return limit_; }
  void setLimit(int limit);
  int count() const { return rowCount(); }
  void setSourceModel(QAbstractItemModel* source) override;

 signals:
  void limitChanged();
  void countChanged();

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  void refilter();

  int limit_ = 0;
  QList<QMetaObject::Connection> watching_;
};

}  // namespace zelvo::ui

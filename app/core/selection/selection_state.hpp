#pragma once
// `store.selection`: what is about to be sent, and the installed applications
// to pick from. The part owns the selection: it reads picked and dropped files
// (walking folders, packing application folders) and the installed
// applications on the Compute lane, and changes its list on the GUI thread,
// one change per operation, however many files it brings.

#include "model/list_models.hpp"
#include "model/models.h"
#include "store/store_context.hpp"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace zelvo {

class SelectionState : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::SelectedItemsModel* selectedItems READ selectedItems CONSTANT)
  Q_PROPERTY(zelvo::InstalledAppsModel* installedApps READ installedApps CONSTANT)
  Q_PROPERTY(bool isLoadingApps READ isLoadingApps NOTIFY isLoadingAppsChanged)

 public:
  SelectionState(StoreContext& context, QObject* parent);

  SelectedItemsModel* selectedItems() const { return selectedItems_; }
  InstalledAppsModel* installedApps() const { return installedApps_; }
  bool isLoadingApps() const { return isLoadingApps_; }
  const QList<SelectedSendItem>& items() const { return selectedItems_->records(); }

  // File URLs picked in a dialog (an application folder packs as one item);
  // the items arrive when they are read, all in one change.
  Q_INVOKABLE void addUrlsToSelection(const QList<QUrl>& urls);
  // Files from outside the Send page: shows the Send page and closes the
  // window's own sheet, then adds them.
  Q_INVOKABLE void receiveDroppedUrls(const QList<QUrl>& urls);
  // A drop on the window: file URLs, or texts. Whether it was taken.
  Q_INVOKABLE bool handleDrop(const QList<QUrl>& urls, const QStringList& texts);
  // What one drag carries, as the desktop hands it over: its URLs and its
  // plain text ("" for none). Its files are taken when it carries any;
  // otherwise its text, so a link dragged from a browser (a web address and
  // its text) arrives as a text. Whether something was taken.
  Q_INVOKABLE bool handleDroppedData(const QList<QUrl>& urls, const QString& text);
  Q_INVOKABLE void addTextToSelection(const QString& text);
  Q_INVOKABLE void removeSelectedItem(const QString& id);
  Q_INVOKABLE void clearSelection();
  Q_INVOKABLE void loadInstalledApps();

  // ---- for the store
  // Replaces the list as it stands, without telling itemsChanged (a state
  // the views only show: tests and the view harness).
  void setItems(const QList<SelectedSendItem>& items);
  void setInstalledApps(const QList<MacAppItem>& apps);
  // Deletes the archives packed for items still selected (at shutdown).
  void deleteTemporaryCopies();
  // Shows the applications as loading, or not (the view harness).
  void setLoadingApps(bool loading);

 signals:
  void isLoadingAppsChanged();
  // Once after every change of the selection (a drop of many files is one).
  void itemsChanged();
  // Files or texts came from outside: the window shows the Send page and
  // closes its own sheet.
  void dropArrived();

 private:
  StoreContext& context_;
  SelectedItemsModel* selectedItems_;
  InstalledAppsModel* installedApps_;
  bool isLoadingApps_ = false;
};

}  // namespace zelvo

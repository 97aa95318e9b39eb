#pragma once
// The parts of the store, one per area of its state: what each area publishes
// (typed properties and list models) and the operations the views call on it.
// A part holds its area's published state; the operations are the store's
// (ZelvoStore), which coordinates the areas and the engine, so a part's
// invokables hand their call to the store. Views reach a part as
// `store.<part>` (see zelvo_store.hpp for the names).
//
// Text values that may be absent are "" when absent; where the difference
// matters a `has…` property says so.

#include "app_strings.h"
#include "network/network_state.hpp"
#include "history/history_state.hpp"
#include "list_models.hpp"
#include "models.h"
#include "peers/peers_state.hpp"
#include "settings/settings_state.hpp"
#include "transfer_objects.hpp"
#include "window/window_state.hpp"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zelvo {

class ZelvoStore;
class Receiving;

// `store.selection`: what is about to be sent, and the installed
// applications to pick from.
class SelectionState : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::SelectedItemsModel* selectedItems READ selectedItems CONSTANT)
  Q_PROPERTY(zelvo::InstalledAppsModel* installedApps READ installedApps CONSTANT)
  Q_PROPERTY(bool isLoadingApps READ isLoadingApps NOTIFY isLoadingAppsChanged)

 public:
  explicit SelectionState(ZelvoStore& store);

  SelectedItemsModel* selectedItems() const { return selectedItems_; }
  InstalledAppsModel* installedApps() const { return installedApps_; }
  bool isLoadingApps() const { return isLoadingApps_; }

  // File URLs picked in a dialog (an application folder packs as one item);
  // the items arrive when they are read.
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
  void setLoadingApps(bool loading);

 signals:
  void isLoadingAppsChanged();

 private:
  ZelvoStore& store_;
  SelectedItemsModel* selectedItems_;
  InstalledAppsModel* installedApps_;
  bool isLoadingApps_ = false;
};

// `store.transfers`: the incoming request and the transfer in progress.
class TransfersState : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::ActiveTransfer* activeTransfer READ activeTransfer CONSTANT)
  Q_PROPERTY(zelvo::IncomingRequest* incomingRequest READ incomingRequest CONSTANT)

 public:
  explicit TransfersState(ZelvoStore& store);

  ActiveTransfer* activeTransfer() const { return activeTransfer_; }
  IncomingRequest* incomingRequest() const { return incomingRequest_; }

  // Accepts the ticked offers (declines when none is ticked) or declines.
  Q_INVOKABLE void respondToIncomingRequest(bool accept);
  // Ticks or unticks one offer: the only way an offer's `selected` changes.
  Q_INVOKABLE void setIncomingFileSelected(const QString& fileId, bool selected);
  // Sends the selection to the device, without a PIN or with one (the PIN
  // prompt's text, exactly as typed).
  Q_INVOKABLE void sendToDevice(const zelvo::PeerDevice& device);
  Q_INVOKABLE void sendToDevice(const zelvo::PeerDevice& device, const QString& pin);
  Q_INVOKABLE void cancelActiveTransfer();
  // Closes an ended transfer (its sheet's Done).
  Q_INVOKABLE void dismissActiveTransfer();

  // The receive half's operations.
  void setReceiving(Receiving* receiving) { receiving_ = receiving; }

 private:
  ZelvoStore& store_;
  ActiveTransfer* activeTransfer_;
  IncomingRequest* incomingRequest_;
  Receiving* receiving_ = nullptr;
};

}  // namespace zelvo

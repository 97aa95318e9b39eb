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

#include "texts/app_strings.h"
#include "network/network_state.hpp"
#include "history/history_state.hpp"
#include "model/list_models.hpp"
#include "model/models.h"
#include "peers/peers_state.hpp"
#include "settings/settings_state.hpp"
#include "selection/selection_state.hpp"
#include "transfers/transfer_objects.hpp"
#include "window/window_state.hpp"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zelvo {

class Sender;
class ZelvoStore;
class Receiving;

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
  // ---- for the store
  // The send half: sending, and the cancel of a send.
  void setSender(Sender* sender) { sender_ = sender; }

 private:
  ZelvoStore& store_;
  Sender* sender_ = nullptr;
  ActiveTransfer* activeTransfer_;
  IncomingRequest* incomingRequest_;
  Receiving* receiving_ = nullptr;
};

}  // namespace zelvo

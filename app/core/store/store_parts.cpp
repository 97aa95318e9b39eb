/*
 * Passes the views' transfer operations on to the receive part or the send part. Both are handed
 * over by the store after this object is built, so no operation may be called before setReceiving
 * and setSender have run.
 */
#include "store/store_parts.hpp"

#include "files/file_helper.h"
#include "texts/localization.h"
#include "receiving/receiving.hpp"
#include "selection/selection_items.hpp"
#include "sending/sender.hpp"
#include "model/view_rules.hpp"
#include "store/zelvo_store.hpp"

#include <QCoreApplication>

namespace zelvo {

// ---------------------------------------------------------------------------
// TransfersState

TransfersState::TransfersState(ZelvoStore& store)
    : QObject(&store),
      store_(store),
      activeTransfer_(new ActiveTransfer(this)),
      incomingRequest_(new IncomingRequest(this)) {}

void TransfersState::respondToIncomingRequest(bool accept) {
  receiving_->respondToIncomingRequest(accept);
}
void TransfersState::setIncomingFileSelected(const QString& fileId, bool selected) {
  receiving_->setIncomingFileSelected(fileId, selected);
}
void TransfersState::sendToDevice(const PeerDevice& device) {
  // No value means no PIN at all; the overload below passes even an empty PIN on as given.
  sender_->sendToDevice(device, std::nullopt);
}
void TransfersState::sendToDevice(const PeerDevice& device, const QString& pin) {
  sender_->sendToDevice(device, pin);
}
void TransfersState::cancelActiveTransfer() {
  // The transfer shown decides the route: a receive is cancelled through the store, anything else
  // through the sender.
  if (activeTransfer_->isReceiving()) {
    store_.cancelActiveTransfer();
  } else {
    sender_->cancelActiveTransfer();
  }
}
void TransfersState::dismissActiveTransfer() { sender_->dismissActiveTransfer(); }

}  // namespace zelvo

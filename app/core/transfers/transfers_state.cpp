/*
 * Passes the user's answers, sends and cancels on to the receiving and sending parts, and owns the
 * two objects that show the request and the transfer. Both parts are called without a null check,
 * so they must be set before any operation runs.
 */
#include "transfers/transfers_state.hpp"

#include "receiving/receiving.hpp"
#include "sending/sender.hpp"

namespace zelvo {

TransfersState::TransfersState(QObject* parent)
    : QObject(parent),
      activeTransfer_(new ActiveTransfer(this)),
      incomingRequest_(new IncomingRequest(this)) {}

void TransfersState::respondToIncomingRequest(bool accept) {
  receiving_->respondToIncomingRequest(accept);
}

void TransfersState::setIncomingFileSelected(const QString& fileId, bool selected) {
  receiving_->setIncomingFileSelected(fileId, selected);
}

void TransfersState::sendToDevice(const PeerDevice& device) {
  sender_->sendToDevice(device, std::nullopt);
}

void TransfersState::sendToDevice(const PeerDevice& device, const QString& pin) {
  sender_->sendToDevice(device, pin);
}

void TransfersState::cancelActiveTransfer() {
  // The direction is meaningful only while a transfer is shown.
  if (!activeTransfer_->active()) return;
  if (activeTransfer_->isReceiving()) {
    receiving_->cancelActiveTransfer();
  } else {
    sender_->cancelActiveTransfer();
  }
}

void TransfersState::dismissActiveTransfer() { sender_->dismissActiveTransfer(); }

}  // namespace zelvo

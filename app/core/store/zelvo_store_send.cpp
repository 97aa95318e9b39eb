// Sending is the sender's (sending/sender.hpp); the store keeps its C++ entry
// points and the cancel of a receive.
#include "store/zelvo_store.hpp"

#include "bridge/zelvo_bridge.hpp"

#include <QDateTime>

namespace zelvo {

void ZelvoStore::sendToDevice(const PeerDevice& peer, const std::optional<QString>& pin) {
  sender_->sendToDevice(peer, pin);
}

void ZelvoStore::cancelActiveTransfer() {
  ActiveTransfer& transfer = *transfers_->activeTransfer();
  if (!transfer.active()) return;
  if (!transfer.isReceiving()) {
    sender_->cancelActiveTransfer();
    return;
  }
  if (serverHandle() > 0) ZelvoBridge::cancelServerSession(serverHandle(), transfer.sessionId());
  transfer.change([](ActiveTransferState& header) {
    header.status = SessionStatus::cancelled;
    header.endTimeMs = QDateTime::currentMSecsSinceEpoch();
  });
}

void ZelvoStore::dismissActiveTransfer() { sender_->dismissActiveTransfer(); }

}  // namespace zelvo

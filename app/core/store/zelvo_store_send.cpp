// Sending is the sender's (sending/sender.hpp); the store keeps its C++ entry
// points.
#include "store/zelvo_store.hpp"

namespace zelvo {

void ZelvoStore::sendToDevice(const PeerDevice& peer, const std::optional<QString>& pin) {
  sender_->sendToDevice(peer, pin);
}

void ZelvoStore::cancelActiveTransfer() { transfers_->cancelActiveTransfer(); }

void ZelvoStore::dismissActiveTransfer() { sender_->dismissActiveTransfer(); }

}  // namespace zelvo

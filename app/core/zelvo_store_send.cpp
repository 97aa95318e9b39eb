// Sending the selection to a peer, and cancelling.
#include "zelvo_store.hpp"

namespace zelvo {

void ZelvoStore::sendToDevice(const QVariantMap& device, const QVariant& pin) {
  Q_UNUSED(device);
  Q_UNUSED(pin);
}

void ZelvoStore::sendToDevice(const PeerDevice& device, const std::optional<QString>& pin) {
  Q_UNUSED(device);
  Q_UNUSED(pin);
}

void ZelvoStore::cancelActiveTransfer() {}

}  // namespace zelvo

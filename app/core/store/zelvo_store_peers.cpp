// The store's own names for the operations of its peers part
// (peers/peers_state.hpp).
#include "store/zelvo_store.hpp"

namespace zelvo {

void ZelvoStore::scanNearbyDevices() { peers_->scanNearbyDevices(); }

void ZelvoStore::probeManualAddress(const QString& text) { peers_->probeManualAddress(text); }

bool ZelvoStore::isFavorite(const QString& fingerprint) const {
  return peers_->isFavorite(fingerprint);
}

void ZelvoStore::toggleFavorite(const PeerDevice& device) { peers_->toggleFavorite(device); }

void ZelvoStore::clearPinPrompt() { peers_->clearPinPrompt(); }

void ZelvoStore::handleDiscoveryEventJson(const QByteArray& json) {
  peers_->handleDiscoveryEventJson(json);
}

}  // namespace zelvo

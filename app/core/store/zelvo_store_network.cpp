// The identity and the network services, built over the other parts.
#include "store/zelvo_store.hpp"

namespace zelvo {

void ZelvoStore::startNetwork() {
  identityInUse_ = new IdentityInUse(
      *context_, [this] { return transferUnderWay(); }, this);
  NetworkInputs inputs;
  inputs.settings = [this] { return settings(); };
  inputs.selectedItems = [this] { return selectedItems(); };
  inputs.receiveTargets = receiveTargets_;
  NetworkEventSinks sinks;
  sinks.serverEvent = [this](const nlohmann::json& event) { handleServerEvent(event); };
  sinks.offer = [this](const IncomingRequestState& offer) { onPrepareUpload(offer); };
  sinks.fileUploadAnswered = [this](const QString& sessionId, const QString& fileId) {
    onFileUploadAnswered(sessionId, fileId);
  };
  sinks.discoveryEvent = [this](const QByteArray& json) { handleDiscoveryEventJson(json); };
  sinks.discoveryStarted = [this] {
    peers_->discoveryStarted();
    peers_->scanNearbyDevices();
  };
  networkServices_ = new NetworkServices(*context_, *network_, *identityInUse_, std::move(inputs),
                                         std::move(sinks), this);

  // An identity that had to wait for the transfers is taken once they end.
  connect(transfers_->activeTransfer(), &ActiveTransfer::changed, identityInUse_,
          &IdentityInUse::transfersChanged);
  connect(transfers_->incomingRequest(), &IncomingRequest::changed, identityInUse_,
          &IdentityInUse::transfersChanged);
  identityInUse_->start();
}

}  // namespace zelvo

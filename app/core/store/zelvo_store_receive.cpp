// Receiving and the history are parts of their own (receiving/, history/);
// the store wires them and keeps its typed calls into them.
#include "store/zelvo_store.hpp"

#include "transfers/transfer_rows.hpp"
#include "bridge/zelvo_bridge.hpp"

namespace zelvo {

// Each link captures the store and asks it when called, so receiving works with the settings,
// favourites and selection of that moment, not those at wiring time. The links must not be called
// once the store is gone.
Receiving::Links ZelvoStore::receivingLinks() {
  Receiving::Links links;
  links.serverHandle = [this] { return serverHandle(); };
  links.discoveryHandle = [this] { return discoveryHandle(); };
  links.quickSave = [this] { return settings().quickSave; };
  links.favorites = [this] { return favorites(); };
  links.sharedItems = [this] { return selectedItems(); };
  links.peerCancelledSend = [this](const QString& sessionId) { sender_->peerCancelled(sessionId); };
  // The stop and its error go in one call, so no view sees a stopped server still without its
  // error. The port is passed back as it was, which leaves receiveUrl unchanged.
  links.listenerFailed = [this](const QString& error) {
    network_->setServer(false, network_->boundPort(), error);
  };
  return links;
}

void ZelvoStore::handleServerEventJson(const QByteArray& json) {
  receiving_->handleServerEventJson(json);
}

// Takes an event that is already parsed; startNetwork wires the network services' serverEvent sink
// here, not to the JSON text entry above.
void ZelvoStore::handleServerEvent(const nlohmann::json& event) {
  receiving_->handleServerEvent(event);
}

void ZelvoStore::onPrepareUpload(const IncomingRequestState& request) {
  receiving_->onPrepareUpload(request);
}

void ZelvoStore::onFileUploadAnswered(const QString& sessionId, const QString& fileId) {
  receiving_->onFileUploadAnswered(sessionId, fileId);
}

void ZelvoStore::respondToIncomingRequest(bool accept) {
  receiving_->respondToIncomingRequest(accept);
}

void ZelvoStore::setIncomingFileSelected(const QString& fileId, bool selected) {
  receiving_->setIncomingFileSelected(fileId, selected);
}

void ZelvoStore::deleteHistoryEntry(const QString& id) { history_->deleteHistoryEntry(id); }

void ZelvoStore::clearHistory() { history_->clearHistory(); }

}  // namespace zelvo

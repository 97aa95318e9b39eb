// Incoming requests, receiving and the receive history.
#include "zelvo_store.hpp"

namespace zelvo {

void ZelvoStore::handleServerEventJson(const QByteArray& json) {
  Q_UNUSED(json);
}

void ZelvoStore::respondToIncomingRequest(bool accept) {
  Q_UNUSED(accept);
}

void ZelvoStore::setIncomingFileSelected(const QString& fileId, bool selected) {
  Q_UNUSED(fileId);
  Q_UNUSED(selected);
}

void ZelvoStore::deleteHistoryEntry(const QString& id) {
  Q_UNUSED(id);
}

void ZelvoStore::updateFileStatus(const QString& fileId, FileTransferStatus status,
                                  const std::optional<QString>& error,
                                  const std::optional<std::int64_t>& transferred) {
  Q_UNUSED(fileId);
  Q_UNUSED(status);
  Q_UNUSED(error);
  Q_UNUSED(transferred);
}

void ZelvoStore::updateFileTransferProgress(const QString& fileId, std::int64_t transferred) {
  Q_UNUSED(fileId);
  Q_UNUSED(transferred);
}

}  // namespace zelvo

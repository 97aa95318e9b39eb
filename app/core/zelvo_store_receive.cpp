// Receiving: the server's events turned into the incoming request, the rows
// of the receiving transfer, received texts, the history, and the answers to
// a browser download share.
#include "zelvo_store.hpp"

#include "file_helper.h"
#include "history_writer.hpp"
#include "incoming_records.hpp"
#include "lenient_json.hpp"
#include "platform/user_defaults.h"
#include "received_name.hpp"
#include "received_text_file.hpp"
#include "transfer_objects.hpp"
#include "transfer_rows.hpp"
#include "zelvo_bridge.hpp"

#include <algorithm>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QUuid>

namespace zelvo {

HistoryWriter& ZelvoStore::historyWriter() {
  if (!historyWriter_) {
    historyWriter_ = std::make_shared<HistoryWriter>(context_->preferences().defaults().filePath());
  }
  return *historyWriter_;
}

void ZelvoStore::storeHistorySoon() { historyWriter().write(history(), false); }

void ZelvoStore::storeHistoryNow() {
  if (historyWriter_) historyWriter_->hurry();
}

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

void ZelvoStore::handleServerEventJson(const QByteArray& text) {
  handleServerEvent(lenient::object(text.toStdString()));
}

void ZelvoStore::handleServerEvent(const nlohmann::json& event) {
  const auto type = lenient::optText(event, "type");
  if (!type) return;
  if (*type == QLatin1String("register")) {
    if (discoveryHandle_ > 0) {
      ZelvoBridge::discoveryObserveInbound(discoveryHandle_, transfer::registeredDeviceJson(event));
    }
  } else if (*type == QLatin1String("prepareUpload")) {
    onPrepareUpload(event);
  } else if (*type == QLatin1String("fileUpload")) {
    if (serverHandle_ >= 1) onFileUpload(event);
  } else if (*type == QLatin1String("receiveProgress")) {
    onReceiveProgress(event);
  } else if (*type == QLatin1String("receiveFileResult")) {
    onReceiveFileResult(event);
  } else if (*type == QLatin1String("sessionEnd")) {
    onSessionEnd(event);
  } else if (*type == QLatin1String("prepareUploadAborted")) {
    const QString sessionId = lenient::text(event, "sessionId");
    const auto& request = incomingRequest();
    if (request && request->sessionId == sessionId) publishIncomingRequest(std::nullopt);
  } else if (*type == QLatin1String("cancelReceived")) {
    sender_->peerCancelled(lenient::text(event, "sessionId"));
  } else if (*type == QLatin1String("webPrepareDownload")) {
    if (serverHandle_ >= 1) {
      if (const auto sessionId = lenient::optText(event, "sessionId")) {
        ZelvoBridge::respondWebPrepareDownload(serverHandle_, *sessionId, true);
      }
    }
  } else if (*type == QLatin1String("webFileDownload")) {
    if (serverHandle_ >= 1) onWebFileDownload(event);
  } else if (*type == QLatin1String("listenerFailed")) {
    network_->setServer(false, network_->boundPort(),
                        lenient::text(event, "error", QStringLiteral("Server stopped")));
  }
}

bool ZelvoStore::receiveOwnsTransfer(const QString& sessionId) const {
  const ActiveTransfer& transfer = *transfers_->activeTransfer();
  return transfer.active() && transfer.isReceiving() && transfer.sessionId() == sessionId;
}

void ZelvoStore::onPrepareUpload(const nlohmann::json& event) {
  onPrepareUpload(transfer::readIncomingRequest(event));
}

void ZelvoStore::onPrepareUpload(const IncomingRequestState& request) {
  // An offer that quick save takes is answered at once; it is never shown
  // (showing it would build its sheet only to take it down again).
  if (transfer::quickSaveAccepts(settings().quickSave, favorites(), request)) {
    if (incomingRequest()) publishIncomingRequest(std::nullopt);
    answerIncomingRequest(request, true);
    return;
  }
  publishIncomingRequest(request);
}

void ZelvoStore::respondToIncomingRequest(bool accept) {
  if (!incomingRequest()) return;
  const IncomingRequestState request = *incomingRequest();
  publishIncomingRequest(std::nullopt);
  answerIncomingRequest(request, accept);
}

void ZelvoStore::answerIncomingRequest(const IncomingRequestState& request, bool accept) {
  if (serverHandle_ <= 0) return;
  const bool anySelected = std::any_of(request.files.begin(), request.files.end(),
                                       [](const IncomingFileOffer& o) { return o.selected; });
  if (!accept || !anySelected) {
    ZelvoBridge::respondPrepareUpload(serverHandle_, request.sessionId, std::nullopt);
    return;
  }
  receiveTargets_->acceptSession(request.sessionId, request.senderAlias);
  lastSpeedSampleMs_ = monotonicMs();
  lastSpeedSampleBytes_ = 0;
  ActiveTransferState transfer;
  transfer.sessionId = request.sessionId;
  transfer.isReceiving = true;
  transfer.peerAlias = request.senderAlias;
  transfer.peerHost = request.senderIp;
  transfer.peerDeviceType = request.senderDeviceType;
  transfer.status = SessionStatus::transferring;
  for (const auto& offer : request.files) {
    if (!offer.selected) continue;
    TransferFileProgress row;
    row.fileId = offer.fileId;
    row.fileName = offer.fileName;
    row.fileType = offer.fileType;
    row.totalBytes = offer.size;
    row.textContent = offer.preview;
    transfer.files.append(std::move(row));
  }
  transfer.startTimeMs = nowMs();
  publishActiveTransfer(std::move(transfer));
  ZelvoBridge::respondPrepareUpload(serverHandle_, request.sessionId,
                                    transfer::acceptedIdsJson(request));
}

void ZelvoStore::onFileUpload(const nlohmann::json& event) {
  // Only questions that came before the server's handle was known reach the
  // GUI thread; the same records answer them.
  const auto claim = receiveTargets_->claim(event);
  if (!claim) return;
  ZelvoBridge::respondFileUpload(serverHandle_, claim->sessionId, claim->fileId, claim->path);
  onFileUploadAnswered(claim->sessionId, claim->fileId);
}

void ZelvoStore::onFileUploadAnswered(const QString& sessionId, const QString& fileId) {
  if (receiveOwnsTransfer(sessionId)) {
    updateFileStatus(fileId, FileTransferStatus::transferring, std::nullopt, std::nullopt);
  }
}

void ZelvoStore::onReceiveProgress(const nlohmann::json& event) {
  const auto fileId = lenient::optText(event, "fileId");
  const auto* bytes = lenient::member(event, "bytes");
  if (!fileId || bytes == nullptr || !bytes->is_number()) return;
  if (!receiveOwnsTransfer(lenient::text(event, "sessionId"))) return;
  updateFileTransferProgress(*fileId, lenient::integer(event, "bytes", 0));
}

void ZelvoStore::onReceiveFileResult(const nlohmann::json& event) {
  const auto sessionId = lenient::optText(event, "sessionId");
  const auto fileId = lenient::optText(event, "fileId");
  if (!sessionId || !fileId) return;
  const bool success = lenient::boolean(event, "success", false);
  auto error = lenient::optText(event, "error");

  // A failed file leaves nothing at its target: the engine writes to a file
  // of its own and moves it there only on success. Whatever is at the path
  // now came from elsewhere (another program, or a later attempt of the same
  // file) and stays.
  std::optional<ReceiveTargets::Target> target =
      receiveTargets_->take(*sessionId, *fileId, success);
  // The engine puts a file in place of nothing: when its name was taken
  // meanwhile, it is stored beside it under a numbered name.
  if (const auto stored = lenient::optText(event, "savedPath");
      stored && success && target && !target->isTempText &&
      QFileInfo(*stored).path() == QFileInfo(target->savedPath).path()) {
    target->savedPath = *stored;
  }
  // A file the application refused a path tells why, not only that it has
  // none.
  if (!success && target && !target->refusal.isEmpty()) error = target->refusal;

  std::optional<QString> text;
  if (target && target->isTempText && success) {
    text = transfer::ReceivedTextFile::readText(target->savedPath);
  }

  if (receiveOwnsTransfer(*sessionId)) {
    const std::optional<QString> savedPath =
        target && !target->isTempText && success ? std::optional(target->savedPath) : std::nullopt;
    ActiveTransfer& transfer = *transfers_->activeTransfer();
    transfer.changeRows(*fileId, [&](TransferFileProgress& row) {
      transfer::applyReceiveFileResultToRow(row, success, error, savedPath, text);
    });
    // The session's end can overtake the result of its last file; the final
    // status then follows the late result.
    if (transfer.hasEnded() && transfer.status() != SessionStatus::cancelled) {
      const SessionStatus status =
          transfer::receiveEndStatus(transfer.anyRowFailed(), QStringLiteral("finished"));
      transfer.change([status](ActiveTransferState& header) { header.status = status; });
    }
  }

  if (success && target) {
    ReceiveHistoryEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.fileName = received_name::shownFileName(target->fileName);
    entry.fileType = target->fileType;
    entry.size = target->size;
    entry.senderAlias = target->senderAlias;
    entry.timestampMs = nowMs();
    if (!target->isTempText) entry.savedPath = target->savedPath;
    if (text) entry.textContent = *text;
    QList<ReceiveHistoryEntry> entries = history();
    entries.prepend(entry.withHistoryText());
    if (entries.size() > AppPreferences::maxHistoryEntries) {
      entries.resize(AppPreferences::maxHistoryEntries);
    }
    publishHistory(entries);
    storeHistorySoon();
  }
}

void ZelvoStore::onSessionEnd(const nlohmann::json& event) {
  const QString sessionId = lenient::text(event, "sessionId");
  const QString reason = lenient::text(event, "reason", QStringLiteral("finished"));
  storeHistoryNow();
  // Records of files still waiting for their result stay until it comes (the
  // engine reports every answered file, also after the session's end, which
  // can overtake it): the result still makes its history entry. Records no
  // result will come for go when the next session is accepted, and at
  // shutdown.
  receiveTargets_->endSession(sessionId);
  if (!receiveOwnsTransfer(sessionId)) return;
  ActiveTransfer& transfer = *transfers_->activeTransfer();
  const SessionStatus status = transfer::receiveEndStatus(transfer.anyRowFailed(), reason);
  transfer.change([&](ActiveTransferState& header) {
    header.status = status;
    header.endTimeMs = nowMs();
    header.speedBytesPerSec = 0;
  });
}

void ZelvoStore::onWebFileDownload(const nlohmann::json& event) {
  const auto sessionId = lenient::optText(event, "sessionId");
  const auto fileId = lenient::optText(event, "fileId");
  if (!sessionId || !fileId) return;
  for (const auto& item : selectedItems()) {
    if (item.id == *fileId) {
      ZelvoBridge::respondWebFileDownload(serverHandle_, *sessionId, *fileId, item.filePath,
                                          item.textContent);
      return;
    }
  }
  // Not shared: answered with nothing, so the browser gets its error at once
  // instead of waiting for an answer that never comes.
  ZelvoBridge::respondWebFileDownload(serverHandle_, *sessionId, *fileId, std::nullopt,
                                      std::nullopt);
}

void ZelvoStore::setIncomingFileSelected(const QString& fileId, bool selected) {
  transfers_->incomingRequest()->setSelected(fileId, selected);
}

void ZelvoStore::deleteHistoryEntry(const QString& id) {
  QList<ReceiveHistoryEntry> entries = history();
  entries.removeIf([&id](const ReceiveHistoryEntry& entry) { return entry.id == id; });
  publishHistory(entries);
  // Through the writer, so that a list still pending cannot bring the entry
  // back after it.
  historyWriter().write(history(), true);
}

void ZelvoStore::clearHistory() {
  publishHistory({});
  historyWriter().write(history(), true);
}

void ZelvoStore::updateFileStatus(const QString& fileId, FileTransferStatus status,
                                  const std::optional<QString>& error,
                                  const std::optional<std::int64_t>& transferred) {
  transfers_->activeTransfer()->changeRows(fileId, [&](TransferFileProgress& row) {
    transfer::applyFileStatusToRow(row, status, error, transferred);
  });
}

void ZelvoStore::updateFileTransferProgress(const QString& fileId, std::int64_t transferred) {
  ActiveTransfer& transfer = *transfers_->activeTransfer();
  if (!transfer.active()) return;
  transfer.changeRows(fileId, [transferred](TransferFileProgress& row) {
    transfer::applyProgressToRow(row, transferred);
  });
  transfer::SpeedSample sample{lastSpeedSampleMs_, lastSpeedSampleBytes_};
  qint64 speed = transfer.speedBytesPerSec();
  transfer::sampleSpeed(transfer.rows()->speedBytes(), monotonicMs(), sample, speed);
  lastSpeedSampleMs_ = sample.atMs;
  lastSpeedSampleBytes_ = sample.bytes;
  transfer.change([speed](ActiveTransferState& header) { header.speedBytesPerSec = speed; });
}

}  // namespace zelvo

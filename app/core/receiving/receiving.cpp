#include "receiving/receiving.hpp"

#include "receiving/incoming_records.hpp"
#include "model/lenient_json.hpp"
#include "receiving/received_name.hpp"
#include "receiving/received_text_file.hpp"
#include "bridge/zelvo_bridge.hpp"

#include <QDateTime>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace zelvo {

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

Receiving::Receiving(StoreContext& context, ActiveTransfer* transfer, IncomingRequest* request,
                     HistoryState* history, std::shared_ptr<ReceiveTargets> targets, Links links,
                     QObject* parent)
    : QObject(parent),
      context_(context),
      transfer_(transfer),
      request_(request),
      history_(history),
      targets_(std::move(targets)),
      links_(std::move(links)) {}

void Receiving::handleServerEventJson(const QByteArray& text) {
  handleServerEvent(lenient::object(text.toStdString()));
}

void Receiving::handleServerEvent(const nlohmann::json& event) {
  const auto type = lenient::optText(event, "type");
  if (!type) return;
  const std::int64_t server = links_.serverHandle();
  if (*type == QLatin1String("register")) {
    if (const std::int64_t discovery = links_.discoveryHandle(); discovery > 0) {
      ZelvoBridge::discoveryObserveInbound(discovery, transfer::registeredDeviceJson(event));
    }
  } else if (*type == QLatin1String("prepareUpload")) {
    onPrepareUpload(transfer::readIncomingRequest(event));
  } else if (*type == QLatin1String("fileUpload")) {
    if (server >= 1) onFileUpload(event);
  } else if (*type == QLatin1String("receiveProgress")) {
    onReceiveProgress(event);
  } else if (*type == QLatin1String("receiveFileResult")) {
    onReceiveFileResult(event);
  } else if (*type == QLatin1String("sessionEnd")) {
    onSessionEnd(event);
  } else if (*type == QLatin1String("prepareUploadAborted")) {
    const QString sessionId = lenient::text(event, "sessionId");
    const auto& request = request_->record();
    if (request && request->sessionId == sessionId) request_->show(std::nullopt);
  } else if (*type == QLatin1String("cancelReceived")) {
    links_.peerCancelledSend(lenient::text(event, "sessionId"));
  } else if (*type == QLatin1String("webPrepareDownload")) {
    if (server >= 1) {
      if (const auto sessionId = lenient::optText(event, "sessionId")) {
        ZelvoBridge::respondWebPrepareDownload(server, *sessionId, true);
      }
    }
  } else if (*type == QLatin1String("webFileDownload")) {
    if (server >= 1) onWebFileDownload(event);
  } else if (*type == QLatin1String("listenerFailed")) {
    links_.listenerFailed(lenient::text(event, "error", QStringLiteral("Server stopped")));
  }
}

bool Receiving::ownsTransfer(const QString& sessionId) const {
  return transfer_->active() && transfer_->isReceiving() && transfer_->sessionId() == sessionId;
}

void Receiving::onPrepareUpload(const IncomingRequestState& request) {
  // An offer that quick save takes is answered at once; it is never shown
  // (showing it would build its sheet only to take it down again).
  if (transfer::quickSaveAccepts(links_.quickSave(), links_.favorites(), request)) {
    if (request_->record()) request_->show(std::nullopt);
    answerIncomingRequest(request, true);
    return;
  }
  request_->show(request);
}

void Receiving::cancelActiveTransfer() {
  if (!transfer_->active() || !transfer_->isReceiving()) return;
  const std::int64_t server = links_.serverHandle();
  if (server > 0) ZelvoBridge::cancelServerSession(server, transfer_->sessionId());
  transfer_->change([](ActiveTransferState& header) {
    header.status = SessionStatus::cancelled;
    header.endTimeMs = QDateTime::currentMSecsSinceEpoch();
  });
}

void Receiving::respondToIncomingRequest(bool accept) {
  if (!request_->record()) return;
  const IncomingRequestState request = *request_->record();
  request_->show(std::nullopt);
  answerIncomingRequest(request, accept);
}

void Receiving::setIncomingFileSelected(const QString& fileId, bool selected) {
  request_->setSelected(fileId, selected);
}

void Receiving::answerIncomingRequest(const IncomingRequestState& request, bool accept) {
  const std::int64_t server = links_.serverHandle();
  if (server <= 0) return;
  const bool anySelected = std::any_of(request.files.begin(), request.files.end(),
                                       [](const IncomingFileOffer& o) { return o.selected; });
  if (!accept || !anySelected) {
    ZelvoBridge::respondPrepareUpload(server, request.sessionId, std::nullopt);
    return;
  }
  targets_->acceptSession(request.sessionId, request.senderAlias);
  ActiveTransferState transfer;
  transfer.sessionId = request.sessionId;
  transfer.isReceiving = true;
  transfer.peerAlias = request.senderAlias;
  transfer.peerHost = request.senderIp;
  transfer.peerDeviceType = request.senderDeviceType;
  transfer.status = SessionStatus::transferring;
  for (const auto& offer : request.files) {
    if (!offer.selected) continue;
    transfer.files.append(TransferFileProgress::queued(offer.fileId, offer.fileName,
                                                       offer.fileType, offer.size, offer.preview));
  }
  transfer.startTimeMs = nowMs();
  transfer_->show(std::move(transfer));
  ZelvoBridge::respondPrepareUpload(server, request.sessionId, transfer::acceptedIdsJson(request));
}

void Receiving::onFileUpload(const nlohmann::json& event) {
  // Only questions that came before the server's handle was known reach the
  // GUI thread; the same records answer them.
  const auto claim = targets_->claim(event);
  if (!claim) return;
  ZelvoBridge::respondFileUpload(links_.serverHandle(), claim->sessionId, claim->fileId,
                                 claim->path);
  onFileUploadAnswered(claim->sessionId, claim->fileId);
}

void Receiving::onFileUploadAnswered(const QString& sessionId, const QString& fileId) {
  if (!ownsTransfer(sessionId)) return;
  transfer_->changeRows(fileId, [](TransferFileProgress& row) {
    transfer::applyFileStatusToRow(row, FileTransferStatus::transferring, std::nullopt,
                                   std::nullopt);
  });
}

void Receiving::onReceiveProgress(const nlohmann::json& event) {
  const auto fileId = lenient::optText(event, "fileId");
  const auto* bytes = lenient::member(event, "bytes");
  if (!fileId || bytes == nullptr || !bytes->is_number()) return;
  if (!ownsTransfer(lenient::text(event, "sessionId"))) return;
  transfer_->recordProgress(*fileId, lenient::integer(event, "bytes", 0));
}

void Receiving::onReceiveFileResult(const nlohmann::json& event) {
  const auto sessionId = lenient::optText(event, "sessionId");
  const auto fileId = lenient::optText(event, "fileId");
  if (!sessionId || !fileId) return;
  const bool success = lenient::boolean(event, "success", false);
  auto error = lenient::optText(event, "error");

  // A failed file leaves nothing at its target: the engine writes to a file
  // of its own and moves it there only on success. Whatever is at the path
  // now came from elsewhere (another program, or a later attempt of the same
  // file) and stays.
  std::optional<ReceiveTargets::Target> target = targets_->take(*sessionId, *fileId, success);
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

  if (!(target && target->isTempText && success)) {
    completeFileResult(*sessionId, *fileId, success, error, target, std::nullopt);
    return;
  }
  // The record (and with it the text's private file) is held until the text
  // has been read and published; the file goes with it then.
  auto held = std::make_shared<std::optional<ReceiveTargets::Target>>(std::move(target));
  context_.lanes().run(
      WorkLanes::Lane::Compute, this,
      [path = (*held)->savedPath] { return transfer::ReceivedTextFile::readText(path); },
      [this, held, sessionId = *sessionId, fileId = *fileId,
       error](const std::optional<QString>& text) {
        const std::optional<ReceiveTargets::Target> read = std::exchange(*held, std::nullopt);
        completeFileResult(sessionId, fileId, true, error, read, text);
      });
}

void Receiving::completeFileResult(const QString& sessionId, const QString& fileId, bool success,
                                   const std::optional<QString>& error,
                                   const std::optional<ReceiveTargets::Target>& target,
                                   const std::optional<QString>& text) {
  if (ownsTransfer(sessionId)) {
    const std::optional<QString> savedPath =
        target && !target->isTempText && success ? std::optional(target->savedPath) : std::nullopt;
    transfer_->changeRows(fileId, [&](TransferFileProgress& row) {
      transfer::applyReceiveFileResultToRow(row, success, error, savedPath, text);
    });
    // The session's end can overtake the result of its last file; the final
    // status then follows the late result.
    if (transfer_->hasEnded() && transfer_->status() != SessionStatus::cancelled) {
      const SessionStatus status =
          transfer::receiveEndStatus(transfer_->anyRowFailed(), QStringLiteral("finished"));
      transfer_->change([status](ActiveTransferState& header) { header.status = status; });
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
    history_->addReceived(entry);
  }
}

void Receiving::onSessionEnd(const nlohmann::json& event) {
  const QString sessionId = lenient::text(event, "sessionId");
  const QString reason = lenient::text(event, "reason", QStringLiteral("finished"));
  history_->storeNow();
  // Records of files still waiting for their result stay until it comes (the
  // engine reports every answered file, also after the session's end, which
  // can overtake it): the result still makes its history entry. Records no
  // result will come for go when the next session is accepted, and at
  // shutdown.
  targets_->endSession(sessionId);
  if (!ownsTransfer(sessionId)) return;
  const SessionStatus status = transfer::receiveEndStatus(transfer_->anyRowFailed(), reason);
  transfer_->change([&](ActiveTransferState& header) {
    header.status = status;
    header.endTimeMs = nowMs();
    header.speedBytesPerSec = 0;
  });
}

void Receiving::onWebFileDownload(const nlohmann::json& event) {
  const auto sessionId = lenient::optText(event, "sessionId");
  const auto fileId = lenient::optText(event, "fileId");
  if (!sessionId || !fileId) return;
  const std::int64_t server = links_.serverHandle();
  for (const auto& item : links_.sharedItems()) {
    if (item.id == *fileId) {
      ZelvoBridge::respondWebFileDownload(server, *sessionId, *fileId, item.filePath,
                                          item.textContent);
      return;
    }
  }
  // Not shared: answered with nothing, so the browser gets its error at once
  // instead of waiting for an answer that never comes.
  ZelvoBridge::respondWebFileDownload(server, *sessionId, *fileId, std::nullopt, std::nullopt);
}

}  // namespace zelvo

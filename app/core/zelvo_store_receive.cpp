// Receiving: the server's events turned into the incoming request, the rows
// of the receiving transfer, received texts, the history, and the answers to
// a browser download share.
#include "zelvo_store.hpp"

#include "file_helper.h"
#include "history_writer.hpp"
#include "incoming_records.hpp"
#include "lenient_json.hpp"
#include "platform/user_defaults.h"
#include "received_text_file.hpp"
#include "transfer_rows.hpp"
#include "zelvo_bridge.hpp"

#include <algorithm>

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTimer>
#include <QUuid>

namespace zelvo {

HistoryWriter& ZelvoStore::historyWriter() {
  if (!historyWriter_) {
    historyWriter_ = std::make_shared<HistoryWriter>(prefs_->defaults().filePath());
  }
  return *historyWriter_;
}

void ZelvoStore::storeHistorySoon() { historyWriter().write(history_, false); }

void ZelvoStore::storeHistoryNow() {
  if (historyWriter_) historyWriter_->hurry();
}

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QString receiveKey(const QString& sessionId, const QString& fileId) {
  return sessionId + QStringLiteral("::") + fileId;
}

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
    if (incomingRequest_ && incomingRequest_->sessionId == sessionId) publishIncomingRequest(std::nullopt);
  } else if (*type == QLatin1String("cancelReceived")) {
    const QString sessionId = lenient::text(event, "sessionId");
    if (activeTransfer_ && !activeTransfer_->isReceiving && activeTransfer_->sessionId == sessionId &&
        activeSendCancelToken_ > 0) {
      ZelvoBridge::engine().cancel_token(activeSendCancelToken_);
    }
  } else if (*type == QLatin1String("webPrepareDownload")) {
    if (serverHandle_ >= 1) {
      if (const auto sessionId = lenient::optText(event, "sessionId")) {
        ZelvoBridge::respondWebPrepareDownload(serverHandle_, *sessionId, true);
      }
    }
  } else if (*type == QLatin1String("webFileDownload")) {
    if (serverHandle_ >= 1) onWebFileDownload(event);
  } else if (*type == QLatin1String("listenerFailed")) {
    publishServerRunning(false);
    publishServerError(lenient::text(event, "error", QStringLiteral("Server stopped")));
  }
}

bool ZelvoStore::receiveOwnsTransfer(const QString& sessionId) const {
  return activeTransfer_ && activeTransfer_->isReceiving && activeTransfer_->sessionId == sessionId;
}

void ZelvoStore::onPrepareUpload(const nlohmann::json& event) {
  auto request = transfer::readIncomingRequest(event);
  publishIncomingRequest(request);
  if (transfer::quickSaveAccepts(settings_.quickSave, favorites_, request)) {
    respondToIncomingRequest(true);
  }
}

void ZelvoStore::respondToIncomingRequest(bool accept) {
  if (!incomingRequest_) return;
  const IncomingRequestState request = *incomingRequest_;
  publishIncomingRequest(std::nullopt);
  if (serverHandle_ <= 0) return;
  const bool anySelected = std::any_of(request.files.begin(), request.files.end(),
                                       [](const IncomingFileOffer& o) { return o.selected; });
  if (!accept || !anySelected) {
    ZelvoBridge::respondPrepareUpload(serverHandle_, request.sessionId, std::nullopt);
    return;
  }
  dropEndedReceiveRecords();
  incomingSenderAlias_.insert(request.sessionId, request.senderAlias);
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
  const auto sessionId = lenient::optText(event, "sessionId");
  const auto fileId = lenient::optText(event, "fileId");
  const auto* file = lenient::member(event, "file");
  if (!sessionId || !fileId || file == nullptr || !file->is_object()) return;
  const QString fileName = lenient::text(*file, "fileName", QStringLiteral("file"));
  const QString fileType = lenient::text(*file, "fileType", QStringLiteral("other"));
  const qint64 size = lenient::integer(*file, "size", 0);

  if (receiveOwnsTransfer(*sessionId)) {
    updateFileStatus(*fileId, FileTransferStatus::transferring, std::nullopt, std::nullopt);
  }
  const QString key = receiveKey(*sessionId, *fileId);
  // A file sent again after a failed check replaces its own earlier record.
  receiveTargetMeta_.remove(key);

  ReceiveFileMeta meta;
  meta.fileName = fileName;
  meta.fileType = fileType;
  meta.size = size;
  meta.senderAlias = incomingSenderAlias_.value(*sessionId, QStringLiteral("Unknown"));
  // A text message travels as a record of type "text" that carries the text
  // as its preview; a text file (.txt, .json, ...) has the same type and no
  // preview, and is saved like any other file.
  if (fileType == QLatin1String("text") && lenient::optText(*file, "preview")) {
    if (auto file = transfer::ReceivedTextFile::create()) {
      meta.savedPath = file->path();
      meta.isTempText = true;
      meta.textFile = std::move(file);
    }
  } else {
    // Targets handed out for files not written yet count as taken, so two
    // files of one name never share a path.
    QSet<QString> reserved;
    for (const auto& pending : std::as_const(receiveTargetMeta_)) {
      if (!pending.isTempText) reserved.insert(pending.savedPath);
    }
    if (const auto path =
            FileHelper::prepareUniqueSavePath(settings_.saveDirectoryPath, fileName, reserved)) {
      meta.savedPath = *path;
    }
  }
  if (meta.savedPath.isEmpty()) {
    ZelvoBridge::respondFileUpload(serverHandle_, *sessionId, *fileId, std::nullopt);
    return;
  }
  // The engine, too, follows no link below the save folder. A text's own
  // private file lies elsewhere and is named by the application alone.
  const QString target =
      meta.isTempText ? meta.savedPath
                      : FileHelper::engineSaveTarget(meta.savedPath, settings_.saveDirectoryPath);
  receiveTargetMeta_.insert(key, std::move(meta));
  ZelvoBridge::respondFileUpload(serverHandle_, *sessionId, *fileId, target);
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
  const auto error = lenient::optText(event, "error");

  const QString key = receiveKey(*sessionId, *fileId);
  const std::optional<ReceiveFileMeta> meta =
      receiveTargetMeta_.contains(key) ? std::optional(receiveTargetMeta_.take(key)) : std::nullopt;

  std::optional<QString> text;
  if (meta && meta->isTempText && success) text = transfer::ReceivedTextFile::readText(meta->savedPath);
  // A file that failed was written to a path made for it alone: what is there
  // is a partial copy.
  if (meta && !meta->isTempText && !success) QFile::remove(meta->savedPath);

  if (receiveOwnsTransfer(*sessionId)) {
    const std::optional<QString> savedPath =
        meta && !meta->isTempText && success ? std::optional(meta->savedPath) : std::nullopt;
    changeActiveTransfer([&](ActiveTransferState& transfer) {
      transfer::applyReceiveFileResult(transfer, *fileId, success, error, savedPath, text);
      // The session's end can overtake the result of its last file; the final
      // status then follows the late result.
      if (transfer.endTimeMs && transfer.status != SessionStatus::cancelled) {
        transfer.status = transfer::receiveEndStatus(transfer, QStringLiteral("finished"));
      }
    });
  }

  if (success && meta) {
    ReceiveHistoryEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.fileName = meta->fileName;
    entry.fileType = meta->fileType;
    entry.size = meta->size;
    entry.senderAlias = meta->senderAlias;
    entry.timestampMs = nowMs();
    if (!meta->isTempText) entry.savedPath = meta->savedPath;
    if (text) entry.textContent = ReceiveHistoryEntry::historyText(*text);
    QList<ReceiveHistoryEntry> history = history_;
    history.prepend(std::move(entry));
    if (history.size() > AppPreferences::maxHistoryEntries) {
      history.resize(AppPreferences::maxHistoryEntries);
    }
    publishHistory(history);
    storeHistorySoon();
  }
}

void ZelvoStore::onSessionEnd(const nlohmann::json& event) {
  const QString sessionId = lenient::text(event, "sessionId");
  const QString reason = lenient::text(event, "reason", QStringLiteral("finished"));
  storeHistoryNow();
  incomingSenderAlias_.remove(sessionId);
  // Records of files still waiting for their result stay until it comes (the
  // engine reports every answered file, also after the session's end, which
  // can overtake it): the result still makes its history entry, or removes a
  // partial copy. Records no result will come for go when the next session is
  // accepted, and at shutdown.
  const QString prefix = sessionId + QStringLiteral("::");
  for (auto it = receiveTargetMeta_.begin(); it != receiveTargetMeta_.end(); ++it) {
    if (it.key().startsWith(prefix)) it->sessionEnded = true;
  }
  if (!receiveOwnsTransfer(sessionId)) return;
  changeActiveTransfer([&](ActiveTransferState& transfer) {
    transfer.status = transfer::receiveEndStatus(transfer, reason);
    transfer.endTimeMs = nowMs();
    transfer.speedBytesPerSec = 0;
  });
}

void ZelvoStore::dropEndedReceiveRecords() {
  for (auto it = receiveTargetMeta_.begin(); it != receiveTargetMeta_.end();) {
    if (!it->sessionEnded) {
      ++it;
      continue;
    }
    it = receiveTargetMeta_.erase(it);
  }
}

void ZelvoStore::onWebFileDownload(const nlohmann::json& event) {
  const auto sessionId = lenient::optText(event, "sessionId");
  const auto fileId = lenient::optText(event, "fileId");
  if (!sessionId || !fileId) return;
  for (const auto& item : selectedItems_) {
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
  if (!incomingRequest_) return;
  IncomingRequestState request = *incomingRequest_;
  for (auto& offer : request.files) {
    if (offer.fileId == fileId) offer.selected = selected;
  }
  publishIncomingRequest(std::move(request));
}

void ZelvoStore::deleteHistoryEntry(const QString& id) {
  QList<ReceiveHistoryEntry> history = history_;
  history.removeIf([&id](const ReceiveHistoryEntry& entry) { return entry.id == id; });
  publishHistory(history);
  // Through the writer, so that a list still pending cannot bring the entry
  // back after it.
  historyWriter().write(history_, true);
}

void ZelvoStore::updateFileStatus(const QString& fileId, FileTransferStatus status,
                                  const std::optional<QString>& error,
                                  const std::optional<std::int64_t>& transferred) {
  changeActiveTransfer([&](ActiveTransferState& transfer) {
    transfer::applyFileStatus(transfer, fileId, status, error, transferred);
  });
}

void ZelvoStore::updateFileTransferProgress(const QString& fileId, std::int64_t transferred) {
  changeActiveTransfer([&](ActiveTransferState& transfer) {
    transfer::SpeedSample sample{lastSpeedSampleMs_, lastSpeedSampleBytes_};
    transfer::applyProgress(transfer, fileId, transferred, monotonicMs(), sample);
    lastSpeedSampleMs_ = sample.atMs;
    lastSpeedSampleBytes_ = sample.bytes;
  });
}

}  // namespace zelvo

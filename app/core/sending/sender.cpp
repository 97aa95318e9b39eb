// Sending: the send pipeline (hashing, prepare-upload, uploads with progress,
// the outbound report) on the Transfers lane, and the user's cancel.
#include "sending/sender.hpp"

#include "files/file_helper.h"
#include "texts/localization.h"
#include "selection/selection_state.hpp"
#include "sending/send_records.hpp"
#include "transfers/transfer_objects.hpp"
#include "transfers/transfer_rows.hpp"
#include "bridge/zelvo_bridge.hpp"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

namespace zelvo {

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

// What a send pipeline takes at its start and works on to its end.
struct Sender::Job {
  // Passed to the hash, prepare and upload calls so that one cancel stops whichever is running;
  // ownsTransfer() checks queued changes against it.
  std::int64_t token = -1;
  // The sender's mark of this send while it is the newest one.
  std::shared_ptr<std::atomic<bool>> task;
  QList<SelectedSendItem> items;
  AppSettings settings;
  SecurityContext identity;
  PeerDevice peer;
  transfer::PeerTarget target;
  // Being present is what counts: after a 401, an empty PIN still tells the prompt that one was
  // given.
  std::optional<QString> pin;
  std::int64_t discoveryHandle = -1;
  bool webShareOffersDownloads = false;
};

Sender::Sender(StoreContext& context, SelectionState* selection, ActiveTransfer* transfer,
               PinPrompt* pinPrompt, Sources sources, QObject* parent)
    : QObject(parent),
      context_(context),
      selection_(selection),
      transfer_(transfer),
      pinPrompt_(pinPrompt),
      sources_(std::move(sources)),
      link_(std::make_shared<ReceiverLink<Sender>>(this)) {}

// Pipelines hold the link by shared pointer, so it can outlive this object and has to be detached
// first.
Sender::~Sender() { link_->detach(); }

bool Sender::ownsTransfer(std::int64_t token) const {
  // The last test matters when idle: cancelToken_ is then -1, and a caller passing -1 would
  // otherwise match. If send 7 has been replaced by send 8, a late delivery from 7 compares 8 with
  // 7 and is dropped.
  return transfer_->active() && !transfer_->isReceiving() && cancelToken_ == token && token > 0;
}

// Runs on the GUI thread: copies everything the pipeline needs into a Job, replaces an older send,
// shows the new transfer as waiting and only then starts the work. The two early returns come
// before anything is cancelled, so an empty selection or a peer without channels leaves a running
// send alone.
void Sender::sendToDevice(const PeerDevice& peer, const std::optional<QString>& pin) {
  const QList<SelectedSendItem> items = selection_->items();
  const AppSettings settings = sources_.settings();
  if (items.isEmpty()) {
    sources_.showToast(Localization::resolveStrings(settings.language).selectionTitle);
    return;
  }
  const auto target = transfer::targetOf(peer);
  if (!target) return;
  const auto& engine = ZelvoBridge::engine();
  if (cancelToken_ >= 1) {
    engine.cancel_token(cancelToken_);
    engine.free_cancel_token(cancelToken_);
    cancelToken_ = -1;
  }
  // Read before task_ is replaced. When one send takes over from another, sendUnderWay() stays
  // true throughout, so the signal is emitted only if nothing was running.
  const bool wasUnderWay = sendUnderWay();
  if (task_) task_->store(true);
  // A fresh object for each send: ended() and clearSelectionAfter() compare the pointer, not the
  // value, to tell whether this send is still the newest.
  task_ = std::make_shared<std::atomic<bool>>(false);
  const std::int64_t token = engine.create_cancel_token();
  cancelToken_ = token;

  ActiveTransferState shown;
  // A local id fills the header until an accepted answer brings the session id, which then
  // replaces it.
  shown.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  shown.isReceiving = false;
  shown.peerAlias = peer.alias;
  shown.peerHost = target->host;
  shown.peerDeviceType = peer.deviceType;
  shown.status = SessionStatus::waiting;
  for (const auto& item : items) {
    shown.files.append(TransferFileProgress::queued(item.id, item.fileName, item.fileType,
                                                    item.size, item.textContent));
  }
  shown.startTimeMs = nowMs();
  // Closes a prompt left by an earlier attempt, such as the one whose PIN is now being tried.
  pinPrompt_->show(std::nullopt);
  transfer_->show(std::move(shown));

  Job job;
  job.token = token;
  job.task = task_;
  job.items = items;
  job.settings = settings;
  job.identity = sources_.identity();
  job.peer = peer;
  job.target = *target;
  job.pin = pin;
  job.discoveryHandle = sources_.discoveryHandle();
  job.webShareOffersDownloads = sources_.webShareOffersDownloads();
  if (!wasUnderWay) emit sendUnderWayChanged();
  // The pipeline holds its thread for the whole transfer and tells its own
  // end (ended()); a send the closed lanes drop ends here.
  const auto started = context_.lanes().run(WorkLanes::Lane::Transfers,
                                            [link = link_, job] { runPipeline(link, job); });
  // A dropped job never reaches the pipeline's own finish step, so the token is freed and the send
  // ended here; otherwise sendUnderWay() would stay true.
  if (started.isCanceled()) {
    engine.free_cancel_token(token);
    ended(token, job.task);
  }
}

// Token and mark are compared separately, and each is cleared only if it still belongs to this
// send. When send 7 ends after send 8 has started, neither matches, so 8 keeps running and no
// signal goes out.
void Sender::ended(std::int64_t token, const std::shared_ptr<std::atomic<bool>>& task) {
  if (cancelToken_ == token) cancelToken_ = -1;
  if (task_ == task) {
    task_.reset();
    emit sendUnderWayChanged();
  }
}

void Sender::clearSelectionAfter(const std::shared_ptr<std::atomic<bool>>& task, SendMode mode) {
  // In multiple mode the selection is kept for the next device. The pointer test keeps an older
  // send from clearing what a newer one is sending.
  if (task_ == task && mode == SendMode::single) selection_->clearSelection();
}

// Does not check ownership itself; callers do so first, since a row is found by file id alone and
// the same item can be in a newer send.
void Sender::setFileStatus(const QString& fileId, FileTransferStatus status,
                           const std::optional<QString>& error,
                           const std::optional<std::int64_t>& transferred) {
  transfer_->changeRows(fileId, [&](TransferFileProgress& row) {
    transfer::applyFileStatusToRow(row, status, error, transferred);
  });
}

void Sender::setFileProgress(const QString& fileId, std::int64_t sent) {
  transfer_->recordProgress(fileId, sent);
}

// Runs on a Transfers thread and is static, so it reaches the sender only inside delivered
// functions. It hashes, asks the peer, reports the contact, then uploads one file at a time. Each
// way out queues its last changes before calling finish().
void Sender::runPipeline(const std::shared_ptr<ReceiverLink<Sender>>& link, const Job& job) {
  const auto& engine = ZelvoBridge::engine();
  const std::int64_t token = job.token;
  // Comes last on each path: ended() resets cancelToken_, after which ownsTransfer() refuses this
  // send's changes.
  const auto finish = [&] {
    engine.free_cancel_token(token);
    link->deliver([token, task = job.task](Sender& sender) { sender.ended(token, task); });
  };
  // Applies `apply` while the transfer shown is still this send's own.
  const auto change = [&](std::function<void(Sender&, ActiveTransfer&)> apply) {
    link->deliver([token, apply = std::move(apply)](Sender& sender) {
      // Checked when the delivery runs, not when it is queued, because a newer send may take over
      // in between.
      if (!sender.ownsTransfer(token)) return;
      apply(sender, *sender.transfer_);
    });
  };

  // Files are hashed before the request, one after another.
  QJsonObject records;
  for (const auto& item : job.items) {
    std::optional<QString> hash;
    // Items without a path are not hashed. A hash that fails leaves the record without its sha256,
    // and the send goes on.
    if (job.settings.verifyChecksums && item.filePath) {
      hash = transfer::hashOf(ZelvoBridge::hashFile(*item.filePath, token));
    }
    records.insert(item.id, transfer::wireFileRecord(item, hash));
  }
  // Carries the records from Qt's JSON type to the engine's. With exceptions turned off, a parse
  // failure gives a discarded value instead of throwing on this thread.
  const auto files = nlohmann::json::parse(
      QJsonDocument(records).toJson(QJsonDocument::Compact).toStdString(), nullptr, false);

  // The machine's model is read from a system file: here, not on the GUI thread.
  const auto info = transfer::ownInfoRecord(job.settings, job.identity.fingerprint,
                                            FileHelper::deviceModelIdentifier(),
                                            job.webShareOffersDownloads);
  const auto prepared = transfer::readPrepareResult(
      ZelvoBridge::sendPrepareUpload(
          transfer::prepareUploadRequest(job.identity, job.target, info, files, job.pin), token),
      job.discoveryHandle > 0);
  // Done before the outcome is handled, so it does not depend on which case follows or on whether
  // the transfer is still shown.
  if (prepared.reportOutbound) {
    ZelvoBridge::discoveryReportOutbound(job.discoveryHandle, job.target.fingerprint,
                                         job.target.host, static_cast<std::int32_t>(job.target.port),
                                         job.target.protocol, prepared.outboundError);
  }

  using Kind = transfer::PrepareOutcome::Kind;
  switch (prepared.kind) {
    case Kind::pinRequired:
      // pinGiven tells a first request from a retry: false if the send had no PIN, true if the one
      // it carried was turned down. The transfer is taken down before the prompt appears.
      link->deliver([token, peer = job.peer, pinGiven = job.pin.has_value()](Sender& sender) {
        if (!sender.ownsTransfer(token)) return;
        sender.transfer_->show(std::nullopt);
        sender.pinPrompt_->show(PinPromptState{peer, pinGiven});
      });
      finish();
      return;
    case Kind::ended:
      change([prepared](Sender& sender, ActiveTransfer& transfer) {
        // A refusal is worded in the language set now, not the one copied at the start; other
        // endings show the engine's text.
        const std::optional<QString> message =
            prepared.declined
                ? Localization::resolveStrings(sender.sources_.settings().language).transferDeclined
                : prepared.error;
        transfer.change([&](ActiveTransferState& header) {
          header.status = prepared.status;
          header.endTimeMs = nowMs();
          header.errorMessage = message;
        });
      });
      finish();
      return;
    case Kind::nothingToSend:
      link->deliver([token, task = job.task, sendMode = job.settings.sendMode](Sender& sender) {
        if (sender.ownsTransfer(token)) {
          ActiveTransfer& transfer = *sender.transfer_;
          transfer.changeEveryRow([](TransferFileProgress& row) {
            row.status = FileTransferStatus::finished;
            // No upload will report progress for these rows, so their byte count is filled in
            // here.
            row.transferredBytes = row.totalBytes;
          });
          transfer.change([](ActiveTransferState& header) {
            header.status = SessionStatus::finished;
            header.endTimeMs = nowMs();
          });
        }
        // Outside the ownership test on purpose: closing the transfer shown does not keep a
        // completed send from clearing the selection.
        sender.clearSelectionAfter(task, sendMode);
      });
      finish();
      return;
    case Kind::accepted:
      break;
  }

  // The peer may take only some files. With three offered and tokens for two, the third row
  // becomes skipped, the upload loop passes over it, and the send can still end as finished.
  const QSet<QString> accepted(prepared.tokens.keyBegin(), prepared.tokens.keyEnd());
  change([accepted, sessionId = prepared.sessionId](Sender&, ActiveTransfer& transfer) {
    transfer.changeEveryRow([&](TransferFileProgress& row) {
      if (!accepted.contains(row.fileId)) row.status = FileTransferStatus::skipped;
    });
    transfer.change([&](ActiveTransferState& header) {
      // peerCancelled() matches on this id and cancelActiveTransfer() sends it to the peer.
      header.sessionId = sessionId;
      header.status = SessionStatus::transferring;
      header.endTimeMs.reset();
      header.errorMessage.reset();
      header.speedBytesPerSec = 0;
    });
  });

  bool failed = false;
  bool cancelled = false;
  // One file after another in selection order. A failed file is marked and the loop goes on; a
  // cancelled one ends it.
  for (const auto& item : job.items) {
    if (!accepted.contains(item.id)) continue;
    change([id = item.id](Sender& sender, ActiveTransfer&) {
      sender.setFileStatus(id, FileTransferStatus::transferring, std::nullopt, std::nullopt);
    });
    const auto onProgress = [link, token](const QByteArray& event) {
      const auto progress = transfer::readUploadProgress(event);
      if (!progress) return;
      link->deliver([token, progress = *progress](Sender& sender) {
        if (sender.ownsTransfer(token)) sender.setFileProgress(progress.fileId, progress.sent);
      });
    };
    const auto uploaded = transfer::readUploadResult(ZelvoBridge::sendUploadFile(
        transfer::uploadRequest(job.identity, job.target, prepared.sessionId, item,
                                prepared.tokens.value(item.id)),
        token, onProgress));
    if (uploaded.ok) {
      // The size is given as the bytes transferred, so the row ends full without relying on a last
      // progress event.
      change([id = item.id, size = item.size](Sender& sender, ActiveTransfer&) {
        sender.setFileStatus(id, FileTransferStatus::finished, std::nullopt, size);
      });
      continue;
    }
    // Set for a cancel too, so the final step tests for cancelling before it looks at this.
    failed = true;
    change([id = item.id, uploaded](Sender& sender, ActiveTransfer& transfer) {
      sender.setFileStatus(id, FileTransferStatus::failed, uploaded.error, std::nullopt);
      if (uploaded.cancelled) {
        transfer.change([](ActiveTransferState& header) { header.status = SessionStatus::cancelled; });
      }
    });
    if (uploaded.cancelled) {
      cancelled = true;
      break;
    }
  }

  link->deliver([token, task = job.task, failed, cancelled,
                 sendMode = job.settings.sendMode](Sender& sender) {
    bool wasCancelled = cancelled;
    if (sender.ownsTransfer(token)) {
      ActiveTransfer& transfer = *sender.transfer_;
      // A cancel may also have been recorded in the header from elsewhere; that status is kept
      // rather than overwritten. Otherwise one failed file out of two gives finishedWithErrors,
      // and the selection stays for another try.
      wasCancelled = wasCancelled || transfer.status() == SessionStatus::cancelled;
      transfer.change([&](ActiveTransferState& header) {
        if (!wasCancelled) {
          header.status = failed ? SessionStatus::finishedWithErrors : SessionStatus::finished;
        }
        header.endTimeMs = nowMs();
        header.speedBytesPerSec = 0;
      });
    }
    if (!wasCancelled && !failed) sender.clearSelectionAfter(task, sendMode);
  });
  finish();
}

// The engine is stopped first, so the send ends even if the peer is no longer among the nearby
// devices. The header is not changed here; the pipeline reports the cancelled upload.
void Sender::cancelActiveTransfer() {
  if (!transfer_->active() || transfer_->isReceiving()) return;
  if (cancelToken_ > 0) ZelvoBridge::engine().cancel_token(cancelToken_);
  for (const auto& device : sources_.nearbyDevices()) {
    // The first channel is compared because targetOf() took the host shown from there. The empty
    // test guards first() and also ensures that the target below has a value.
    if (device.channels.isEmpty() || device.channels.first().host != transfer_->peerHost()) {
      continue;
    }
    const auto target = transfer::targetOf(device);
    const QByteArray request =
        transfer::cancelRequest(sources_.identity(), *target, transfer_->sessionId());
    // The peer may be slow to answer; the engine's calls above stopped the
    // send already. The word goes beside the sends, not behind a scan or a
    // restart on the network lane.
    static_cast<void>(context_.lanes().run(WorkLanes::Lane::Transfers,
                                           [request] { ZelvoBridge::sendCancel(request); }));
    return;
  }
}

// Stops only the engine's calls; no cancel request goes back, as the peer already knows. Another
// session's id is ignored.
void Sender::peerCancelled(const QString& sessionId) {
  if (transfer_->active() && !transfer_->isReceiving() && transfer_->sessionId() == sessionId &&
      cancelToken_ > 0) {
    ZelvoBridge::engine().cancel_token(cancelToken_);
  }
}

// With nothing shown, ownsTransfer() turns false and the pipeline's later row and header changes
// are dropped, while its uploads go on.
void Sender::dismissActiveTransfer() { transfer_->show(std::nullopt); }

void Sender::shutdown() {
  // Once mark and token are cleared, a late ended() matches neither, so the signal is not emitted
  // a second time.
  if (task_) {
    task_->store(true);
    task_.reset();
    emit sendUnderWayChanged();
  }
  if (cancelToken_ > 0) {
    const auto& engine = ZelvoBridge::engine();
    engine.cancel_token(cancelToken_);
    engine.free_cancel_token(cancelToken_);
    cancelToken_ = -1;
  }
}

}  // namespace zelvo

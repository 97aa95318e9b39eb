// Sending: the send pipeline (hashing, prepare-upload, uploads with progress,
// the outbound report) and the user's cancel in either direction.
//
// A pipeline changes the transfer shown only while it is its own: a send, not
// a receive, under the cancel token it was started with. A newer send, or a
// receive accepted meanwhile, is never touched by an older pipeline. What the
// send's outcome means beyond the transfer shown (the selection cleared after
// a send that went through, the send no longer under way) holds for as long
// as no newer send has replaced it, whatever is shown.
#include "zelvo_store.hpp"

#include "file_helper.h"
#include "localization.h"
#include "send_records.hpp"
#include "transfer_rows.hpp"
#include "zelvo_bridge.hpp"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

#include <future>
#include <thread>

namespace zelvo {

namespace {

// Wall-clock time, used for start and end stamps; the speed samples take monotonicMs() instead.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Runs `work` on the store's thread and waits for its result; nullopt when the
// store is gone before it ran.
template <typename Result>
std::optional<Result> askStore(const std::shared_ptr<ReceiverLink<ZelvoStore>>& link,
                               std::function<Result(ZelvoStore&)> work) {
  // The promise is kept only by the queued call: when that call is dropped
  // unrun (the store went away), the slot's destructor answers "gone".
  struct Slot {
    std::promise<std::optional<Result>> promise;
    bool answered = false;
    ~Slot() {
      if (!answered) promise.set_value(std::nullopt);
    }
  };
  // Shared because std::function needs a copyable callable and std::promise can only be moved.
  auto slot = std::make_shared<Slot>();
  auto answer = slot->promise.get_future();
  // The slot is moved into the call, so this thread keeps no reference. If it kept one, a dropped
  // call would not run the destructor and get() below would wait forever. For the same reason
  // askStore must not be called on the store's own thread: the queued call could not run while
  // that thread waits.
  const bool queued = link->deliver([slot = std::move(slot), work = std::move(work)](ZelvoStore& store) {
    slot->promise.set_value(work(store));
    slot->answered = true;
  });
  if (!queued) return std::nullopt;
  return answer.get();
}

}  // namespace

// What a send pipeline takes at its start and works on to its end.
struct ZelvoStore::SendJob {
  std::int64_t token = -1;
  // The store's mark of this send while it is the newest one.
  std::shared_ptr<std::atomic<bool>> task;
  // The job holds copies taken on the store's thread, so the pipeline never reads store members
  // from its own thread, and a selection edited during the send does not change what is sent.
  QList<SelectedSendItem> items;
  AppSettings settings;
  SecurityContext identity;
  PeerDevice peer;
  transfer::PeerTarget target;
  std::optional<QString> pin;
  std::int64_t discoveryHandle = -1;
  QString deviceModel;
};

// Ownership is decided by the token: once a send with token 6 has replaced the one with token 5,
// this is false for 5. The idle value of activeSendCancelToken_ is -1, so without the check for a
// positive token a job holding -1 would match a store that is not sending.
bool ZelvoStore::sendOwnsTransfer(std::int64_t token) const {
  const ActiveTransfer& transfer = *transfers_->activeTransfer();
  return transfer.active() && !transfer.isReceiving() && activeSendCancelToken_ == token &&
         token > 0;
}

void ZelvoStore::sendToDevice(const PeerDevice& peer, const std::optional<QString>& pin) {
  const QList<SelectedSendItem>& selection = selectedItems();
  if (selection.isEmpty()) {
    showToast(Localization::resolveStrings(settings().language).selectionTitle);
    return;
  }
  // Checked before the running send is touched: a peer without a usable target leaves that send
  // going.
  const auto target = transfer::targetOf(peer);
  if (!target) return;
  const auto& engine = ZelvoBridge::engine();
  if (activeSendCancelToken_ >= 1) {
    engine.cancel_token(activeSendCancelToken_);
    engine.free_cancel_token(activeSendCancelToken_);
    activeSendCancelToken_ = -1;
  }
  if (activeSendTask_) activeSendTask_->store(true);
  // Later closures compare this pointer, not the flag's value, to learn whether their send is
  // still the newest one.
  activeSendTask_ = std::make_shared<std::atomic<bool>>(false);
  const std::int64_t token = engine.create_cancel_token();
  activeSendCancelToken_ = token;
  // Sends and receives share these two fields. Left as they were, the first speed would be
  // measured against the bytes of the previous transfer.
  lastSpeedSampleMs_ = monotonicMs();
  lastSpeedSampleBytes_ = 0;

  ActiveTransferState transfer;
  // A local id that stands until the peer accepts; the pipeline then replaces it with the session
  // id from the answer.
  transfer.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  transfer.isReceiving = false;
  transfer.peerAlias = peer.alias;
  transfer.peerHost = target->host;
  transfer.peerDeviceType = peer.deviceType;
  transfer.status = SessionStatus::waiting;
  for (const auto& item : selection) {
    TransferFileProgress row;
    // The item's id ties everything together: the pipeline uses it as the key of the file records,
    // of the upload tokens and of each row update.
    row.fileId = item.id;
    row.fileName = item.fileName;
    row.fileType = item.fileType;
    row.totalBytes = item.size;
    row.textContent = item.textContent;
    transfer.files.append(std::move(row));
  }
  transfer.startTimeMs = nowMs();
  publishPinPrompt(std::nullopt);
  publishActiveTransfer(std::move(transfer));

  SendJob job;
  job.token = token;
  job.task = activeSendTask_;
  job.items = selection;
  job.settings = settings();
  job.identity = securityContext();
  job.peer = peer;
  job.target = *target;
  job.pin = pin;
  job.discoveryHandle = discoveryHandle();
  job.deviceModel = FileHelper::deviceModelIdentifier();
  // The thread is detached and captures the link instead of the store, so it may outlive the
  // store; its deliveries are then refused.
  std::thread([link = link_, job = std::move(job)] { runSendPipeline(link, job); }).detach();
}

// Runs on the send's own thread and blocks in the engine calls. It changes the store only through
// closures posted over the link, which run in the order posted. Each way out ends with finish().
void ZelvoStore::runSendPipeline(const std::shared_ptr<ReceiverLink<ZelvoStore>>& link,
                                 const SendJob& job) {
  const auto& engine = ZelvoBridge::engine();
  const std::int64_t token = job.token;
  // Has to be the last thing posted. It clears the token and task that the outcome closures
  // compare, so an outcome posted after it would be dropped.
  const auto finish = [&] {
    engine.free_cancel_token(token);
    link->deliver([token, task = job.task](ZelvoStore& store) {
      if (store.activeSendCancelToken_ == token) store.activeSendCancelToken_ = -1;
      if (store.activeSendTask_ == task) {
        store.activeSendTask_.reset();
        store.transferStateChanged();
      }
    });
  };
  // Applies `change` to the transfer while it is still this send's own.
  const auto change = [&](std::function<void(ZelvoStore&, ActiveTransfer&)> apply) {
    link->deliver([token, apply = std::move(apply)](ZelvoStore& store) {
      // Tested when the call runs, not when it is posted, since a newer send may have started in
      // between.
      if (!store.sendOwnsTransfer(token)) return;
      apply(store, *store.transfers_->activeTransfer());
    });
  };

  // Files are hashed before the request, one after another.
  QJsonObject records;
  for (const auto& item : job.items) {
    std::optional<QString> hash;
    if (job.settings.verifyChecksums && item.filePath) {
      hash = transfer::hashOf(ZelvoBridge::hashFile(*item.filePath, token));
    }
    records.insert(item.id, buildWireFileDto(item, hash));
  }
  // With exceptions turned off, malformed text gives a discarded value instead of a throw, which
  // would end the process on this thread.
  const auto files = nlohmann::json::parse(
      QJsonDocument(records).toJson(QJsonDocument::Compact).toStdString(), nullptr, false);

  const auto webShare =
      askStore<bool>(link, [](ZelvoStore& store) {
        return store.network_->webShareMode() == WebShareMode::download;
      });
  // Tests whether there was an answer, not what it was: a store that says false still goes on, and
  // only a store that is gone stops here.
  if (!webShare) {
    finish();
    return;
  }
  const auto info = transfer::ownInfoRecord(job.settings, job.identity.fingerprint, job.deviceModel,
                                            *webShare);
  const auto prepared = transfer::readPrepareResult(
      ZelvoBridge::sendPrepareUpload(
          transfer::prepareUploadRequest(job.identity, job.target, info, files, job.pin), token),
      job.discoveryHandle > 0);
  // Done ahead of the switch, so that attempts which ended or need a pin can be reported as well.
  if (prepared.reportOutbound) {
    ZelvoBridge::discoveryReportOutbound(job.discoveryHandle, job.target.fingerprint,
                                         job.target.host, static_cast<std::int32_t>(job.target.port),
                                         job.target.protocol, prepared.outboundError);
  }

  using Kind = transfer::PrepareOutcome::Kind;
  switch (prepared.kind) {
    case Kind::pinRequired:
      // The waiting transfer gives way to the prompt. pinGiven is true when this attempt already
      // carried a pin.
      link->deliver([token, peer = job.peer, pinGiven = job.pin.has_value()](ZelvoStore& store) {
        if (!store.sendOwnsTransfer(token)) return;
        store.publishActiveTransfer(std::nullopt);
        store.publishPinPrompt(PinPromptState{peer, pinGiven});
      });
      finish();
      return;
    case Kind::ended:
      change([prepared](ZelvoStore& store, ActiveTransfer& transfer) {
        const std::optional<QString> message =
            prepared.declined
                ? Localization::resolveStrings(store.settings().language).transferDeclined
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
      link->deliver([token, task = job.task, sendMode = job.settings.sendMode](ZelvoStore& store) {
        if (store.sendOwnsTransfer(token)) {
          ActiveTransfer& transfer = *store.transfers_->activeTransfer();
          transfer.changeEveryRow([](TransferFileProgress& row) {
            row.status = FileTransferStatus::finished;
            row.transferredBytes = row.totalBytes;
          });
          transfer.change([](ActiveTransferState& header) {
            header.status = SessionStatus::finished;
            header.endTimeMs = nowMs();
          });
        }
        // Outside the ownership check: if the user dismissed the transfer meanwhile, the selection
        // is still cleared.
        if (store.activeSendTask_ == task && sendMode == SendMode::single) store.clearSelection();
      });
      finish();
      return;
    case Kind::accepted:
      break;
  }

  // The peer may take only some files. With three items and tokens for two, the third row becomes
  // skipped and the upload loop passes over it.
  const QSet<QString> accepted(prepared.tokens.keyBegin(), prepared.tokens.keyEnd());
  change([accepted, sessionId = prepared.sessionId](ZelvoStore&, ActiveTransfer& transfer) {
    transfer.changeEveryRow([&](TransferFileProgress& row) {
      if (!accepted.contains(row.fileId)) row.status = FileTransferStatus::skipped;
    });
    transfer.change([&](ActiveTransferState& header) {
      header.sessionId = sessionId;
      header.status = SessionStatus::transferring;
      header.endTimeMs.reset();
      header.errorMessage.reset();
      header.speedBytesPerSec = 0;
    });
  });

  bool failed = false;
  bool cancelled = false;
  for (const auto& item : job.items) {
    if (!accepted.contains(item.id)) continue;
    change([id = item.id](ZelvoStore& store, ActiveTransfer&) {
      store.updateFileStatus(id, FileTransferStatus::transferring, std::nullopt, std::nullopt);
    });
    const auto onProgress = [link, token](const QByteArray& event) {
      const auto progress = transfer::readUploadProgress(event);
      if (!progress) return;
      link->deliver([token, progress = *progress](ZelvoStore& store) {
        if (store.sendOwnsTransfer(token)) {
          store.updateFileTransferProgress(progress.fileId, progress.sent);
        }
      });
    };
    const auto uploaded = transfer::readUploadResult(ZelvoBridge::sendUploadFile(
        transfer::uploadRequest(job.identity, job.target, prepared.sessionId, item,
                                prepared.tokens.value(item.id)),
        token, onProgress));
    if (uploaded.ok) {
      // Passing the full size fills the row even if the last progress event reported less.
      change([id = item.id, size = item.size](ZelvoStore& store, ActiveTransfer&) {
        store.updateFileStatus(id, FileTransferStatus::finished, std::nullopt, size);
      });
      continue;
    }
    // A plain failure does not stop the loop: if the second of three files fails, the third is
    // still sent and the transfer ends as finishedWithErrors. Only a cancel breaks off.
    failed = true;
    change([id = item.id, uploaded](ZelvoStore& store, ActiveTransfer& transfer) {
      store.updateFileStatus(id, FileTransferStatus::failed, uploaded.error, std::nullopt);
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
                 sendMode = job.settings.sendMode](ZelvoStore& store) {
    bool wasCancelled = cancelled;
    if (store.sendOwnsTransfer(token)) {
      ActiveTransfer& transfer = *store.transfers_->activeTransfer();
      // A cancel can show in the upload result or only in the transfer's status; either one keeps
      // the status from being overwritten below.
      wasCancelled = wasCancelled || transfer.status() == SessionStatus::cancelled;
      transfer.change([&](ActiveTransferState& header) {
        if (!wasCancelled) {
          header.status = failed ? SessionStatus::finishedWithErrors : SessionStatus::finished;
        }
        header.endTimeMs = nowMs();
        header.speedBytesPerSec = 0;
      });
    }
    // Clearing also deletes the selection's temporary archives, so it waits until the uploads are
    // over. After a failure or a cancel the items stay selected.
    if (store.activeSendTask_ == task && !wasCancelled && !failed &&
        sendMode == SendMode::single) {
      store.clearSelection();
    }
  });
  finish();
}

void ZelvoStore::cancelActiveTransfer() {
  ActiveTransfer& transfer = *transfers_->activeTransfer();
  if (!transfer.active()) return;
  if (transfer.isReceiving()) {
    if (serverHandle() > 0) ZelvoBridge::cancelServerSession(serverHandle(), transfer.sessionId());
    transfer.change([](ActiveTransferState& header) {
      header.status = SessionStatus::cancelled;
      header.endTimeMs = nowMs();
    });
    return;
  }
  // Only cancelled here, not freed: the pipeline is still using the token and frees it in
  // finish(). The final status also comes from the pipeline.
  if (activeSendCancelToken_ > 0) ZelvoBridge::engine().cancel_token(activeSendCancelToken_);
  // The transfer keeps just the peer's host, so the device is looked up by its first channel.
  // Without a match the peer is sent no cancel, but the local one above still holds.
  for (const auto& device : nearbyDevices()) {
    if (device.channels.isEmpty() || device.channels.first().host != transfer.peerHost()) {
      continue;
    }
    const auto target = transfer::targetOf(device);
    const QByteArray request =
        transfer::cancelRequest(securityContext(), *target, transfer.sessionId());
    // The request is built on this thread, where the store's identity is read; only the sending
    // goes to the queue, so the caller does not wait for the network.
    networkQueue_->post([request] { ZelvoBridge::sendCancel(request); });
    return;
  }
}

// Does not cancel the token: a send under way goes on, but no longer owns a shown transfer, so its
// row and status changes are dropped.
void ZelvoStore::dismissActiveTransfer() { publishActiveTransfer(std::nullopt); }

}  // namespace zelvo

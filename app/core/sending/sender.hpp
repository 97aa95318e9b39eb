#pragma once
// The send half of `store.transfers`: sending the selection to a device (the
// send pipeline on the Transfers lane), the user's cancel of a send, and
// closing the transfer shown.
//
// What a send needs is taken when it starts (the selection, the settings, the
// own identity, the device, whether the browser share offers downloads), so
// the pipeline never asks the GUI thread anything; what it reports comes back
// as queued deliveries. A pipeline changes the transfer shown only while it is
// its own: a send, not a receive, under the cancel token it was started with.
// A newer send, or a receive accepted meanwhile, is never touched by an older
// pipeline. What the send's outcome means beyond the transfer shown (the
// selection cleared after a send that went through, the send no longer under
// way) holds for as long as no newer send has replaced it, whatever is shown.

#include "model/models.h"
#include "store/store_context.hpp"
#include "background/receiver_link.hpp"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelvo {

class ActiveTransfer;
class PinPrompt;
class SelectionState;

class Sender : public QObject {
  Q_OBJECT

 public:
  // What the sender reads from the other areas, on the GUI thread.
  struct Sources {
    std::function<AppSettings()> settings;
    // The identity in use.
    std::function<SecurityContext()> identity;
    // Whether the browser share offers downloads now.
    std::function<bool()> webShareOffersDownloads;
    // The discovery instance running now; -1 for none.
    std::function<std::int64_t()> discoveryHandle;
    std::function<QList<PeerDevice>()> nearbyDevices;
    std::function<void(const QString&)> showToast;
  };

  Sender(StoreContext& context, SelectionState* selection, ActiveTransfer* transfer,
         PinPrompt* pinPrompt, Sources sources, QObject* parent);
  ~Sender() override;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // `pin` absent: no PIN; present (even empty): sent as given.
  void sendToDevice(const PeerDevice& device, const std::optional<QString>& pin);
  // Cancels the send shown: its engine calls at once, and the peer's session.
  void cancelActiveTransfer();
  // Closes the transfer shown (an ended one; a running one keeps running).
  void dismissActiveTransfer();
  // A peer cancelled the session the transfer shown sends in.
  void peerCancelled(const QString& sessionId);

  // Whether a send's pipeline runs (from its start until it has told its end).
  bool sendUnderWay() const { return task_ != nullptr; }
  // The running send's cancel token; -1 for none.
  std::int64_t cancelToken() const { return cancelToken_; }
  // Whether the transfer shown is the send started with this cancel token.
  bool ownsTransfer(std::int64_t token) const;

  // Cancels the send that runs and frees its token; its pipeline ends soon
  // and reports nothing more. Before the lanes are closed.
  void shutdown();

  // ---- tests
  void setCancelTokenForTesting(std::int64_t token) { cancelToken_ = token; }

 signals:
  // sendUnderWay() changed.
  void sendUnderWayChanged();

 private:
  struct Job;
  static void runPipeline(const std::shared_ptr<ReceiverLink<Sender>>& link, const Job& job);
  // The pipeline's end: the token and the mark of this send are let go.
  void ended(std::int64_t token, const std::shared_ptr<std::atomic<bool>>& task);
  void setFileStatus(const QString& fileId, FileTransferStatus status,
                     const std::optional<QString>& error,
                     const std::optional<std::int64_t>& transferred);
  void setFileProgress(const QString& fileId, std::int64_t sent);
  void clearSelectionAfter(const std::shared_ptr<std::atomic<bool>>& task, SendMode mode);

  StoreContext& context_;
  SelectionState* selection_;
  ActiveTransfer* transfer_;
  PinPrompt* pinPrompt_;
  Sources sources_;
  std::shared_ptr<ReceiverLink<Sender>> link_;
  // The running send's stop mark (none = no send running); the pipeline
  // clears it when it ends, unless a newer send has replaced it.
  std::shared_ptr<std::atomic<bool>> task_;
  std::int64_t cancelToken_ = -1;
  // Monotonic milliseconds and bytes of the last speed sample.
};

}  // namespace zelvo

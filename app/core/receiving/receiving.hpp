#pragma once
// The receive half of `store.transfers`: the server's events turned into the
// incoming request, the rows of the receiving transfer, received texts and
// their history entries, and the answers to a browser download share.
//
// Events come in the engine's order on the GUI thread. The question where a
// received file goes is answered on the engine's thread (receive_targets.hpp);
// this part only hears of the answer. A received text is read back from its
// private file on the Compute lane; its row and history entry are published
// when it has been read, so a long text never holds the GUI thread.

#include "history/history_state.hpp"
#include "model/models.h"
#include "receiving/receive_targets.hpp"
#include "store/store_context.hpp"
#include "transfers/transfer_objects.hpp"
#include "transfers/transfer_rows.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace zelvo {

class Receiving : public QObject {
  Q_OBJECT

 public:
  // What receiving asks of the rest of the application, and tells it.
  struct Links {
    // The running server's and discovery's handles (< 1: none).
    std::function<std::int64_t()> serverHandle;
    std::function<std::int64_t()> discoveryHandle;
    // Quick save's setting and the favourites it may trust.
    std::function<QuickSaveMode()> quickSave;
    std::function<QList<FavoriteDevice>()> favorites;
    // What a browser download share offers (the selection).
    std::function<QList<SelectedSendItem>()> sharedItems;
    // The receiver of this device's send cancelled the session.
    std::function<void(const QString& sessionId)> peerCancelledSend;
    // The server's listener stopped, with the engine's reason.
    std::function<void(const QString& error)> listenerFailed;
  };

  Receiving(StoreContext& context, ActiveTransfer* transfer, IncomingRequest* request,
            HistoryState* history, std::shared_ptr<ReceiveTargets> targets, Links links,
            QObject* parent);

  // Accepts the ticked offers (declines when none is ticked) or declines.
  void respondToIncomingRequest(bool accept);
  // Cancels the receive shown: the engine ends the session's uploads, and the
  // transfer reads cancelled at once.
  void cancelActiveTransfer();
  void setIncomingFileSelected(const QString& fileId, bool selected);

  // One server event, on the GUI thread, in the engine's order.
  void handleServerEventJson(const QByteArray& json);
  void handleServerEvent(const nlohmann::json& event);
  // An offer already read (off the GUI thread).
  void onPrepareUpload(const IncomingRequestState& request);
  // A file's target was handed to the engine (on its thread, or here when
  // the instance's handle was not known there yet).
  void onFileUploadAnswered(const QString& sessionId, const QString& fileId);

 private:
  void answerIncomingRequest(const IncomingRequestState& request, bool accept);
  bool ownsTransfer(const QString& sessionId) const;
  void onFileUpload(const nlohmann::json& event);
  void onReceiveProgress(const nlohmann::json& event);
  void onReceiveFileResult(const nlohmann::json& event);
  // A file's result with its text, when it is a text that was read.
  void completeFileResult(const QString& sessionId, const QString& fileId, bool success,
                          const std::optional<QString>& error,
                          const std::optional<ReceiveTargets::Target>& target,
                          const std::optional<QString>& text);
  void onSessionEnd(const nlohmann::json& event);
  void onWebFileDownload(const nlohmann::json& event);

  StoreContext& context_;
  ActiveTransfer* transfer_;
  IncomingRequest* request_;
  HistoryState* history_;
  std::shared_ptr<ReceiveTargets> targets_;
  Links links_;
  // The receiving transfer's last speed sample (monotonic milliseconds).
};

}  // namespace zelvo

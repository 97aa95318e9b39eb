#pragma once
// `store.transfers`: the incoming request and the transfer in progress. The
// receive half's operations are the receiving part's, the send half's the
// sender's; the store hands both in once it has made them.

#include "model/models.h"
#include "transfers/transfer_objects.hpp"

#include <QObject>
#include <QString>

namespace zelvo {

class Receiving;
class Sender;

class TransfersState : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::ActiveTransfer* activeTransfer READ activeTransfer CONSTANT)
  Q_PROPERTY(zelvo::IncomingRequest* incomingRequest READ incomingRequest CONSTANT)

 public:
  explicit TransfersState(QObject* parent = nullptr);

  ActiveTransfer* activeTransfer() const { return activeTransfer_; }
  IncomingRequest* incomingRequest() const { return incomingRequest_; }

  // Accepts the ticked offers (declines when none is ticked) or declines.
  Q_INVOKABLE void respondToIncomingRequest(bool accept);
  // Ticks or unticks one offer: the only way an offer's `selected` changes.
  Q_INVOKABLE void setIncomingFileSelected(const QString& fileId, bool selected);
  // Sends the selection to the device, without a PIN or with one (the PIN
  // prompt's text, exactly as typed).
  Q_INVOKABLE void sendToDevice(const zelvo::PeerDevice& device);
  Q_INVOKABLE void sendToDevice(const zelvo::PeerDevice& device, const QString& pin);
  // Cancels the transfer shown, a receive or a send.
  Q_INVOKABLE void cancelActiveTransfer();
  // Closes an ended transfer (its sheet's Done).
  Q_INVOKABLE void dismissActiveTransfer();

  // ---- for the store
  void setReceiving(Receiving* receiving) { receiving_ = receiving; }
  void setSender(Sender* sender) { sender_ = sender; }

 private:
  ActiveTransfer* activeTransfer_;
  IncomingRequest* incomingRequest_;
  Receiving* receiving_ = nullptr;
  Sender* sender_ = nullptr;
};

}  // namespace zelvo

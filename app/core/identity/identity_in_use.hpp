#pragma once
// The device identity the network services run under. DeviceIdentity says
// which identity is at hand (stored, temporary, or none yet while the Secret
// Service is asked); this decides when it is taken into use: the first one at
// once, a later one (the stored identity handed over after a temporary start)
// only while no transfer is under way, since taking it restarts the server
// and would cut the transfer off.
//
// A key that has to be made (first launch, or a temporary identity) is made
// on the Compute lane: the window never waits for the RSA key generation.

#include "model/models.h"

#include <QObject>

#include <functional>

namespace zelvo {

class DeviceIdentity;
class StoreContext;

class IdentityInUse : public QObject {
  Q_OBJECT

 public:
  // `transferUnderWay`: whether a transfer or a request runs that a restart
  // would cut off.
  IdentityInUse(StoreContext& context, std::function<bool()> transferUnderWay,
                QObject* parent = nullptr);

  // Reads the identity (once). `restartWanted` follows whenever an identity
  // is to be taken into use.
  void start();
  // No more restarts are asked for (the application ends).
  void close() { closed_ = true; }

  // Whether an identity is at hand (stored or temporary).
  bool known() const;
  // Takes the newest identity at hand into use.
  void adopt();
  // The identity in use; empty before the first adopt().
  const SecurityContext& context() const { return context_; }
  // Whether a newer identity than the one in use waits for the transfers
  // under way to end.
  bool deferred() const;
  // After every change of what is under way: a deferred identity is asked
  // for as soon as nothing is.
  void transfersChanged();

  DeviceIdentity* deviceIdentity() const { return identity_; }

 signals:
  // An identity is at hand that the services should start (or restart) with.
  void restartWanted();
  // context() changed.
  void adopted();

 private:
  void onIdentityChanged();

  StoreContext& storeContext_;
  std::function<bool()> transferUnderWay_;
  DeviceIdentity* identity_ = nullptr;
  SecurityContext context_;
  bool closed_ = false;
};

}  // namespace zelvo

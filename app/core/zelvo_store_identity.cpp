// The device identity the store runs under: known at once when its key is at
// hand, otherwise as soon as the Secret Service answers, or after a short
// wait as an identity of this run only (DeviceIdentity).
#include "zelvo_store.hpp"

#include "device_identity.h"

#include <QLoggingCategory>
#include <QTimer>

namespace zelvo {

namespace {
Q_LOGGING_CATEGORY(lcStoreIdentity, "zelvo.store")
}  // namespace

// No interface text says this; the toast shows it as it stands.
const QString ZelvoStore::damagedSettingsToast = QStringLiteral(
    "The settings file was damaged. It was kept aside, and the defaults are in use.");

void ZelvoStore::startIdentity() {
  identity_ = context_->preferences().makeIdentity(this).release();
  connect(identity_, &DeviceIdentity::changed, this, &ZelvoStore::onIdentityChanged);
  // An identity that had to wait for the transfers is taken once they end.
  connect(transfers_->activeTransfer(), &ActiveTransfer::changed, this,
          &ZelvoStore::transferStateChanged);
  connect(transfers_->incomingRequest(), &IncomingRequest::changed, this,
          &ZelvoStore::transferStateChanged);
  identity_->load();
  if (identityKnown()) adoptIdentity();
}

bool ZelvoStore::identityKnown() const {
  return identity_ != nullptr && identity_->state() != DeviceIdentity::State::waiting;
}

void ZelvoStore::adoptIdentity() {
  if (!identityKnown()) return;
  securityContext_ = identity_->context();
  network_->setFingerprintShort(securityContext_.fingerprint.left(8));
}

void ZelvoStore::onIdentityChanged() {
  if (shutDown_ || !identityKnown()) return;
  const bool first = securityContext_.fingerprint.isEmpty();
  // The first identity starts the services. A later one (the stored identity
  // the service handed over after a temporary start) restarts them, unless
  // that would cut off a transfer: then it is taken as soon as none runs.
  if (!first && transferUnderWay()) {
    qCInfo(lcStoreIdentity) << "the stored identity is used once the transfers under way end";
    return;
  }
  restartNetworkServices(true);
}

bool ZelvoStore::identityDeferred() const {
  return !shutDown_ && identityKnown() && !securityContext_.fingerprint.isEmpty() &&
         identity_->context() != securityContext_;
}

void ZelvoStore::transferStateChanged() {
  if (!identityDeferred()) return;
  // Once the change that told this has run to its end: a restart clears the
  // handles that the rest of it may still use.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (identityDeferred() && !transferUnderWay()) restartNetworkServices(true);
      },
      Qt::QueuedConnection);
}

void ZelvoStore::closeIdentity() {
  if (identity_) identity_->close();
}

bool ZelvoStore::transferUnderWay() const {
  const ActiveTransfer& transfer = *transfers_->activeTransfer();
  return transfers_->incomingRequest()->active() || sender_->sendUnderWay() ||
         (transfer.active() && !transfer.hasEnded());
}

void ZelvoStore::tellOfDamagedSettings() {
  if (!context_->preferences().damagedSettingsKeptAs()) return;
  qCWarning(lcStoreIdentity) << "the settings file could not be read; it was kept as"
                             << *context_->preferences().damagedSettingsKeptAs();
  // Once the event loop runs, so that the window is there to show it.
  QTimer::singleShot(0, this, [this] { showToast(damagedSettingsToast); });
}

}  // namespace zelvo

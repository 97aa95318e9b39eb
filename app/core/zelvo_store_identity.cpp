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
  identity_ = prefs_->makeIdentity(this).release();
  connect(identity_, &DeviceIdentity::changed, this, &ZelvoStore::onIdentityChanged);
  identity_->load();
  if (identityKnown()) adoptIdentity();
}

bool ZelvoStore::identityKnown() const {
  return identity_ != nullptr && identity_->state() != DeviceIdentity::State::waiting;
}

void ZelvoStore::adoptIdentity() {
  if (!identityKnown()) return;
  securityContext_ = identity_->context();
  const QString shortFingerprint = securityContext_.fingerprint.left(8);
  if (shortFingerprint != fingerprintShort_) {
    fingerprintShort_ = shortFingerprint;
    emit fingerprintShortChanged();
  }
}

void ZelvoStore::onIdentityChanged() {
  if (shutDown_ || !identityKnown()) return;
  const bool first = securityContext_.fingerprint.isEmpty();
  // The first identity starts the services. A later one (the stored identity
  // the service handed over after a temporary start) restarts them, unless
  // that would cut off a transfer: then the next restart takes it.
  if (!first && transferUnderWay()) {
    qCInfo(lcStoreIdentity) << "the stored identity is used from the next restart";
    return;
  }
  restartNetworkServices(true);
}

void ZelvoStore::closeIdentity() {
  if (identity_) identity_->close();
}

bool ZelvoStore::transferUnderWay() const {
  return incomingRequest_.has_value() || activeSendTask_ != nullptr ||
         (activeTransfer_.has_value() && !activeTransfer_->endTimeMs.has_value());
}

void ZelvoStore::tellOfDamagedSettings() {
  if (!prefs_->damagedSettingsKeptAs()) return;
  qCWarning(lcStoreIdentity) << "the settings file could not be read; it was kept as"
                             << *prefs_->damagedSettingsKeptAs();
  // Once the event loop runs, so that the window is there to show it.
  QTimer::singleShot(0, this, [this] { showToast(damagedSettingsToast); });
}

}  // namespace zelvo

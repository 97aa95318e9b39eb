#include "identity/identity_in_use.hpp"

#include "identity/device_identity.h"
#include "store/store_context.hpp"

#include <QLoggingCategory>

namespace zelvo {

namespace {
Q_LOGGING_CATEGORY(lcIdentityInUse, "zelvo.store")
}  // namespace

IdentityInUse::IdentityInUse(StoreContext& context, std::function<bool()> transferUnderWay,
                             QObject* parent)
    : QObject(parent), storeContext_(context), transferUnderWay_(std::move(transferUnderWay)) {}

void IdentityInUse::start() {
  if (identity_ != nullptr) return;
  identity_ = storeContext_.preferences().makeIdentity(this).release();
  WorkLanes& lanes = storeContext_.lanes();
  DeviceIdentity* identity = identity_;
  identity_->setGenerationRunner(
      [&lanes, identity](IdentityGenerator generate, std::function<void(QByteArray)> done) {
        lanes.run(WorkLanes::Lane::Compute, identity, std::move(generate), std::move(done));
      });
  connect(identity_, &DeviceIdentity::changed, this, &IdentityInUse::onIdentityChanged);
  identity_->load();
  if (known()) adopt();
}

bool IdentityInUse::known() const {
  return identity_ != nullptr && identity_->state() != DeviceIdentity::State::waiting;
}

void IdentityInUse::adopt() {
  if (!known() || identity_->context() == context_) return;
  context_ = identity_->context();
  emit adopted();
}

bool IdentityInUse::deferred() const {
  return !closed_ && known() && !context_.fingerprint.isEmpty() && identity_->context() != context_;
}

void IdentityInUse::onIdentityChanged() {
  if (closed_ || !known()) return;
  const bool first = context_.fingerprint.isEmpty();
  // The first identity starts the services. A later one (the stored identity
  // the service handed over after a temporary start) restarts them, unless
  // that would cut off a transfer: then it is taken as soon as none runs.
  if (!first && transferUnderWay_ && transferUnderWay_()) {
    qCInfo(lcIdentityInUse) << "the stored identity is used once the transfers under way end";
    return;
  }
  emit restartWanted();
}

void IdentityInUse::transfersChanged() {
  if (!deferred()) return;
  // Once the change that told this has run to its end: a restart clears the
  // handles that the rest of it may still use.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (deferred() && !(transferUnderWay_ && transferUnderWay_())) emit restartWanted();
      },
      Qt::QueuedConnection);
}

}  // namespace zelvo

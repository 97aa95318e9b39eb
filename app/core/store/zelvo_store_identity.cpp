// What the store tells the identity: whether a transfer is under way (see
// IdentityInUse), and the damaged settings file found at launch.
#include "store/zelvo_store.hpp"

#include <QLoggingCategory>
#include <QTimer>

namespace zelvo {

namespace {
Q_LOGGING_CATEGORY(lcStoreIdentity, "zelvo.store")
}  // namespace

// No interface text says this; the toast shows it as it stands.
const QString ZelvoStore::damagedSettingsToast = QStringLiteral(
    "The settings file was damaged. It was kept aside, and the defaults are in use.");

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

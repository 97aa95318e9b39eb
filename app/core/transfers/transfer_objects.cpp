/*
 * Holds the state that the views show for a transfer, an incoming request and a PIN prompt.
 * ActiveTransfer and IncomingRequest each split their record into a header without files and a
 * list model that owns the files. Changes go through their methods, which update header or model,
 * mark the cached record stale and then signal; record() joins the two halves again on demand.
 * TransferRowsModel keeps running sums beside its rows, so totals need no walk over the list.
 * Nothing here takes a lock, and record() writes its cache although it is const, so an object must
 * be used from one thread.
 */
#include "transfers/transfer_objects.hpp"

#include "texts/localization.h"
#include "transfers/transfer_rows.hpp"
#include "model/view_rules.hpp"

#include <algorithm>
#include <limits>

namespace zelvo {

namespace {

// Limits a 128-bit sum to the qint64 range. Two rows of 9223372036854775807 bytes each add up
// without overflow and are reported as 9223372036854775807.
qint64 pinned(__int128 value) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  if (value > kMax) return kMax;
  if (value < kMin) return kMin;
  return static_cast<qint64>(value);
}

bool isRunning(SessionStatus status) {
  return status == SessionStatus::waiting || status == SessionStatus::transferring;
}

}  // namespace

// ---------------------------------------------------------------------------
// TransferRowsModel

int TransferRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

// Several roles are derived from more than one field of the row. When such a rule changes,
// rolesChanged must change with it, or views keep showing the old value.
QVariant TransferRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() < 0 ||
      index.row() >= rows_.size()) {
    return {};
  }
  const TransferFileProgress& row = rows_[index.row()];
  const bool hasText = row.fileType == QLatin1String("text") && row.textContent.has_value();
  switch (role) {
    case FileIdRole:
      return row.fileId;
    case Qt::DisplayRole:
    case FileNameRole:
      return row.fileName;
    case FileTypeRole:
      return row.fileType;
    case TotalBytesRole:
      return row.totalBytes;
    case SizeTextRole:
      return byteCountText(row.totalBytes);
    case TransferredBytesRole:
      return row.transferredBytes;
    case StatusRole:
      return QVariant::fromValue(row.status);
    case ErrorRole:
      return row.error.value_or(QString());
    case HasErrorRole:
      return row.error.has_value();
    case SavedPathRole:
      return row.savedPath.value_or(QString());
    case TextContentRole:
      return row.textContent.value_or(QString());
    case CanOpenRole:
      // Depends on isReceiving_ as well as on the row. That flag is set in reset, where the model
      // reset makes views read all roles again.
      return isReceiving_ && row.status == FileTransferStatus::finished && row.savedPath.has_value();
    case HasTextRole:
      return hasText;
    case ShowsCopyRole:
      return hasText && row.status == FileTransferStatus::finished;
    default:
      return {};
  }
}

QHash<int, QByteArray> TransferRowsModel::roleNames() const {
  return {{FileIdRole, "fileId"},
          {FileNameRole, "fileName"},
          {FileTypeRole, "fileType"},
          {TotalBytesRole, "totalBytes"},
          {SizeTextRole, "sizeText"},
          {TransferredBytesRole, "transferredBytes"},
          {StatusRole, "status"},
          {ErrorRole, "error"},
          {HasErrorRole, "hasError"},
          {SavedPathRole, "savedPath"},
          {TextContentRole, "textContent"},
          {CanOpenRole, "canOpen"},
          {HasTextRole, "hasText"},
          {ShowsCopyRole, "showsCopy"}};
}

// Adds a row to the sums (sign 1) or takes it out (sign -1). The sums match rows_ only if a row is
// removed with exactly the values it was added with, so this must run before and after each
// replacement of a row.
void TransferRowsModel::account(const TransferFileProgress& row, int sign) {
  progress_ += sign * static_cast<__int128>(row.progressBytes());
  speed_ += sign * static_cast<__int128>(transfer::speedBytesOf(row));
  total_ += sign * static_cast<__int128>(row.totalBytes);
  finished_ += row.status == FileTransferStatus::finished ? sign : 0;
  failed_ += row.status == FileTransferStatus::failed ? sign : 0;
}

// Replaces all rows and rebuilds the index and the sums from zero. Several rows may share a file
// id, so the index keeps a list of row numbers for each id; changes in place leave those numbers
// valid.
void TransferRowsModel::reset(const QList<TransferFileProgress>& rows, bool isReceiving) {
  const int before = int(rows_.size());
  beginResetModel();
  rows_ = rows;
  isReceiving_ = isReceiving;
  rowsOfFile_.clear();
  progress_ = speed_ = total_ = 0;
  finished_ = failed_ = 0;
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    rowsOfFile_[rows_[i].fileId].append(int(i));
    account(rows_[i], 1);
  }
  endResetModel();
  // Sent after endResetModel, so a slot that reads the count finds the model in its new state.
  if (before != rows_.size()) emit countChanged();
}

// Compares two versions of a row and lists the roles to announce, including derived ones: a new
// status also affects canOpen and showsCopy. A difference in a field that is not compared here
// yields no role, and applyToRow then drops the change.
QList<int> TransferRowsModel::rolesChanged(const TransferFileProgress& a,
                                           const TransferFileProgress& b) const {
  QList<int> roles;
  if (a.fileName != b.fileName) roles << FileNameRole;
  if (a.fileType != b.fileType) roles << FileTypeRole << HasTextRole << ShowsCopyRole;
  if (a.totalBytes != b.totalBytes) roles << TotalBytesRole << SizeTextRole;
  if (a.transferredBytes != b.transferredBytes) roles << TransferredBytesRole;
  if (a.status != b.status) roles << StatusRole << CanOpenRole << ShowsCopyRole;
  if (a.error != b.error) roles << ErrorRole << HasErrorRole;
  if (a.savedPath != b.savedPath) roles << SavedPathRole << CanOpenRole;
  if (a.textContent != b.textContent) roles << TextContentRole << HasTextRole << ShowsCopyRole;
  // Roles can be added twice, such as ShowsCopyRole when both type and status differ. std::unique
  // removes only neighbouring duplicates, hence the sort.
  std::sort(roles.begin(), roles.end());
  roles.erase(std::unique(roles.begin(), roles.end()), roles.end());
  return roles;
}

// Runs the change on a copy, so the old row is still there to compare with and to take out of the
// sums. If no role differs, the copy is discarded, nothing is signalled and the result is false.
bool TransferRowsModel::applyToRow(int row,
                                   const std::function<void(TransferFileProgress&)>& change) {
  TransferFileProgress next = rows_[row];
  change(next);
  const QList<int> roles = rolesChanged(rows_[row], next);
  if (roles.isEmpty()) return false;
  // Must come before the assignment: afterwards the old values are gone and the sums would drift.
  account(rows_[row], -1);
  rows_[row] = std::move(next);
  account(rows_[row], 1);
  const QModelIndex at = index(row);
  emit dataChanged(at, at, roles);
  return true;
}

// Applies the change to every row with this id and returns whether at least one row differs
// afterwards. An unknown id gives false.
bool TransferRowsModel::changeRows(const QString& fileId,
                                   const std::function<void(TransferFileProgress&)>& change) {
  const auto found = rowsOfFile_.constFind(fileId);
  if (found == rowsOfFile_.constEnd()) return false;
  bool changed = false;
  // applyToRow stands on the left of `||` so that it still runs for later rows once `changed` is
  // true.
  for (int row : *found) changed = applyToRow(row, change) || changed;
  return changed;
}

bool TransferRowsModel::changeEveryRow(const std::function<void(TransferFileProgress&)>& change) {
  bool changed = false;
  for (qsizetype row = 0; row < rows_.size(); ++row) {
    changed = applyToRow(int(row), change) || changed;
  }
  return changed;
}

// The limit is applied on reading only. The stored sums stay exact, so taking out a huge row later
// brings them back to the right value.
qint64 TransferRowsModel::progressBytes() const { return pinned(progress_); }
qint64 TransferRowsModel::speedBytes() const { return pinned(speed_); }
qint64 TransferRowsModel::totalBytes() const { return pinned(total_); }

// ---------------------------------------------------------------------------
// ActiveTransfer

ActiveTransfer::ActiveTransfer(QObject* parent)
    : QObject(parent), rows_(new TransferRowsModel(this)) {
  notifyTimer_.setSingleShot(true);
  // The delayed notice passes true, so it is sent at once and not weighed against the interval
  // again.
  connect(&notifyTimer_, &QTimer::timeout, this, [this] { notify(true); });
}

QString ActiveTransfer::sessionId() const { return header_ ? header_->sessionId : QString(); }
bool ActiveTransfer::isReceiving() const { return header_ && header_->isReceiving; }
QString ActiveTransfer::peerAlias() const { return header_ ? header_->peerAlias : QString(); }
QString ActiveTransfer::peerHost() const { return header_ ? header_->peerHost : QString(); }
QString ActiveTransfer::peerDeviceType() const {
  return header_ ? header_->peerDeviceType.value_or(QString()) : QString();
}
// Without a transfer this reads as waiting, which is also a real status. running() therefore
// checks the header first and does not rely on this value.
SessionStatus ActiveTransfer::status() const {
  return header_ ? header_->status : SessionStatus::waiting;
}
ActiveTransfer::Tone ActiveTransfer::toneOf(SessionStatus status) {
  switch (status) {
    case SessionStatus::finishedWithErrors:
    case SessionStatus::declined:
      return Tone::failure;
    case SessionStatus::finished:
      return Tone::success;
    case SessionStatus::waiting:
    case SessionStatus::transferring:
    case SessionStatus::cancelled:
      break;
  }
  return Tone::neutral;
}
bool ActiveTransfer::running() const { return header_ && isRunning(header_->status); }
qint64 ActiveTransfer::startTimeMs() const { return header_ ? header_->startTimeMs : 0; }
bool ActiveTransfer::hasEnded() const { return header_ && header_->endTimeMs.has_value(); }
qint64 ActiveTransfer::endTimeMs() const {
  return header_ ? header_->endTimeMs.value_or(0) : 0;
}
QString ActiveTransfer::errorMessage() const {
  return header_ ? header_->errorMessage.value_or(QString()) : QString();
}
bool ActiveTransfer::hasErrorMessage() const { return header_ && header_->errorMessage.has_value(); }
qint64 ActiveTransfer::speedBytesPerSec() const { return header_ ? header_->speedBytesPerSec : 0; }

// Computes the share from the byte counts and limits it to 0 to 1: 250 of 1000 bytes give 0.25.
// With no files or a total of zero there is nothing to divide by, so the status decides: 1 for
// finished, 0 for all else.
double ActiveTransfer::progressFraction() const {
  const qint64 total = totalByteCount();
  if (fileCount() > 0 && total > 0) {
    const double fraction = static_cast<double>(transferredBytes()) / static_cast<double>(total);
    return std::clamp(fraction, 0.0, 1.0);
  }
  return header_ && header_->status == SessionStatus::finished ? 1.0 : 0.0;
}

QString ActiveTransfer::statusLine() const {
  if (!header_) return {};
  switch (header_->status) {
    case SessionStatus::waiting:
      return strings_.waitingResponse;
    case SessionStatus::transferring: {
      // The cast cuts off the fraction instead of rounding, so 0.996 shows as 99% and not as 100%
      // before the end.
      const int percent = static_cast<int>(progressFraction() * 100.0);
      return QString::number(percent) + QStringLiteral("% \u2022 ") +
             byteCountText(transferredBytes()) + QStringLiteral(" / ") +
             byteCountText(totalByteCount());
    }
    case SessionStatus::finished:
      return strings_.transferFinished;
    case SessionStatus::finishedWithErrors:
      // A message stored in the header takes the place of the general error text.
      return header_->errorMessage.value_or(strings_.transferErrors);
    case SessionStatus::declined:
      return strings_.transferDeclined;
    case SessionStatus::cancelled:
      return strings_.transferCancelled;
  }
  return {};
}

// Joins up to two parts: the file count from two files on, and the speed while running and above
// zero. With 3 of 5 files finished and no speed it gives "3/5"; for a single file without speed it
// is empty.
QString ActiveTransfer::detailLine() const {
  if (!header_) return {};
  QStringList parts;
  if (fileCount() >= 2) {
    parts << QString::number(finishedCount()) + QLatin1Char('/') + QString::number(fileCount());
  }
  if (isRunning(header_->status) && header_->speedBytesPerSec > 0) {
    parts << byteCountText(header_->speedBytesPerSec) + QStringLiteral("/s");
  }
  return parts.join(QStringLiteral(" \u2022 "));
}

QString ActiveTransfer::title() const {
  if (!header_) return {};
  return Localization::format(
      header_->isReceiving ? strings_.receivingFromFormat : strings_.sendingToFormat,
      {header_->peerAlias});
}

// Rebuilds the joined record only if something changed since the last call, so a burst of progress
// events costs no copies of the file list. The returned reference points to the cache, whose
// content is replaced by the next call after a change.
const std::optional<ActiveTransferState>& ActiveTransfer::record() const {
  if (recordStale_) {
    record_ = header_;
    if (record_) record_->files = rows_->records();
    recordStale_ = false;
  }
  return record_;
}

// Starts showing a transfer, or clears everything when given none. Clearing an object that is
// already empty does nothing and sends no signal.
void ActiveTransfer::show(const std::optional<ActiveTransferState>& transfer) {
  if (!transfer && !header_) return;
  if (transfer) {
    ActiveTransferState header = *transfer;
    // The rows live in the model alone. A second list in the header would go out of date with the
    // first row change.
    header.files.clear();
    header_ = std::move(header);
    rows_->reset(transfer->files, transfer->isReceiving);
    // Restarts the speed measurement at the present time with zero bytes, so the first speed is
    // not measured against the transfer shown before.
    speedSample_ = {clock_ ? clock_() : 0, 0};
  } else {
    header_.reset();
    rows_->reset({}, false);
  }
  // Set before the notice, so that a slot which calls record() gets a rebuilt one.
  recordStale_ = true;
  notify(true);
}

// Edits the header through a callback and signals only if it differs afterwards. Without a
// transfer the callback is not run.
void ActiveTransfer::change(const std::function<void(ActiveTransferState&)>& apply) {
  if (!header_) return;
  const ActiveTransferState before = *header_;
  apply(*header_);
  // Throws away files the callback may have put in, since rows are changed through changeRows and
  // changeEveryRow. It also keeps the comparison with `before` to header fields.
  header_->files.clear();
  if (*header_ == before) return;
  recordStale_ = true;
  // A new status, or an end time that appears or goes away, is told at once. Other changes, such
  // as speed, may wait for the interval.
  notify(header_->status != before.status ||
         header_->endTimeMs.has_value() != before.endTimeMs.has_value());
}

// Returns false without a transfer, for an unknown file and for a change that leaves the rows as
// they were; the record then stays cached and no notice is sent.
bool ActiveTransfer::changeRows(const QString& fileId,
                                const std::function<void(TransferFileProgress&)>& change) {
  if (!header_ || !rows_->changeRows(fileId, change)) return false;
  recordStale_ = true;
  notify(false);
  return true;
}

void ActiveTransfer::changeEveryRow(const std::function<void(TransferFileProgress&)>& change) {
  if (!header_ || !rows_->changeEveryRow(change)) return;
  recordStale_ = true;
  notify(false);
}

void ActiveTransfer::setStrings(const AppStrings& strings) {
  if (strings == strings_) return;
  strings_ = strings;
  // The status line and title are built from these texts when read, so a notice is enough to
  // refresh them. Without a transfer both are empty in any language.
  if (header_) notify(true);
}

// Updates the rows of the file first, because the speed is taken from the sum over all rows and
// must include the new bytes.
void ActiveTransfer::recordProgress(const QString& fileId, std::int64_t transferred) {
  if (!header_) return;
  changeRows(fileId, [transferred](TransferFileProgress& row) {
    transfer::applyProgressToRow(row, transferred);
  });
  // Starts from the current speed, so the old value remains if sampleSpeed sets no new one;
  // change() then finds no difference and stays silent.
  qint64 speed = header_->speedBytesPerSec;
  transfer::sampleSpeed(rows_->speedBytes(), clock_ ? clock_() : 0, speedSample_, speed);
  change([speed](ActiveTransferState& header) { header.speedBytesPerSec = speed; });
}

// An interval of zero or less turns the delay off. Without a clock the time reads as 0 throughout,
// so after the first notice the delayed ones rely on the timer alone.
void ActiveTransfer::setNotifyClock(std::function<qint64()> clock, int intervalMs) {
  clock_ = std::move(clock);
  notifyIntervalMs_ = intervalMs;
}

void ActiveTransfer::notify(bool now) {
  // Every notice makes a view read the totals and texts again; counts and
  // speed change with every progress event of every file, so they are told at
  // most once per interval. A change of status is told at once.
  const qint64 at = clock_ ? clock_() : 0;
  const qint64 since = at - lastNotifyMs_;
  // A negative difference means the clock was set back; sending at once stores the new time and
  // avoids a wait longer than the interval.
  if (now || !notifiedOnce_ || notifyIntervalMs_ <= 0 || since >= notifyIntervalMs_ || since < 0) {
    // Cancels a waiting notice, because this one already covers its changes.
    notifyTimer_.stop();
    lastNotifyMs_ = at;
    notifiedOnce_ = true;
    emit changed();
    return;
  }
  // A running timer is left alone, so a steady stream of events cannot keep pushing the notice
  // back. With an interval of 100 and the last notice at 1000, an event at 1030 starts 70 ms, one
  // at 1060 changes nothing, and both are told at about 1100.
  if (!notifyTimer_.isActive()) notifyTimer_.start(int(notifyIntervalMs_ - since));
}

// ---------------------------------------------------------------------------
// IncomingRequest

IncomingRequest::IncomingRequest(QObject* parent)
    : QObject(parent), offers_(new IncomingOffersModel(this)) {}

QString IncomingRequest::sessionId() const { return header_ ? header_->sessionId : QString(); }
QString IncomingRequest::senderAlias() const { return header_ ? header_->senderAlias : QString(); }
QString IncomingRequest::senderIp() const { return header_ ? header_->senderIp : QString(); }
QString IncomingRequest::senderModel() const {
  return header_ ? header_->senderModel.value_or(QString()) : QString();
}
QString IncomingRequest::senderDeviceType() const {
  return header_ ? header_->senderDeviceType.value_or(QString()) : QString();
}
QString IncomingRequest::senderFingerprint() const {
  return header_ ? header_->senderFingerprint.value_or(QString()) : QString();
}

// Works like ActiveTransfer::record(): header and offers are joined on the first call after a
// change, and the result is kept until the next one.
const std::optional<IncomingRequestState>& IncomingRequest::record() const {
  if (recordStale_) {
    record_ = header_;
    if (record_) record_->files = offers_->records();
    recordStale_ = false;
  }
  return record_;
}

// Replaces or clears the request. Both signals are sent because new offers bring their own
// selection, and views may listen to only one of the two.
void IncomingRequest::show(const std::optional<IncomingRequestState>& request) {
  if (!request && !header_) return;
  if (request) {
    IncomingRequestState header = *request;
    header.files.clear();
    header_ = std::move(header);
    offers_->setOffers(request->files);
  } else {
    header_.reset();
    offers_->setOffers({});
  }
  recordStale_ = true;
  emit changed();
  emit selectionChanged();
}

// Sends selectionChanged alone, since the sender's details stay the same. The result is false,
// with no signal, if there is no request or the offers model reports no change.
bool IncomingRequest::setSelected(const QString& fileId, bool selected) {
  if (!header_ || !offers_->setSelected(fileId, selected)) return false;
  recordStale_ = true;
  emit selectionChanged();
  return true;
}

// ---------------------------------------------------------------------------
// PinPrompt

void PinPrompt::show(const std::optional<PinPromptState>& prompt) {
  // Showing an equal prompt again sends no signal, so views do not react to a repeat.
  if (prompt == prompt_) return;
  prompt_ = prompt;
  emit changed();
}

}  // namespace zelvo

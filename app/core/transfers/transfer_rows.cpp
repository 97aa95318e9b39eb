/*
 * Turns progress counts, file statuses and results into changes of a transfer's rows, its speed
 * and its closing status. The functions that take a file id loop over the rows and leave the rule
 * itself to the one-row functions. Nothing is stored here: the caller owns the record and the
 * speed sample, and must pass the same sample to successive calls because each speed is measured
 * against the previous one.
 */
#include "transfers/transfer_rows.hpp"

#include "model/view_rules.hpp"

#include <algorithm>

namespace zelvo::transfer {

// Only a queued row changes status here, so a late count leaves a failed or skipped row's status
// alone. A count of 1200 on a row of 1000 bytes is stored as 1000.
void applyProgressToRow(TransferFileProgress& row, qint64 transferred) {
  if (row.status == FileTransferStatus::finished) return;
  row.transferredBytes = std::min(row.totalBytes, transferred);
  if (row.status == FileTransferStatus::queued) row.status = FileTransferStatus::transferring;
}

void applyFileStatusToRow(TransferFileProgress& row, FileTransferStatus status,
                          const std::optional<QString>& error, std::optional<qint64> transferred) {
  row.status = status;
  // An empty error or count keeps what the row has, so an earlier error survives a later status
  // that brings none.
  if (error) row.error = error;
  if (transferred) row.transferredBytes = *transferred;
}

void applyReceiveFileResultToRow(TransferFileProgress& row, bool success,
                                 const std::optional<QString>& error,
                                 const std::optional<QString>& savedPath,
                                 const std::optional<QString>& text) {
  if (success) {
    row.status = FileTransferStatus::finished;
    row.transferredBytes = row.totalBytes;
  } else {
    row.status = FileTransferStatus::failed;
  }
  // Error and saved path are overwritten even when empty, which clears older values; the text is
  // replaced only when one is given. A failed row keeps the bytes it had reached.
  row.error = error;
  row.savedPath = savedPath;
  if (text) row.textContent = text;
}

qint64 progressBytesOf(const TransferFileProgress& row) { return row.progressBytes(); }

qint64 speedBytesOf(const TransferFileProgress& row) {
  return row.status == FileTransferStatus::finished ? row.totalBytes : row.transferredBytes;
}

void sampleSpeed(qint64 total, qint64 nowMs, SpeedSample& sample, qint64& speedBytesPerSec) {
  const qint64 elapsed = nowMs - sample.atMs;
  // Returning early leaves the last speed standing and keeps zero out of the division below.
  if (elapsed < speedSampleIntervalMs) return;
  // A total that fell gives 0, not a negative speed. 2,000,000 more bytes in 500 ms give 4,000,000
  // per second.
  speedBytesPerSec = std::max<qint64>(0, total - sample.bytes) * 1000 / elapsed;
  sample.atMs = nowMs;
  sample.bytes = total;
}

qint64 speedTotal(const ActiveTransferState& transfer) {
  qint64 total = 0;
  for (const auto& row : transfer.files) total = saturatingAdd(total, speedBytesOf(row));
  return total;
}

void applyProgress(ActiveTransferState& transfer, const QString& fileId, qint64 transferred,
                   qint64 nowMs, SpeedSample& sample) {
  for (auto& row : transfer.files) {
    if (row.fileId == fileId) applyProgressToRow(row, transferred);
  }
  sampleSpeed(speedTotal(transfer), nowMs, sample, transfer.speedBytesPerSec);
}

void applyFileStatus(ActiveTransferState& transfer, const QString& fileId,
                     FileTransferStatus status, const std::optional<QString>& error,
                     std::optional<qint64> transferred) {
  for (auto& row : transfer.files) {
    if (row.fileId == fileId) applyFileStatusToRow(row, status, error, transferred);
  }
}

void applyReceiveFileResult(ActiveTransferState& transfer, const QString& fileId, bool success,
                            const std::optional<QString>& error,
                            const std::optional<QString>& savedPath,
                            const std::optional<QString>& text) {
  for (auto& row : transfer.files) {
    if (row.fileId == fileId) applyReceiveFileResultToRow(row, success, error, savedPath, text);
  }
}

SessionStatus receiveEndStatus(bool anyRowFailed, const QString& reason) {
  // Tested before the rows, so a cancelled session with failed rows still ends as cancelled.
  if (reason == QLatin1String("cancelled")) return SessionStatus::cancelled;
  return anyRowFailed ? SessionStatus::finishedWithErrors : SessionStatus::finished;
}

SessionStatus receiveEndStatus(const ActiveTransferState& transfer, const QString& reason) {
  const bool anyFailed = std::any_of(transfer.files.begin(), transfer.files.end(), [](const auto& r) {
    return r.status == FileTransferStatus::failed;
  });
  return receiveEndStatus(anyFailed, reason);
}

void finishAllRows(ActiveTransferState& transfer) {
  for (auto& row : transfer.files) {
    row.status = FileTransferStatus::finished;
    row.transferredBytes = row.totalBytes;
  }
}

void skipRowsNotAccepted(ActiveTransferState& transfer, const QSet<QString>& accepted) {
  for (auto& row : transfer.files) {
    if (!accepted.contains(row.fileId)) row.status = FileTransferStatus::skipped;
  }
}

bool isFinal(SessionStatus status) {
  switch (status) {
    case SessionStatus::waiting:
    case SessionStatus::transferring:
      return false;
    // A status not named above counts as final, so a new unfinished one needs its own case.
    default:
      return true;
  }
}

}  // namespace zelvo::transfer

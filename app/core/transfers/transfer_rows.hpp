#pragma once
// The rows and status of the one transfer the store shows, in either
// direction: per-file progress with the speed sample, per-file status and
// results, and the final status of a session. Pure functions over the record,
// so the state table of each direction can be checked case by case.

#include "model/models.h"

#include <QSet>
#include <QString>

#include <optional>

namespace zelvo::transfer {

// The speed is recomputed at most this often.
inline constexpr qint64 speedSampleIntervalMs = 400;

// Sample times are milliseconds of a clock that never jumps: a change of the
// wall clock would give a negative or huge time between two samples.
struct SpeedSample {
  qint64 atMs = 0;   // when the last sample was taken
  qint64 bytes = 0;  // the transfer's byte total then
};

// Each rule exists once, for one row; the functions over a whole transfer
// apply it to every row of the file id.

// A progress count: the row's bytes move to the count (capped at the row's
// size, and never lowered on a finished row, since a late count can follow the
// file's result), and a queued row starts transferring.
void applyProgressToRow(TransferFileProgress& row, qint64 transferred);
// The row's status, and its error and bytes when given.
void applyFileStatusToRow(TransferFileProgress& row, FileTransferStatus status,
                          const std::optional<QString>& error, std::optional<qint64> transferred);
// A received file's result (see applyReceiveFileResult).
void applyReceiveFileResultToRow(TransferFileProgress& row, bool success,
                                 const std::optional<QString>& error,
                                 const std::optional<QString>& savedPath,
                                 const std::optional<QString>& text);
// What a row adds to the transfer's progress (ActiveTransferState's
// transferredBytes) and to the total the speed is measured on (finished rows
// in full, others as far as they got).
qint64 progressBytesOf(const TransferFileProgress& row);
qint64 speedBytesOf(const TransferFileProgress& row);
// Samples the speed when at least 400 ms passed since the last sample, from
// the byte total now.
void sampleSpeed(qint64 total, qint64 nowMs, SpeedSample& sample, qint64& speedBytesPerSec);

// A progress count for one file (applyProgressToRow), then the speed sample.
void applyProgress(ActiveTransferState& transfer, const QString& fileId, qint64 transferred,
                   qint64 nowMs, SpeedSample& sample);

// The byte total the speed is measured on.
qint64 speedTotal(const ActiveTransferState& transfer);

// Rows of `fileId` get the status, and the error and bytes when given.
void applyFileStatus(ActiveTransferState& transfer, const QString& fileId,
                     FileTransferStatus status, const std::optional<QString>& error,
                     std::optional<qint64> transferred);

// A received file's result: finished in full or failed, with the engine's
// error, the saved path of a file and the text of a received text.
void applyReceiveFileResult(ActiveTransferState& transfer, const QString& fileId, bool success,
                            const std::optional<QString>& error,
                            const std::optional<QString>& savedPath,
                            const std::optional<QString>& text);

// The status a receive session ends in: cancelled for the reason
// "cancelled", finishedWithErrors when a row failed, finished otherwise.
SessionStatus receiveEndStatus(const ActiveTransferState& transfer, const QString& reason);
SessionStatus receiveEndStatus(bool anyRowFailed, const QString& reason);

// The peer wanted nothing sent (204): every row finished in full.
void finishAllRows(ActiveTransferState& transfer);

// Rows the peer did not accept are skipped; the others keep their status.
void skipRowsNotAccepted(ActiveTransferState& transfer, const QSet<QString>& accepted);

// Whether the transfer has reached one of its final states.
bool isFinal(SessionStatus status);

}  // namespace zelvo::transfer

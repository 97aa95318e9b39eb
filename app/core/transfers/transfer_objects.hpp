#pragma once
// The three records the store shows one at a time, as objects the views read:
// the active transfer (its status and totals, computed once here, and its rows
// as a model), the incoming request (its offers as a model) and the PIN
// prompt. Each is always there; `active` says whether it holds a record. The
// store changes them; views only read them and call the store's operations.

#include "texts/app_strings.h"
#include "model/list_models.hpp"
#include "model/models.h"
#include "transfers/transfer_rows.hpp"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace zelvo {

// The rows of the active transfer. A change of one file changes that row's
// roles only; the totals the transfer shows are kept as the rows change, so a
// progress count costs the same in a session of ten files or ten thousand.
class TransferRowsModel : public zelvo::RecordListModel {
  Q_OBJECT

 public:
  enum Role {
    FileIdRole = Qt::UserRole + 1,
    FileNameRole,
    FileTypeRole,
    TotalBytesRole,
    SizeTextRole,  // the byte-count text of totalBytes
    TransferredBytesRole,
    StatusRole,    // zelvo::model::FileTransferStatus
    ErrorRole,     // "" when none
    HasErrorRole,
    SavedPathRole,    // "" when none
    TextContentRole,  // "" when none
    // A received file written to disk: the row opens it, the folder button
    // reveals it.
    CanOpenRole,
    // A text message with its text: the row copies it.
    HasTextRole,
    // A finished text message: the row offers Copy.
    ShowsCopyRole,
  };
  Q_ENUM(Role)

  using RecordListModel::RecordListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<TransferFileProgress>& records() const { return rows_; }
  // A new transfer: a new list.
  void reset(const QList<TransferFileProgress>& rows, bool isReceiving);
  // Applies `change` to every row of `fileId`; whether a row changed.
  bool changeRows(const QString& fileId, const std::function<void(TransferFileProgress&)>& change);
  bool changeEveryRow(const std::function<void(TransferFileProgress&)>& change);

  // Totals over the rows, pinned to the 64-bit range.
  qint64 progressBytes() const;  // the transfer's transferredBytes
  qint64 speedBytes() const;     // what the speed is measured on
  qint64 totalBytes() const;     // every row's size, skipped ones included
  int finishedCount() const { return finished_; }
  int failedCount() const { return failed_; }

 private:
  void account(const TransferFileProgress& row, int sign);
  QList<int> rolesChanged(const TransferFileProgress& a, const TransferFileProgress& b) const;
  bool applyToRow(int row, const std::function<void(TransferFileProgress&)>& change);

  QList<TransferFileProgress> rows_;
  QHash<QString, QList<int>> rowsOfFile_;
  bool isReceiving_ = false;
  __int128 progress_ = 0;
  __int128 speed_ = 0;
  __int128 total_ = 0;
  int finished_ = 0;
  int failed_ = 0;
};

// The one transfer the transfer sheet follows, sending or receiving.
class ActiveTransfer : public QObject {
  Q_OBJECT
  // Its enumerations are named with their type (`ActiveTransfer.Tone.failure`):
  // the state's enumerations it shows share member names.
  Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")
  // Whether a transfer is shown; every other property is empty or 0 without.
  Q_PROPERTY(bool active READ active NOTIFY changed)
  Q_PROPERTY(QString sessionId READ sessionId NOTIFY changed)
  Q_PROPERTY(bool isReceiving READ isReceiving NOTIFY changed)
  Q_PROPERTY(QString peerAlias READ peerAlias NOTIFY changed)
  Q_PROPERTY(QString peerHost READ peerHost NOTIFY changed)
  Q_PROPERTY(QString peerDeviceType READ peerDeviceType NOTIFY changed)  // "" when none
  Q_PROPERTY(zelvo::model::SessionStatus status READ status NOTIFY changed)
  // Waiting or transferring: Cancel is offered, not Done.
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(qint64 startTimeMs READ startTimeMs NOTIFY changed)
  Q_PROPERTY(bool hasEnded READ hasEnded NOTIFY changed)
  Q_PROPERTY(qint64 endTimeMs READ endTimeMs NOTIFY changed)  // 0 until it ended
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)  // "" when none
  Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY changed)
  Q_PROPERTY(qint64 speedBytesPerSec READ speedBytesPerSec NOTIFY changed)
  // Skipped rows count nothing, finished rows their total, others what moved.
  Q_PROPERTY(qint64 transferredBytes READ transferredBytes NOTIFY changed)
  // Every row's size, skipped ones included.
  Q_PROPERTY(qint64 totalByteCount READ totalByteCount NOTIFY changed)
  Q_PROPERTY(int fileCount READ fileCount NOTIFY changed)
  Q_PROPERTY(int finishedCount READ finishedCount NOTIFY changed)
  // transferredBytes / totalByteCount in 0...1; without bytes to count, 1
  // once finished and 0 before.
  Q_PROPERTY(double progressFraction READ progressFraction NOTIFY changed)
  // The status line under the title, in the interface language.
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
  // "finished/count • speed/s", each part only where it applies; "" for none.
  Q_PROPERTY(QString detailLine READ detailLine NOTIFY changed)
  // "Sending to …" / "Receiving from …".
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // How the status line is coloured.
  Q_PROPERTY(zelvo::ActiveTransfer::Tone tone READ tone NOTIFY changed)
  Q_PROPERTY(zelvo::TransferRowsModel* rows READ rows CONSTANT)

 public:
  // The status line's colour: a failure (ended with errors, declined), a
  // success (finished) or neither (waiting, transferring, cancelled).
  enum class Tone { neutral, success, failure };
  Q_ENUM(Tone)

  explicit ActiveTransfer(QObject* parent = nullptr);

  bool active() const { return header_.has_value(); }
  QString sessionId() const;
  bool isReceiving() const;
  QString peerAlias() const;
  QString peerHost() const;
  QString peerDeviceType() const;
  SessionStatus status() const;
  bool running() const;
  qint64 startTimeMs() const;
  bool hasEnded() const;
  qint64 endTimeMs() const;
  QString errorMessage() const;
  bool hasErrorMessage() const;
  qint64 speedBytesPerSec() const;
  qint64 transferredBytes() const { return rows_->progressBytes(); }
  qint64 totalByteCount() const { return rows_->totalBytes(); }
  int fileCount() const { return rows_->count(); }
  int finishedCount() const { return rows_->finishedCount(); }
  double progressFraction() const;
  QString statusLine() const;
  QString detailLine() const;
  QString title() const;
  Tone tone() const { return toneOf(status()); }
  TransferRowsModel* rows() const { return rows_; }

  static Tone toneOf(SessionStatus status);

  // ---- for the store
  // The transfer as one record (rows included), for the store's readers.
  const std::optional<ActiveTransferState>& record() const;
  // Shows a new transfer (or none); told at once.
  void show(const std::optional<ActiveTransferState>& transfer);
  // Changes the transfer's own fields (its `files` stay empty here: rows are
  // changed through the two functions below). A change of status or end is
  // told at once; others at most once per notify interval.
  void change(const std::function<void(ActiveTransferState&)>& apply);
  bool changeRows(const QString& fileId, const std::function<void(TransferFileProgress&)>& change);
  // A file has moved `transferred` bytes: its row, and the transfer's speed
  // sampled on the notify clock since the transfer was shown.
  void recordProgress(const QString& fileId, std::int64_t transferred);
  void changeEveryRow(const std::function<void(TransferFileProgress&)>& change);
  bool anyRowFailed() const { return rows_->failedCount() > 0; }
  // The texts of the status line.
  void setStrings(const AppStrings& strings);
  // How `changed` is held back: at most once per `intervalMs` by `clock`
  // (milliseconds of a clock that never jumps).
  void setNotifyClock(std::function<qint64()> clock, int intervalMs);

 signals:
  // Anything shown changed. Changes of the rows and totals come at most once
  // per notify interval; the rows model tells its own changes at once.
  void changed();

 private:
  void notify(bool now);

  std::optional<ActiveTransferState> header_;  // `files` always empty
  TransferRowsModel* rows_;
  AppStrings strings_;
  mutable std::optional<ActiveTransferState> record_;
  mutable bool recordStale_ = false;
  std::function<qint64()> clock_;
  transfer::SpeedSample speedSample_;
  int notifyIntervalMs_ = 0;
  qint64 lastNotifyMs_ = 0;
  bool notifiedOnce_ = false;
  QTimer notifyTimer_;
};

// A request of a sender, waiting for the user's answer.
class IncomingRequest : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool active READ active NOTIFY changed)
  Q_PROPERTY(QString sessionId READ sessionId NOTIFY changed)
  Q_PROPERTY(QString senderAlias READ senderAlias NOTIFY changed)
  Q_PROPERTY(QString senderIp READ senderIp NOTIFY changed)
  Q_PROPERTY(QString senderModel READ senderModel NOTIFY changed)            // "" when none
  Q_PROPERTY(QString senderDeviceType READ senderDeviceType NOTIFY changed)  // "" when none
  // The fingerprint the sender's certificate proved; "" without one.
  Q_PROPERTY(QString senderFingerprint READ senderFingerprint NOTIFY changed)
  Q_PROPERTY(int fileCount READ fileCount NOTIFY changed)
  Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
  // Accept is offered only while at least one offer is ticked.
  Q_PROPERTY(bool anySelected READ anySelected NOTIFY selectionChanged)
  Q_PROPERTY(zelvo::IncomingOffersModel* offers READ offers CONSTANT)

 public:
  explicit IncomingRequest(QObject* parent = nullptr);

  bool active() const { return header_.has_value(); }
  QString sessionId() const;
  QString senderAlias() const;
  QString senderIp() const;
  QString senderModel() const;
  QString senderDeviceType() const;
  QString senderFingerprint() const;
  int fileCount() const { return offers_->count(); }
  int selectedCount() const { return offers_->selectedCount(); }
  bool anySelected() const { return selectedCount() > 0; }
  IncomingOffersModel* offers() const { return offers_; }

  // ---- for the store
  const std::optional<IncomingRequestState>& record() const;
  void show(const std::optional<IncomingRequestState>& request);
  bool setSelected(const QString& fileId, bool selected);

 signals:
  void changed();
  void selectionChanged();

 private:
  std::optional<IncomingRequestState> header_;  // `files` always empty
  IncomingOffersModel* offers_;
  mutable std::optional<IncomingRequestState> record_;
  mutable bool recordStale_ = false;
};

// A send the peer refused for want of a PIN.
class PinPrompt : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool active READ active NOTIFY changed)
  Q_PROPERTY(zelvo::PeerDevice device READ device NOTIFY changed)
  Q_PROPERTY(bool invalidPreviousPin READ invalidPreviousPin NOTIFY changed)

 public:
  using QObject::QObject;

  bool active() const { return prompt_.has_value(); }
  PeerDevice device() const { return prompt_ ? prompt_->device : PeerDevice{}; }
  bool invalidPreviousPin() const { return prompt_ && prompt_->invalidPreviousPin; }

  // ---- for the store
  const std::optional<PinPromptState>& record() const { return prompt_; }
  void show(const std::optional<PinPromptState>& prompt);

 signals:
  void changed();

 private:
  std::optional<PinPromptState> prompt_;
};

}  // namespace zelvo

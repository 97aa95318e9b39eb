#pragma once
// The records a send hands to the engine (own info, prepare-upload, upload,
// cancel, file records) and the reading of the engine's answers into what the
// send does next: a PIN prompt, a final status, or the accepted files.

#include "model/models.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace zelvo::transfer {

// Where a send goes: a device's first channel, and the fingerprint to pin
// when the device is verified.
struct PeerTarget {
  QString protocol;  // "HTTP" or "HTTPS"
  QString host;
  qint64 port = 0;
  std::optional<QString> expectedFingerprint;
  QString fingerprint;  // the device's, pinned or not (for outbound reports)
};

// nullopt for a device without channels.
std::optional<PeerTarget> targetOf(const PeerDevice& device);

// The register record a send introduces this device with.
nlohmann::json ownInfoRecord(const AppSettings& settings, const QString& fingerprint,
                             const QString& deviceModel, bool hasWebInterface);

QByteArray prepareUploadRequest(const SecurityContext& identity, const PeerTarget& target,
                                const nlohmann::json& info, const nlohmann::json& files,
                                const std::optional<QString>& pin);
QByteArray uploadRequest(const SecurityContext& identity, const PeerTarget& target,
                         const QString& sessionId, const SelectedSendItem& item,
                         const QString& token);
QByteArray cancelRequest(const SecurityContext& identity, const PeerTarget& target,
                         const QString& sessionId);

// The file record of a selected item for the engine; `sha256` only when the
// item was hashed.
QJsonObject wireFileRecord(const SelectedSendItem& item, const std::optional<QString>& sha256);

// The `hash` of a hashing result; nullopt for an error (a cancel included).
std::optional<QString> hashOf(const QByteArray& result);

// What a prepare-upload answer means for the send.
struct PrepareOutcome {
  enum class Kind {
    pinRequired,    // 401: the PIN prompt, no transfer
    ended,          // a final status (declined, cancelled, finishedWithErrors)
    nothingToSend,  // 204 or no session id: every row finished
    accepted,       // uploads follow
  };
  Kind kind = Kind::ended;
  SessionStatus status = SessionStatus::finishedWithErrors;  // for `ended`
  QString error;                                             // the engine's text
  bool declined = false;                                     // 403
  // Whether discovery hears of this first contact, and with which error.
  bool reportOutbound = false;
  std::optional<QString> outboundError;
  QString sessionId;
  QHash<QString, QString> tokens;  // accepted file id -> upload token
};

// `discoveryRunning`: a discovery instance was running when the send began.
PrepareOutcome readPrepareResult(const QByteArray& result, bool discoveryRunning);

struct UploadOutcome {
  bool ok = false;
  bool cancelled = false;
  QString error;
};
UploadOutcome readUploadResult(const QByteArray& result);

// An "uploadProgress" event: the file id and the bytes sent, or nullopt for
// any other text.
struct UploadProgress {
  QString fileId;
  qint64 sent = 0;
};
std::optional<UploadProgress> readUploadProgress(const QByteArray& event);

}  // namespace zelvo::transfer

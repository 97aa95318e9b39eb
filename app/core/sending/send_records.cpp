/*
 * Builds the JSON requests that prepare, upload and cancel a send, and reads the JSON results back
 * into outcome structs. The three requests share one helper for identity and address, so those
 * fields stay the same across a session. An accepted prepare result yields a session id and a
 * token per file id; an upload request needs both, a cancel request only the session id. Nothing
 * here does I/O or keeps state between calls, so the caller carries these values from step to
 * step.
 */
#include "sending/send_records.hpp"

#include "model/lenient_json.hpp"

namespace zelvo::transfer {

using nlohmann::json;
using lenient::str;

namespace {

void putTarget(json& request, const SecurityContext& identity, const PeerTarget& target) {
  request["privateKey"] = str(identity.privateKey);
  request["cert"] = str(identity.certificate);
  request["protocol"] = str(target.protocol);
  request["ip"] = str(target.host);
  request["port"] = target.port;
  // The key is left out, not sent empty, when there is no fingerprint to hold the peer to.
  if (target.expectedFingerprint) request["expectedFingerprint"] = str(*target.expectedFingerprint);
}

}  // namespace

// Only the first channel is used, so the order of the device's channels decides the address; a
// device without channels has no target.
std::optional<PeerTarget> targetOf(const PeerDevice& device) {
  if (device.channels.isEmpty()) return std::nullopt;
  const auto& channel = device.channels.first();
  PeerTarget target;
  target.protocol = channel.protocolMode == ProtocolMode::http ? QStringLiteral("HTTP")
                                                               : QStringLiteral("HTTPS");
  target.host = channel.host;
  target.port = channel.port;
  // Only a verified device's fingerprint becomes an expectation that goes into requests;
  // `fingerprint` carries the same value for verified and unverified devices alike.
  if (device.verified) target.expectedFingerprint = device.fingerprint;
  target.fingerprint = device.fingerprint;
  return target;
}

json ownInfoRecord(const AppSettings& settings, const QString& fingerprint,
                   const QString& deviceModel, bool hasWebInterface) {
  return {{"alias", str(settings.alias)},
          {"version", "2.1"},
          {"deviceModel", str(deviceModel)},
          {"deviceType", "DESKTOP"},
          {"token", str(fingerprint)},
          {"port", settings.port},
          {"protocol", settings.useHttps ? "HTTPS" : "HTTP"},
          {"hasWebInterface", hasWebInterface}};
}

QByteArray prepareUploadRequest(const SecurityContext& identity, const PeerTarget& target,
                                const json& info, const json& files,
                                const std::optional<QString>& pin) {
  json request = json::object();
  putTarget(request, identity, target);
  request["timeoutMs"] = 30000;
  request["info"] = info;
  // Anything but an object is replaced by an empty one, so "files" keeps its JSON type.
  request["files"] = files.is_object() ? files : json::object();
  if (pin && !pin->isEmpty()) request["pin"] = str(*pin);
  return lenient::write(request);
}

QByteArray uploadRequest(const SecurityContext& identity, const PeerTarget& target,
                         const QString& sessionId, const SelectedSendItem& item,
                         const QString& token) {
  json request = json::object();
  putTarget(request, identity, target);
  request["sessionId"] = str(sessionId);
  request["fileId"] = str(item.id);
  request["token"] = str(token);
  request["contentLength"] = item.size;
  // The path wins when an item has both a path and a text. With neither, the request names no
  // content source.
  if (item.filePath) {
    request["path"] = str(*item.filePath);
  } else if (item.textContent) {
    const QByteArray bytes = item.textContent->toUtf8();
    json array = json::array();
    // The cast matters where char is signed: "é" must go out as 195, 169 and not as -61, -87. For
    // items made by textItem() the array length equals contentLength, since both count the UTF-8
    // bytes of the same text.
    for (const char byte : bytes) array.push_back(static_cast<unsigned char>(byte));
    request["textBytes"] = std::move(array);
  }
  return lenient::write(request);
}

QByteArray cancelRequest(const SecurityContext& identity, const PeerTarget& target,
                         const QString& sessionId) {
  json request = json::object();
  putTarget(request, identity, target);
  request["sessionId"] = str(sessionId);
  return lenient::write(request);
}

QJsonObject wireFileRecord(const SelectedSendItem& item, const std::optional<QString>& sha256) {
  QJsonObject record{
      {QStringLiteral("id"), item.id},
      {QStringLiteral("fileName"), item.fileName},
      {QStringLiteral("size"), item.size},
      {QStringLiteral("fileType"), item.fileType},
  };
  if (sha256) record.insert(QStringLiteral("sha256"), *sha256);
  // The preview holds the whole text, not a shortened one, so the receiver can have it from the
  // offer alone.
  if (item.textContent) record.insert(QStringLiteral("preview"), *item.textContent);
  if (item.modifiedIso) {
    record.insert(QStringLiteral("metadata"),
                  QJsonObject{{QStringLiteral("modified"), *item.modifiedIso}});
  }
  return record;
}

// An error takes precedence over a hash in the same result; a result with neither also gives
// nullopt.
std::optional<QString> hashOf(const QByteArray& result) {
  const auto object = lenient::object(result.toStdString());
  if (lenient::optText(object, "error")) return std::nullopt;
  return lenient::optText(object, "hash");
}

PrepareOutcome readPrepareResult(const QByteArray& result, bool discoveryRunning) {
  const auto object = lenient::object(result.toStdString());
  PrepareOutcome outcome;
  if (const auto error = lenient::optText(object, "error")) {
    const auto status = lenient::optInteger(object, "statusCode");
    const bool cancelled = lenient::boolean(object, "cancelled", false);
    outcome.error = *error;
    // Tested before everything else, so a 401 leads to asking for a PIN even if the result is also
    // marked cancelled.
    if (status == 401) {
      outcome.kind = PrepareOutcome::Kind::pinRequired;
      return outcome;
    }
    outcome.kind = PrepareOutcome::Kind::ended;
    // Without a status code there was no HTTP answer to judge by. With discovery running, such a
    // failure is also reported as an outbound error, unless it was a cancellation, which says
    // nothing about the peer.
    if (!status && discoveryRunning) {
      if (cancelled) {
        outcome.status = SessionStatus::cancelled;
      } else {
        outcome.reportOutbound = true;
        outcome.outboundError = *error;
        outcome.status = SessionStatus::finishedWithErrors;
      }
    } else if (cancelled) {
      // Cancellation outranks the status code: a cancelled result with 403 ends as cancelled, not
      // declined.
      outcome.status = SessionStatus::cancelled;
    } else if (status == 403) {
      outcome.status = SessionStatus::declined;
      outcome.declined = true;
    } else {
      outcome.status = SessionStatus::finishedWithErrors;
    }
    return outcome;
  }
  // Set before the branches below, so an answer with nothing to send is reported as well;
  // outboundError is not set here.
  outcome.reportOutbound = discoveryRunning;
  const auto sessionId = lenient::optText(object, "sessionId");
  // A 204 means nothing to send even if a session id is present. A missing session id counts the
  // same, since no upload could be addressed without one.
  if (lenient::optInteger(object, "statusCode") == 204 || !sessionId) {
    outcome.kind = PrepareOutcome::Kind::nothingToSend;
    return outcome;
  }
  outcome.kind = PrepareOutcome::Kind::accepted;
  outcome.sessionId = *sessionId;
  if (const auto* files = lenient::member(object, "files"); files && files->is_object()) {
    for (const auto& [id, token] : files->items()) {
      // Entries whose token is not a string are skipped, so `tokens` may hold fewer files than
      // were offered, or none while the outcome is still accepted.
      if (token.is_string()) {
        outcome.tokens.insert(QString::fromStdString(id),
                              QString::fromStdString(token.get<std::string>()));
      }
    }
  }
  return outcome;
}

// Success is the absence of an error text: a result without "error" counts as ok, whatever else it
// holds.
UploadOutcome readUploadResult(const QByteArray& result) {
  const auto object = lenient::object(result.toStdString());
  UploadOutcome outcome;
  if (const auto error = lenient::optText(object, "error")) {
    outcome.error = *error;
    outcome.cancelled = lenient::boolean(object, "cancelled", false);
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

std::optional<UploadProgress> readUploadProgress(const QByteArray& event) {
  const auto object = lenient::object(event.toStdString());
  // A missing type compares unequal too, so events of other kinds and those without a type are
  // both dropped here.
  if (lenient::optText(object, "type") != QStringLiteral("uploadProgress")) return std::nullopt;
  const auto fileId = lenient::optText(object, "fileId");
  const auto* sent = lenient::member(object, "sent");
  // The number check keeps a missing or malformed "sent" from passing as a progress of 0 bytes.
  if (!fileId || sent == nullptr || !sent->is_number()) return std::nullopt;
  return UploadProgress{*fileId, lenient::integer(object, "sent", 0)};
}

}  // namespace zelvo::transfer

/*
 * Turns the engine's receive events, as parsed JSON, into the request shown to the user and into
 * the JSON sent back. A request built by readIncomingRequest goes to quickSaveAccepts, which can
 * answer it without the user, and to acceptedIdsJson, which lists the offers still selected.
 * Members are read through the lenient helpers, with fallbacks for several of them. The functions
 * share no state, so their results depend on their arguments alone.
 */
#include "receiving/incoming_records.hpp"

#include "model/lenient_json.hpp"
#include "receiving/received_name.hpp"

#include <QCollator>

#include <algorithm>

namespace zelvo::transfer {

using nlohmann::json;

IncomingRequestState readIncomingRequest(const json& event) {
  IncomingRequestState request;
  request.sessionId = lenient::text(event, "sessionId");
  // What the sender calls itself and its files is shown, and kept in the
  // history, with its hidden characters made visible.
  request.senderAlias = received_name::shown(lenient::text(event, "alias", QStringLiteral("Unknown")));
  request.senderIp = lenient::text(event, "ip");
  request.senderModel = lenient::optText(event, "deviceModel");
  if (request.senderModel) request.senderModel = received_name::shown(*request.senderModel);
  request.senderDeviceType = lenient::optText(event, "deviceType");
  // Only the fingerprint of the sender's client certificate counts. The
  // member `fingerprint` is what the sender says about itself, and every
  // announcement broadcasts each device's fingerprint, so a claim would let
  // any host pass for a favourite.
  request.senderFingerprint = lenient::optText(event, "senderFingerprint");

  // The files are taken all or none: a first pass checks that each record is an object before any
  // offer is built. With two good records and one that is a plain string, the request keeps its
  // sender but has no offers at all, rather than a partial list.
  const auto* files = lenient::member(event, "files");
  bool readable = files != nullptr && files->is_object();
  if (readable) {
    for (const auto& [id, record] : files->items()) {
      if (!record.is_object()) {
        readable = false;
        break;
      }
    }
  }
  if (readable) {
    for (const auto& [id, record] : files->items()) {
      IncomingFileOffer offer;
      offer.fileId = QString::fromStdString(id);
      offer.fileName = received_name::shownFileName(lenient::text(record, "fileName", QStringLiteral("file")));
      offer.size = lenient::integer(record, "size", 0);
      offer.fileType = lenient::text(record, "fileType", QStringLiteral("other"));
      offer.sha256 = lenient::optText(record, "sha256");
      offer.preview = lenient::optText(record, "preview");
      if (const auto* metadata = lenient::member(record, "metadata")) {
        offer.modified = lenient::optText(*metadata, "modified");
      }
      offer.selected = true;
      request.files.append(std::move(offer));
    }
  }
  // Names are compared by the rules of the default locale, not by code point, so "b.txt" comes
  // before "C.txt". Offers whose names compare equal keep the order of their file ids, as the JSON
  // object iterates by sorted key.
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(request.files.begin(), request.files.end(),
                   [&collator](const IncomingFileOffer& a, const IncomingFileOffer& b) {
                     return collator.compare(a.fileName, b.fileName) < 0;
                   });
  return request;
}

bool isFavoriteFingerprint(const QList<FavoriteDevice>& favorites,
                           const std::optional<QString>& fingerprint) {
  // A request without a proven fingerprint matches no favourite, so over plain HTTP the favourites
  // mode of quick save leaves the question to the user.
  if (!fingerprint) return false;
  return std::any_of(favorites.begin(), favorites.end(), [&](const FavoriteDevice& favorite) {
    return favorite.fingerprint.compare(*fingerprint, Qt::CaseInsensitive) == 0;
  });
}

bool quickSaveAccepts(QuickSaveMode mode, const QList<FavoriteDevice>& favorites,
                      const IncomingRequestState& request) {
  switch (mode) {
    case QuickSaveMode::on:
      return true;
    case QuickSaveMode::favorites:
      return isFavoriteFingerprint(favorites, request.senderFingerprint);
    case QuickSaveMode::off:
      return false;
  }
  // Reached only by a value outside the enumeration, which then accepts nothing.
  return false;
}

QByteArray acceptedIdsJson(const IncomingRequestState& request) {
  json ids = json::array();
  for (const auto& offer : request.files) {
    // An offer the user deselected is left out; with none selected the array is empty.
    if (offer.selected) ids.push_back(lenient::str(offer.fileId));
  }
  return lenient::write(ids, "[]");
}

QByteArray registeredDeviceJson(const json& event) {
  // The fingerprint here is what the peer says of itself, unlike the proven one in
  // readIncomingRequest. The event's `ip` becomes the record's `host`.
  json device = {{"alias", lenient::str(lenient::text(event, "alias", QStringLiteral("Device")))},
                 {"version", lenient::str(lenient::text(event, "version", QStringLiteral("2.1")))},
                 {"fingerprint", lenient::str(lenient::text(event, "fingerprint"))},
                 {"host", lenient::str(lenient::text(event, "ip"))},
                 {"port", lenient::integer(event, "port", 3333)},
                 {"protocol", lenient::str(lenient::text(event, "protocol", QStringLiteral("HTTP")))},
                 {"download", lenient::boolean(event, "download", false)}};
  // Model and type have no fallback: when absent, their keys are left out of the record instead of
  // being written empty.
  if (const auto model = lenient::optText(event, "deviceModel")) {
    device["deviceModel"] = lenient::str(*model);
  }
  if (const auto type = lenient::optText(event, "deviceType")) {
    device["deviceType"] = lenient::str(*type);
  }
  return lenient::write(device);
}

}  // namespace zelvo::transfer

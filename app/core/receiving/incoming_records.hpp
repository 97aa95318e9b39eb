#pragma once
// Reading the server's receive events into the store's records: the incoming
// request a sender makes, whether quick save accepts it, and the device record
// of a peer that registered with our server.

#include "model/models.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace zelvo::transfer {

// A "prepareUpload" event as the request the user answers: offers sorted by
// name (localized, ignoring case, stable), every offer selected. The sender's
// fingerprint is the one its client certificate proved, and none without a
// certificate (plain HTTP): the fingerprint a sender claims is never taken.
IncomingRequestState readIncomingRequest(const nlohmann::json& event);

// Whether `fingerprint` names one of the favourites, ignoring letter case.
bool isFavoriteFingerprint(const QList<FavoriteDevice>& favorites,
                           const std::optional<QString>& fingerprint);

// Whether quick save answers the request at once.
bool quickSaveAccepts(QuickSaveMode mode, const QList<FavoriteDevice>& favorites,
                      const IncomingRequestState& request);

// The ids of the selected offers, in the offers' order, as a JSON array.
QByteArray acceptedIdsJson(const IncomingRequestState& request);

// A "register" event as the device record discovery is told of.
QByteArray registeredDeviceJson(const nlohmann::json& event);

}  // namespace zelvo::transfer

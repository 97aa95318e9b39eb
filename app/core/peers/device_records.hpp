#pragma once
// Reading discovery's records of nearby devices: the engine's device list (its
// stored devices, channels best first) and its events, which carry the one
// device they are about as it was last described (one channel, and neither
// the proof of its fingerprint nor the ranking of its channels). Everything
// here is lenient: a member missing or of another type takes its default, and
// nothing an engine text holds can make a reader fail.

#include "model/models.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace zelvo::peers {

// Channels kept per device, as the engine keeps them.
inline constexpr qsizetype maxChannelsPerDevice = 16;

// The devices of the engine's list, in its order; nullopt when the text is
// not an array of objects. Devices without a fingerprint are left out.
std::optional<QList<PeerDevice>> readDeviceList(const QByteArray& json);

// One discovery event.
struct DiscoveryReport {
  enum class Kind {
    found,            // "discovered"
    changed,          // "updated"
    multicastFailed,  // "multicastFailed"
    other,            // anything else, "unreachable" included
  };
  Kind kind = Kind::other;
  // The device a found or changed report describes, when it reads (a
  // fingerprint text at least); a listed device is a confirmed one.
  std::optional<PeerDevice> device;
};
DiscoveryReport readDiscoveryEvent(const QByteArray& json);

// The row `shown` after a report about the same device: the description is
// the report's; what only the engine's list tells (the proof of the
// fingerprint, the channels' ranking and states) stays as shown, and a
// channel on a host not shown yet is added after the others.
PeerDevice withReport(const PeerDevice& shown, const PeerDevice& reported);

}  // namespace zelvo::peers

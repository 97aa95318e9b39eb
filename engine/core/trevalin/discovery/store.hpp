#pragma once

#include <trevalin/util/peer_ip.hpp>
#include <trevalin/model/discovery.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// What discovery knows of every peer device: its latest description, the ways
// to reach it with what is known of each, and a bounded log.
namespace trevalin::discovery::store {

using http::server::peer_ip::PeerIp;
using model::discovery::DeviceType;
using model::discovery::ProtocolType;

// Wall-clock time (the C interface reports it in milliseconds since the epoch).
using Time = std::chrono::system_clock::time_point;

inline constexpr std::size_t kDeviceLogLimit = 100;
// Devices the store keeps. Anyone on the network can invent fingerprints
// (each register over plain HTTP, each announcement names one), so the store
// forgets the device heard from least recently to make room for a new one.
// Far above a crowded network (5,000 devices), far below what would weigh on
// the process: with every text at its bound and a full log, a device takes
// some 25 KB.
inline constexpr std::size_t kMaxDevices = 8192;
// Ways to reach one device: a device has a few addresses per interface, but a
// peer may register from as many addresses as it has (IPv6 gives plenty). A
// new one takes the place of the one contacted least recently.
inline constexpr std::size_t kMaxChannelsPerDevice = 16;

struct HttpChannel {
  // An IP address, an IPv6 address with "%" and a zone, or a host name.
  std::string host;
  std::uint16_t port = 0;
  ProtocolType protocol = ProtocolType::Https;

  bool operator==(const HttpChannel&) const = default;
  // HttpChannel { host: "…", port: …, protocol: Https }
  std::string debug_text() const;
};

// A way to reach a device; HTTP(S) is the only kind.
struct DeviceChannel {
  HttpChannel http;

  bool operator==(const DeviceChannel&) const = default;
  // 2 for global or unique-local IPv6, 1 for IPv4, 0 for link-local IPv6 and
  // host names: higher is better.
  std::uint8_t address_preference() const;
  // Http(HttpChannel { … })
  std::string debug_text() const;
};

struct DiscoveredDevice {
  std::string alias;
  std::string version;
  std::optional<std::string> device_model;
  std::optional<DeviceType> device_type;
  std::string fingerprint;
  // Where the description came from or was reached at.
  DeviceChannel channel;
  bool download = false;

  bool operator==(const DiscoveredDevice&) const = default;
};

struct Untested {
  bool operator==(const Untested&) const = default;
};
struct Reachable {
  Time at;
  bool operator==(const Reachable&) const = default;
};
struct Failed {
  Time at;
  bool operator==(const Failed&) const = default;
};
using Outbound = std::variant<Untested, Reachable, Failed>;

struct ChannelState {
  Outbound outbound = Untested{};
  std::optional<Time> inbound_at;

  bool operator==(const ChannelState&) const = default;
};

// What an observation says about its channel.
struct ObservationKind {
  enum class Kind { OutboundOk, OutboundFailed, Inbound };
  Kind kind = Kind::OutboundOk;
  std::string error;  // OutboundFailed only

  static ObservationKind outbound_ok() { return {Kind::OutboundOk, {}}; }
  static ObservationKind outbound_failed(std::string error) {
    return {Kind::OutboundFailed, std::move(error)};
  }
  static ObservationKind inbound() { return {Kind::Inbound, {}}; }
};

// Context of an observation triggered by a multicast announcement.
struct AnnouncementSeen {
  Time at;
  PeerIp source;
};

struct DeviceLog {
  enum class Kind { OutboundOk, OutboundFailed, Inbound, Announced };
  Kind kind = Kind::OutboundOk;
  std::optional<DeviceChannel> channel;  // all but Announced
  std::string error;                     // OutboundFailed
  std::optional<PeerIp> source;          // Announced
  Time at;
};

}  // namespace trevalin::discovery::store

namespace trevalin::discovery {

// A report to the outside (the C interface turns each into a JSON event).
struct DiscoveryEvent {
  struct Discovered {
    store::DiscoveredDevice device;
  };
  struct Updated {
    store::DiscoveredDevice device;
  };
  struct Unreachable {
    store::DiscoveredDevice device;
    std::string error;
  };
  struct MulticastFailed {};

  std::variant<Discovered, Updated, Unreachable, MulticastFailed> value;
};

}  // namespace trevalin::discovery

namespace trevalin::discovery::store {

// One known device.
struct StatefulDevice {
  DiscoveredDevice device;
  // Set once an outbound HTTPS contact proved the fingerprint; never cleared.
  bool verified = false;
  // Set by the first successful contact either way; only confirmed devices
  // are listed.
  bool confirmed = false;
  // At most one channel per host text, in the order they were first added;
  // at most kMaxChannelsPerDevice.
  std::vector<std::pair<DeviceChannel, ChannelState>> channels;
  // Oldest first, at most kDeviceLogLimit entries.
  std::deque<DeviceLog> log;

  // The update rule shared by observations and outbound reports.
  std::optional<DiscoveryEvent> apply(const DiscoveredDevice& observed, const ObservationKind& kind,
                                      Time now);

  // Every channel, best first: reachable before untested before failed, then
  // by address preference, then by the most recent successful contact.
  std::vector<DeviceChannel> get_ranked_channels() const;

  // The state of exactly this channel (host, port and protocol), if held.
  const ChannelState* channel_state(const DeviceChannel& channel) const;
};

struct Observation {
  std::optional<DiscoveryEvent> event;
  StatefulDevice device;  // a copy of the entry after the change
};

struct ReportOutcome {
  enum class Kind { NoSuchDevice, Ignored, Applied };
  Kind kind = Kind::NoSuchDevice;
  std::optional<DiscoveryEvent> event;  // Applied only
};

// Every device discovery has heard of, at most one per fingerprint, in order of
// first observation, at most `capacity` of them. One plain lock guards it;
// nothing waits while holding it.
class DeviceStore {
 public:
  explicit DeviceStore(std::size_t capacity = kMaxDevices);

  // Records an observation. A device new to a full store takes the place of
  // the one heard from least recently: a successful contact either way, or
  // an announcement, counts as hearing from it; a failed contact does not.
  // The description's alias, version and model are kept to their bounds.
  Observation observe(const DiscoveredDevice& observed, const ObservationKind& kind,
                      const std::optional<AnnouncementSeen>& announcement, Time now);

  ReportOutcome report_outbound(const std::string& fingerprint, const DeviceChannel& channel,
                                const std::optional<std::string>& error, Time now);

  // Copies of the confirmed devices, in store order.
  std::vector<StatefulDevice> devices() const;
  // Every device held, confirmed or not.
  std::size_t size() const;

 private:
  struct Entry {
    StatefulDevice device;
    // When it was last heard from, as a count of such moments.
    std::uint64_t heard = 0;
  };
  using Entries = std::list<Entry>;

  Entries::iterator find(const std::string& fingerprint);
  Entries::iterator insert(const DiscoveredDevice& observed);
  void heard_from(Entries::iterator entry);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  Entries entries_;  // in order of first observation
  std::unordered_map<std::string, Entries::iterator> by_fingerprint_;
  std::map<std::uint64_t, Entries::iterator> by_silence_;  // longest silent first
  std::uint64_t next_heard_ = 0;
};

}  // namespace trevalin::discovery::store

/*
 * Keeps one record per fingerprint and folds every observation into it. The records sit in
 * `entries_`, with one index by fingerprint and one by how recently a device was heard from; both
 * hold iterators into it and must change together with it. `observe` and `report_outbound` find
 * the record under the mutex, let `StatefulDevice::apply` update channels, log and flags, and then
 * refresh the silence order that decides who is forgotten when the store is full. Callers receive
 * copies and an optional event, never a reference into the store.
 */
#include <trevalin/discovery/store.hpp>

#include <trevalin/model/limits.hpp>
#include <trevalin/util/format.hpp>
#include <trevalin/util/log.hpp>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <tuple>

namespace trevalin::discovery::store {

namespace {

const char* protocol_debug_text(ProtocolType protocol) {
  return protocol == ProtocolType::Https ? "Https" : "Http";
}

void trim_log(std::deque<DeviceLog>& log) {
  while (log.size() > kDeviceLogLimit) log.pop_front();
}

// Higher is better. A channel that failed ranks below one that was never tried.
int outbound_rank(const Outbound& outbound) {
  if (std::holds_alternative<Reachable>(outbound)) return 2;
  if (std::holds_alternative<Untested>(outbound)) return 1;
  return 0;
}

// Position in the log of the newest successful contact over exactly this
// channel; -1 (below every position) when there is none.
long recency(const std::deque<DeviceLog>& log, const DeviceChannel& channel) {
  // Testing before the decrement keeps the unsigned index from wrapping, also for an empty log.
  // The log is trimmed, so a contact that has dropped out of it counts as none.
  for (std::size_t i = log.size(); i-- > 0;) {
    const auto& entry = log[i];
    const bool counts =
        entry.kind == DeviceLog::Kind::OutboundOk || entry.kind == DeviceLog::Kind::Inbound;
    if (counts && entry.channel == channel) return static_cast<long>(i);
  }
  return -1;
}

// The last successful contact with a channel, either way; none when there
// was never one.
std::optional<Time> last_contact(const ChannelState& state) {
  // A failed request replaces the Reachable state and its time, so after a failure only the
  // inbound time is left to count.
  std::optional<Time> at = state.inbound_at;
  if (const auto* reachable = std::get_if<Reachable>(&state.outbound)) {
    if (!at || reachable->at > *at) at = reachable->at;
  }
  return at;
}

// Room for one more channel: the one contacted least recently goes, one never
// contacted before any other, the first added among equals.
void make_room_for_channel(std::vector<std::pair<DeviceChannel, ChannelState>>& channels) {
  if (channels.size() < kMaxChannelsPerDevice) return;
  const auto victim =
      std::min_element(channels.begin(), channels.end(), [](const auto& a, const auto& b) {
        // An empty optional compares less than any time, which puts never-contacted channels
        // first; `min_element` returns the first of equals.
        return last_contact(a.second) < last_contact(b.second);
      });
  channels.erase(victim);
}

DeviceLog::Kind log_kind(ObservationKind::Kind kind) {
  switch (kind) {
    case ObservationKind::Kind::OutboundOk:
      return DeviceLog::Kind::OutboundOk;
    case ObservationKind::Kind::OutboundFailed:
      return DeviceLog::Kind::OutboundFailed;
    case ObservationKind::Kind::Inbound:
      break;
  }
  return DeviceLog::Kind::Inbound;
}

}  // namespace

std::string HttpChannel::debug_text() const {
  return util::format("HttpChannel { host: {}, port: {}, protocol: {} }", util::quoted(host), port,
                      protocol_debug_text(protocol));
}

std::string DeviceChannel::debug_text() const {
  return util::format("Http({})", http.debug_text());
}

std::uint8_t DeviceChannel::address_preference() const {
  // Cuts off an IPv6 zone: "fe80::1%eth0" becomes "fe80::1". Without a '%' `find` gives npos and
  // the whole host is kept.
  const std::string_view host = std::string_view(http.host).substr(0, http.host.find('%'));
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  if (ec) return 0;
  if (address.is_v4()) return 1;
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return 1;
  // The masks test fc00::/7 and 2000::/3. A first byte of 0xfd gives 0xfc under the first mask and
  // scores 2; 0xfe, as in link-local fe80::, matches neither and scores 0, the same as a host
  // name.
  const auto first = v6.to_bytes()[0];
  const bool unique_local = (first & 0xfe) == 0xfc;
  const bool global_unicast = (first & 0xe0) == 0x20;
  return unique_local || global_unicast ? 2 : 0;
}

// The pointer leads into `channels` and is valid only until that vector changes or the device is
// destroyed.
const ChannelState* StatefulDevice::channel_state(const DeviceChannel& channel) const {
  for (const auto& [held, state] : channels) {
    if (held == channel) return &state;
  }
  return nullptr;
}

std::optional<DiscoveryEvent> StatefulDevice::apply(const DiscoveredDevice& observed,
                                                    const ObservationKind& kind, Time now) {
  const DeviceChannel& channel = observed.channel;
  // A device holds one channel per host, so a success or an inbound contact from the same host on
  // another port replaces the old channel instead of adding one.
  auto same_host = std::find_if(channels.begin(), channels.end(), [&](const auto& entry) {
    return entry.first.http.host == channel.http.host;
  });

  switch (kind.kind) {
    case ObservationKind::Kind::OutboundOk: {
      ChannelState state{Reachable{now}, std::nullopt};
      if (same_host != channels.end()) {
        state.inbound_at = same_host->second.inbound_at;
        *same_host = {channel, state};
      } else {
        make_room_for_channel(channels);
        channels.emplace_back(channel, state);
      }
      break;
    }
    case ObservationKind::Kind::Inbound: {
      ChannelState state{Untested{}, now};
      if (same_host != channels.end()) {
        // The outbound state describes one exact channel. If the port or protocol changed it stays
        // Untested, which is what makes `observe_inbound` register back.
        if (same_host->first == channel) state.outbound = same_host->second.outbound;
        *same_host = {channel, state};
      } else {
        make_room_for_channel(channels);
        channels.emplace_back(channel, state);
      }
      break;
    }
    case ObservationKind::Kind::OutboundFailed: {
      if (same_host == channels.end()) {
        make_room_for_channel(channels);
        channels.emplace_back(channel, ChannelState{Failed{now}, std::nullopt});
      } else if (same_host->first == channel) {
        same_host->second.outbound = Failed{now};
      }
      // A same-host channel on another port or protocol stays as it is.
      break;
    }
  }

  log.push_back(DeviceLog{log_kind(kind.kind), channel, kind.error, std::nullopt, now});
  trim_log(log);

  // HTTPS success ties the channel to the certificate's fingerprint, so unproven HTTP channels are
  // dropped. The store turns away later HTTP observations of a verified device, so none returns.
  if (kind.kind == ObservationKind::Kind::OutboundOk &&
      channel.http.protocol == ProtocolType::Https) {
    verified = true;
    std::erase_if(channels, [](const auto& entry) {
      return entry.first.http.protocol == ProtocolType::Http;
    });
  }

  if (kind.kind == ObservationKind::Kind::OutboundFailed) {
    // A failure says nothing new about a confirmed device, so its stored description stays while
    // channel and log have changed. An unconfirmed one takes the latest description and stays
    // unconfirmed.
    if (confirmed) return DiscoveryEvent{DiscoveryEvent::Updated{observed}};
    device = observed;
    return DiscoveryEvent{DiscoveryEvent::Unreachable{observed, kind.error}};
  }
  // `confirmed` is never reset, so Discovered is raised once per record; a device that was
  // forgotten and comes back raises it again.
  const bool was_confirmed = confirmed;
  confirmed = true;
  device = observed;
  if (was_confirmed) return DiscoveryEvent{DiscoveryEvent::Updated{observed}};
  return DiscoveryEvent{DiscoveryEvent::Discovered{observed}};
}

std::vector<DeviceChannel> StatefulDevice::get_ranked_channels() const {
  struct Ranked {
    // Compared left to right: outbound state, then address preference, then log position. A
    // reachable IPv4 channel (2, 1, 3) therefore precedes an untested global IPv6 one (1, 2, 9).
    std::tuple<int, int, long> key;
    const DeviceChannel* channel;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(channels.size());
  for (const auto& [channel, state] : channels) {
    ranked.push_back(
        Ranked{{outbound_rank(state.outbound), channel.address_preference(), recency(log, channel)},
               &channel});
  }
  // Descending order; being stable, it leaves channels with equal keys in the order they are held.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.key > b.key; });
  std::vector<DeviceChannel> result;
  result.reserve(ranked.size());
  for (const auto& entry : ranked) result.push_back(*entry.channel);
  return result;
}

DeviceStore::DeviceStore(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

DeviceStore::Entries::iterator DeviceStore::find(const std::string& fingerprint) {
  const auto found = by_fingerprint_.find(fingerprint);
  return found == by_fingerprint_.end() ? entries_.end() : found->second;
}

void DeviceStore::heard_from(Entries::iterator entry) {
  // 0 marks an entry that is not yet in `by_silence_`. The growing number makes the map's first
  // entry the device silent for longest.
  if (entry->heard != 0) by_silence_.erase(entry->heard);
  entry->heard = ++next_heard_;
  by_silence_.emplace(entry->heard, entry);
}

DeviceStore::Entries::iterator DeviceStore::insert(const DiscoveredDevice& observed) {
  if (entries_.size() >= capacity_ && !by_silence_.empty()) {
    const auto silent = by_silence_.begin()->second;
    log::debug("Forgetting device {} to make room for device {}", silent->device.device.alias,
               observed.alias);
    // The fingerprint is read from the entry, so this comes before the entry is erased. If A and B
    // were heard as 1 and 2 and A again as 3, B is the one to go.
    by_fingerprint_.erase(silent->device.device.fingerprint);
    by_silence_.erase(by_silence_.begin());
    entries_.erase(silent);
  }
  entries_.push_back(Entry{StatefulDevice{observed, false, false, {}, {}}, 0});
  const auto entry = std::prev(entries_.end());
  by_fingerprint_.emplace(observed.fingerprint, entry);
  // A device is heard from when it is first recorded, whatever the
  // observation.
  heard_from(entry);
  return entry;
}

Observation DeviceStore::observe(const DiscoveredDevice& description, const ObservationKind& kind,
                                 const std::optional<AnnouncementSeen>& announcement, Time now) {
  DiscoveredDevice observed = description;
  if (!model::limits::cut_to_bounds(observed)) {
    log::debug("Ignoring an observation of a device whose fingerprint is too long");
    // This device is not stored; it only gives the caller something to look at.
    return Observation{std::nullopt, StatefulDevice{std::move(observed), false, false, {}, {}}};
  }
  std::lock_guard lock(mutex_);
  auto entry = find(observed.fingerprint);
  if (entry == entries_.end()) entry = insert(observed);
  StatefulDevice& device = entry->device;
  // Over HTTP a fingerprint is merely claimed, so such an observation may not alter a device
  // proven over HTTPS. The caller gets the unchanged record and no event.
  if (device.verified && observed.channel.http.protocol != ProtocolType::Https) {
    log::debug("Ignoring an unauthenticated observation of verified device {}: {}",
               device.device.alias, observed.channel.debug_text());
    return Observation{std::nullopt, device};
  }
  if (announcement) {
    device.log.push_back(DeviceLog{
        DeviceLog::Kind::Announced, std::nullopt, {}, announcement->source, announcement->at});
    trim_log(device.log);
  }
  auto event = device.apply(observed, kind, now);
  // A failed request alone does not count as hearing from the device, so one that merely fails
  // drifts towards being forgotten. With an announcement it does count, since the device spoke.
  if (announcement || kind.kind != ObservationKind::Kind::OutboundFailed) heard_from(entry);
  return Observation{std::move(event), device};
}

ReportOutcome DeviceStore::report_outbound(const std::string& fingerprint,
                                           const DeviceChannel& channel,
                                           const std::optional<std::string>& error, Time now) {
  std::lock_guard lock(mutex_);
  const auto entry = find(fingerprint);
  if (entry == entries_.end()) return ReportOutcome{ReportOutcome::Kind::NoSuchDevice, {}};
  StatefulDevice& device = entry->device;
  if (device.verified && channel.http.protocol == ProtocolType::Http) {
    return ReportOutcome{ReportOutcome::Kind::Ignored, {}};
  }
  // The app reports just a channel, so the stored description is reused with that channel put in.
  // Unlike `observe`, this never creates a record.
  DiscoveredDevice observed = device.device;
  observed.channel = channel;
  const auto kind =
      error ? ObservationKind::outbound_failed(*error) : ObservationKind::outbound_ok();
  auto event = device.apply(observed, kind, now);
  if (!error) heard_from(entry);
  return ReportOutcome{ReportOutcome::Kind::Applied, std::move(event)};
}

std::vector<StatefulDevice> DeviceStore::devices() const {
  std::lock_guard lock(mutex_);
  std::vector<StatefulDevice> confirmed;
  for (const auto& entry : entries_) {
    if (entry.device.confirmed) confirmed.push_back(entry.device);
  }
  return confirmed;
}

std::size_t DeviceStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace trevalin::discovery::store

// Discovery instances: start and stop, their events, the device list, probes,
// outbound reports, announcements, inbound observations and staged scans.
#include "frame.hpp"

#include <trevalin/discovery/discovery.hpp>
#include <trevalin/discovery/store.hpp>
#include <trevalin/model/discovery.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo {

namespace discovery = trevalin::discovery;
namespace store = trevalin::discovery::store;
namespace jr = trevalin::util::json_reader;
using trevalin::model::discovery::DeviceType;
using trevalin::model::discovery::ProtocolType;
using trevalin::model::discovery::to_upper_json;

// One running discovery instance. The table holds it through a shared pointer, and each spawned
// task takes its own, so the handle stays alive for an announcement still under way after a stop
// has removed the entry.
struct DiscoveryStateHolder {
  discovery::DiscoveryHandle handle;
  // Guards the stop member below, and nothing else; the handle is used without it.
  std::mutex stop_mutex;
  // Optional so that a stop can swap it out under the lock and leave it empty: the signal is then
  // sent at most once.
  std::optional<trevalin::util::OneshotSender<discovery::StopSignal>> stop;
};

namespace {

// Allocated once and never deleted, so engine threads still running while the process exits never
// meet a destroyed table.
HandleTable<DiscoveryStateHolder>& discoveries() {
  static auto* table = new HandleTable<DiscoveryStateHolder>();
  return *table;
}

// The start configuration as read from JSON. Optional members tell "not given" apart from a given
// value, and start_discovery chooses what stands in for them; the initial values of the required
// members are only placeholders.
struct StartDiscoveryConfigDto {
  std::string alias;
  std::optional<std::string> device_model;
  std::optional<DeviceType> device_type;
  std::string fingerprint;
  std::uint16_t port = 0;
  std::uint16_t multicast_port = 0;
  ProtocolType protocol = ProtocolType::Https;
  bool download = false;
  std::string cert_pem;
  std::string private_key_pem;
  // Text, not an address: start_discovery parses it and ignores it when it is not an IPv4 address.
  std::optional<std::string> multicast_group;
  // Stands for 500 ms when absent.
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::vector<std::string>> whitelist;
  std::optional<std::vector<std::string>> blacklist;
};

// The reader is returned before any input is read and fills the record later, so the record must
// outlive it and must not move meanwhile. The names are the JSON member names and part of the
// interface with the caller.
std::unique_ptr<jr::ValueReader> make_json_reader(StartDiscoveryConfigDto& out) {
  auto r = std::make_unique<jr::ObjectReader>("StartDiscoveryConfigDto");
  r->required("alias", out.alias)
      .optional("deviceModel", out.device_model)
      .optional("deviceType", out.device_type)
      .required("fingerprint", out.fingerprint)
      .required("port", out.port)
      .required("multicastPort", out.multicast_port)
      .required("protocol", out.protocol)
      .required("download", out.download)
      .required("certPem", out.cert_pem)
      .required("privateKeyPem", out.private_key_pem)
      .optional("multicastGroup", out.multicast_group)
      .optional("timeoutMs", out.timeout_ms)
      .optional("whitelist", out.whitelist)
      .optional("blacklist", out.blacklist);
  return r;
}

// A device that contacted this side, as told by the caller. Unlike the start configuration it
// carries the peer's own version and host.
struct ObserveInboundDto {
  std::string alias;
  std::string version;
  std::optional<std::string> device_model;
  std::optional<DeviceType> device_type;
  std::string fingerprint;
  std::string host;
  std::uint16_t port = 0;
  ProtocolType protocol = ProtocolType::Https;
  bool download = false;
};

std::unique_ptr<jr::ValueReader> make_json_reader(ObserveInboundDto& out) {
  auto r = std::make_unique<jr::ObjectReader>("ObserveInboundDto");
  r->required("alias", out.alias)
      .required("version", out.version)
      .optional("deviceModel", out.device_model)
      .optional("deviceType", out.device_type)
      .required("fingerprint", out.fingerprint)
      .required("host", out.host)
      .required("port", out.port)
      .required("protocol", out.protocol)
      .required("download", out.download);
  return r;
}

struct KnownChannelDto {
  std::string host;
  std::uint16_t port = 0;
  ProtocolType protocol = ProtocolType::Https;
};

std::unique_ptr<jr::ValueReader> make_json_reader(KnownChannelDto& out) {
  auto r = std::make_unique<jr::ObjectReader>("KnownChannelDto");
  r->required("host", out.host).required("port", out.port).required("protocol", out.protocol);
  return r;
}

// What a staged scan works on: channels already known, and the local addresses, still as text,
// that discover_staged receives once parsed.
struct StagedScanRequestDto {
  std::vector<KnownChannelDto> known_channels;
  std::vector<std::string> interface_ips;
  std::uint16_t port = 0;
  ProtocolType protocol = ProtocolType::Https;
  // Stands for 250 ms when absent.
  std::optional<std::uint64_t> grace_ms;
};

std::unique_ptr<jr::ValueReader> make_json_reader(StagedScanRequestDto& out) {
  auto r = std::make_unique<jr::ObjectReader>("StagedScanRequestDto");
  r->required("knownChannels", out.known_channels)
      .required("interfaceIps", out.interface_ips)
      .required("port", out.port)
      .required("protocol", out.protocol)
      .optional("graceMs", out.grace_ms);
  return r;
}

// Four dotted decimal numbers from 0 to 255, nothing else.
std::optional<boost::asio::ip::address_v4> read_ipv4(const std::string& text) {
  // With an error code to fill, the parser reports malformed text such as "10.0.0" there instead
  // of throwing, so a bad address becomes nullopt.
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address_v4(text, ec);
  if (ec) return std::nullopt;
  return address;
}

// Exactly four characters reading "http" in any letter case select HTTP;
// anything else selects HTTPS.
ProtocolType protocol_from_text(const char* text) {
  // A NULL text is read as an empty one and therefore selects HTTPS.
  const std::string value = read_text(text);
  if (value.size() == 4) {
    std::string lower = value;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 become where char is signed.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "http") return ProtocolType::Http;
  }
  return ProtocolType::Https;
}

// Keeps the low 16 bits and refuses nothing: 443 stays 443, 70000 becomes 4464 and -1 becomes
// 65535. A caller that wants a range check must make it before the call.
std::uint16_t low_port(std::int32_t port) { return static_cast<std::uint16_t>(port & 0xFFFF); }

// The flat form of a device, with the one channel it was seen on; the events use it. The form with
// all its channels comes from stored_json.
template <typename Json>
Json discovered_json(const store::DiscoveredDevice& device) {
  Json out;
  out["alias"] = device.alias;
  out["version"] = device.version;
  // A missing model is written as an explicit null, so the member is present for every device.
  // Both arms are wrapped in Json because the conditional needs one common type.
  out["deviceModel"] = device.device_model ? Json(*device.device_model) : Json(nullptr);
  out["deviceType"] = to_upper_json(device.device_type);
  out["fingerprint"] = device.fingerprint;
  out["host"] = device.channel.http.host;
  out["port"] = device.channel.http.port;
  out["protocol"] = to_upper_json(device.channel.http.protocol);
  out["download"] = device.download;
  return out;
}

// Yields nullopt for no time and for a time before the epoch, whose negative count would turn into
// a huge number when cast to unsigned. Fractions of a millisecond are cut off: 1.9999 seconds
// after the epoch gives 1999.
std::optional<std::uint64_t> millis_since_epoch(const std::optional<store::Time>& time) {
  if (!time || *time < store::Time{}) return std::nullopt;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count());
}

// Any state other than Reachable and Failed reads as "untested", so a new alternative would need
// its own line here.
const char* outbound_text(const store::Outbound& outbound) {
  if (std::holds_alternative<store::Reachable>(outbound)) return "reachable";
  if (std::holds_alternative<store::Failed>(outbound)) return "failed";
  return "untested";
}

// `Json` is ordered_json for the list form (declared member order) and json
// for the probe result (keys in ascending byte order).
template <typename Json>
Json stored_json(const store::StatefulDevice& device) {
  Json channels = Json::array();
  auto add_channel = [&](const store::HttpChannel& http, const char* outbound,
                         std::optional<std::uint64_t> inbound) {
    Json channel;
    channel["host"] = http.host;
    channel["port"] = http.port;
    channel["protocol"] = to_upper_json(http.protocol);
    channel["outbound"] = outbound;
    channel["inboundAtMillis"] = inbound ? Json(*inbound) : Json(nullptr);
    channels.push_back(std::move(channel));
  };
  // Keeps the order of the ranking, so the position in the array tells the rank. A ranked channel
  // without a recorded state is left out.
  for (const auto& ranked : device.get_ranked_channels()) {
    if (const auto* state = device.channel_state(ranked)) {
      add_channel(ranked.http, outbound_text(state->outbound), millis_since_epoch(state->inbound_at));
    }
  }
  // Falls back to the channel of the device itself, so the array always has at least one entry for
  // the caller to use.
  if (channels.empty()) add_channel(device.device.channel.http, "untested", std::nullopt);

  const auto& d = device.device;
  Json out;
  out["alias"] = d.alias;
  out["version"] = d.version;
  out["deviceModel"] = d.device_model ? Json(*d.device_model) : Json(nullptr);
  out["deviceType"] = to_upper_json(d.device_type);
  out["fingerprint"] = d.fingerprint;
  out["download"] = d.download;
  out["verified"] = device.verified;
  out["confirmed"] = device.confirmed;
  out["channels"] = std::move(channels);
  return out;
}

// Runs until the channel yields no further event, which ends the coroutine. The receiver and the
// callback are taken by value so that they live in the coroutine's own frame, since
// start_discovery has returned long before the last event.
boost::asio::awaitable<void> forward_discovery_events(
    trevalin::util::ChannelReceiver<discovery::DiscoveryEvent> events, CallbackSender callback) {
  while (auto event = co_await events.recv()) {
    // An event that cannot be built is dropped; the next one still goes out.
    run_or_log("Forwarding a discovery event", [&] {
      // An ordered object, because callers are promised "type" as the first member: each branch
      // below must set it before anything else.
      nlohmann::ordered_json out;
      std::visit(
          [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, discovery::DiscoveryEvent::Discovered>) {
              out["type"] = "discovered";
              out["device"] = discovered_json<nlohmann::ordered_json>(e.device);
            } else if constexpr (std::is_same_v<E, discovery::DiscoveryEvent::Updated>) {
              out["type"] = "updated";
              out["device"] = discovered_json<nlohmann::ordered_json>(e.device);
            } else if constexpr (std::is_same_v<E, discovery::DiscoveryEvent::Unreachable>) {
              out["type"] = "unreachable";
              out["device"] = discovered_json<nlohmann::ordered_json>(e.device);
              out["error"] = e.error;
            } else {
              // This branch takes every kind not named above, so a new event kind would go out as
              // "multicastFailed" until it gets a branch of its own.
              out["type"] = "multicastFailed";
            }
          },
          event->value);
      callback.emit_json(out);
    });
  }
}

}  // namespace

}  // namespace zelvo

using namespace zelvo;

namespace {

// Refuses bad calls first, then builds the settings, starts the engine part, and only then
// registers the handle and spawns the forwarder. An error result therefore comes before anything
// has been started.
char* start_discovery(const char* config_json, zelvo_event_callback callback, void* ctx) {
  if (called_from_engine_thread()) return json_err(kEngineThreadRefusal);
  if (!callback) return json_err(kNoCallback);
  auto config = read_record<StartDiscoveryConfigDto>(read_text(config_json), "Invalid config: ");
  if (!config) return json_err(config.error());

  // The sender goes into the settings and the receiver to the forwarder. The channel is bounded,
  // so a slow callback cannot make the queue grow without limit.
  auto [events_tx, events_rx] =
      trevalin::util::bounded_channel<discovery::DiscoveryEvent>(discovery::kDiscoveryEventCapacity);
  auto [stop_tx, stop_rx] = trevalin::util::oneshot<discovery::StopSignal>();

  discovery::DiscoveryConfig settings;
  settings.device.alias = config->alias;
  // Fixed here and not taken from the configuration.
  settings.device.version = "2.2";
  settings.device.device_model = config->device_model;
  settings.device.device_type = config->device_type;
  settings.device.fingerprint = config->fingerprint;
  settings.device.port = config->port;
  settings.device.protocol = config->protocol;
  settings.device.download = config->download;
  settings.identity = discovery::DeviceIdentity{config->cert_pem, config->private_key_pem};
  settings.interface_filter.whitelist = config->whitelist;
  settings.interface_filter.blacklist = config->blacklist;
  settings.request_timeout = std::chrono::milliseconds(config->timeout_ms.value_or(500));
  settings.events.emplace(std::move(events_tx));
  // A group that is absent or not a valid IPv4 address leaves the default of the settings in
  // place; neither fails the start.
  if (config->multicast_group) {
    if (auto group = read_ipv4(*config->multicast_group)) settings.multicast_group = *group;
  }
  settings.multicast_port = config->multicast_port;
  settings.multicast_group_v6 = boost::asio::ip::make_address_v6("ff12::fd3a:e420");

  // Returns without waiting for the multicast sockets: they are bound in the
  // background (announcements made meanwhile go out once they are), so a
  // start never waits on the kernel's network configuration or on a busy
  // runtime. Until the holder keeps it, unwinding drops the stop sender, which
  // ends a multicast part already started.
  auto holder = std::make_shared<DiscoveryStateHolder>();
  holder->handle = discovery::start_in_background(std::move(settings), std::move(stop_rx));
  holder->stop.emplace(std::move(stop_tx));
  // Calling the coroutine only creates it; its body first runs once spawn_task has handed it over
  // below. Events raised before that wait in the channel.
  auto forwarder = forward_discovery_events(std::move(events_rx), CallbackSender{callback, ctx});
  nlohmann::json out = nlohmann::json::object();
  out["handle"] = 0;

  // Drawn from the same counter as the cancel tokens, so a handle never equals a token id.
  const auto handle = next_id();
  // Registered before the forwarder is spawned, so the handle can already be looked up when the
  // first event goes out.
  discoveries().insert(handle, holder);
  try {
    spawn_task("Forwarding discovery events", std::move(forwarder));
  } catch (...) {
    (void)discoveries().remove(handle);
    // By now the entry is out of the table, so unwinding releases the last reference held here and
    // text_result deals with the failure.
    throw;
  }
  out["handle"] = handle;
  return json_ok(out);
}

}  // namespace

extern "C" char* zelvo_start_discovery(const char* config_json, zelvo_event_callback callback,
                                       void* ctx) noexcept {
  return text_result([&] { return start_discovery(config_json, callback, ctx); });
}

extern "C" void zelvo_stop_discovery(std::int64_t handle) noexcept {
  // Waiting below on an engine thread could block the very thread that has to finish the shutdown.
  if (called_from_engine_thread()) return;
  run_or_log("zelvo_stop_discovery", [&] {
    // Taking the entry out of the table decides who stops the instance: a second or concurrent
    // stop with the same handle finds nothing and returns without waiting.
    auto holder = discoveries().remove(handle);
    if (!holder) return;
    std::optional<trevalin::util::OneshotSender<discovery::StopSignal>> stop;
    {
      std::lock_guard lock(holder->stop_mutex);
      stop.swap(holder->stop);
    }
    // The signal must precede the wait, which would otherwise wait for an instance nobody told to
    // stop. It is sent after the lock is released.
    if (stop) stop->send(discovery::StopSignal{});
    trevalin::util::block_on(holder->handle.wait_stopped());
  });
}

extern "C" void zelvo_discovery_announce(std::int64_t handle) noexcept {
  run_or_log("zelvo_discovery_announce", [&] {
    auto holder = discoveries().find(handle);
    if (!holder) return;
    // The lambda captures nothing and receives the holder as a parameter. Parameters are kept in
    // the coroutine frame, while captures would belong to the temporary lambda, which is gone
    // before the coroutine runs.
    spawn_task(
        "Announcing",
        [](std::shared_ptr<DiscoveryStateHolder> holder) -> boost::asio::awaitable<void> {
          co_await holder->handle.announce();
        }(std::move(holder)));
  });
}

extern "C" char* zelvo_discovery_devices(std::int64_t handle) noexcept {
  return text_result([&]() -> char* {
    // An unknown handle leaves this array empty: the caller gets [] and no error.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    if (auto holder = discoveries().find(handle)) {
      for (const auto& device : holder->handle.devices()) {
        out.push_back(stored_json<nlohmann::ordered_json>(device));
      }
    }
    return json_ok(out);
  });
}

extern "C" void zelvo_discovery_observe_inbound(std::int64_t handle,
                                                const char* device_json) noexcept {
  run_or_log("zelvo_discovery_observe_inbound", [&] {
    auto record = jr::read<ObserveInboundDto>(read_text(device_json),
                                              jr::ReadOptions{.records_as_arrays = true});
    // A record that cannot be read ends the call without effect, as does an unknown handle below.
    if (!record) return;
    auto holder = discoveries().find(handle);
    if (!holder) return;
    store::DiscoveredDevice device;
    device.alias = std::move(record->alias);
    device.version = std::move(record->version);
    device.device_model = std::move(record->device_model);
    device.device_type = record->device_type;
    device.fingerprint = std::move(record->fingerprint);
    device.channel = store::DeviceChannel{store::HttpChannel{record->host, record->port, record->protocol}};
    device.download = record->download;
    // The work outlives this call, so the holder and the device are moved in as parameters, for
    // the same reason as in zelvo_discovery_announce.
    spawn_task(
        "Observing an inbound device",
        [](std::shared_ptr<DiscoveryStateHolder> holder,
           store::DiscoveredDevice device) -> boost::asio::awaitable<void> {
          co_await holder->handle.observe_inbound(std::move(device));
        }(std::move(holder), std::move(device)));
  });
}

extern "C" char* zelvo_discovery_probe(std::int64_t handle, const char* host, std::int32_t port,
                                       const char* protocol) noexcept {
  if (called_from_engine_thread()) return json_err(kEngineThreadRefusal);
  return text_result([&]() -> char* {
    auto host_text = read_text(host);
    const auto proto = protocol_from_text(protocol);
    auto holder = discoveries().find(handle);
    if (!holder) return json_err("Discovery not running");
    // The exchange runs on this thread, which waits for it anyway: no hand-off
    // to a worker and back for each of its steps.
    auto result = trevalin::util::block_on_this_thread(
        holder->handle.discover(host_text, low_port(port), proto));
    // Two layers are told apart: an error means the exchange failed, while an empty value means it
    // ran and no device answered.
    if (!result) return json_err(result.error().to_string());
    if (!*result) return json_err("Device did not respond");
    nlohmann::json out = nlohmann::json::object();
    out["device"] = stored_json<nlohmann::json>(**result);
    return json_ok(out);
  });
}

extern "C" void zelvo_discovery_report_outbound(std::int64_t handle, const char* fingerprint,
                                                const char* host, std::int32_t port,
                                                const char* protocol,
                                                const char* error) noexcept {
  run_or_log("zelvo_discovery_report_outbound", [&] {
    auto fingerprint_text = read_text(fingerprint);
    store::DeviceChannel channel{store::HttpChannel{read_text(host), low_port(port),
                                                    protocol_from_text(protocol)}};
    // A NULL error stays nullopt and is passed on as distinct from an empty text.
    auto error_text = read_optional_text(error);
    auto holder = discoveries().find(handle);
    if (!holder) return;
    (void)holder->handle.report_outbound(fingerprint_text, channel, error_text);
  });
}

extern "C" char* zelvo_discovery_scan_staged(std::int64_t handle, const char* request_json) noexcept {
  if (called_from_engine_thread()) return json_err(kEngineThreadRefusal);
  return text_result([&]() -> char* {
    auto request = read_record<StagedScanRequestDto>(read_text(request_json), "Invalid request: ");
    if (!request) return json_err(request.error());
    auto holder = discoveries().find(handle);
    if (!holder) return json_err("Discovery not running");

    std::vector<boost::asio::ip::address_v4> addresses;
    // Addresses that do not parse are skipped one by one. If none is left, the scan still runs
    // with an empty list and the known channels.
    for (const auto& text : request->interface_ips) {
      if (auto address = read_ipv4(text)) addresses.push_back(*address);
    }
    std::vector<store::HttpChannel> known;
    for (const auto& channel : request->known_channels) {
      known.push_back(store::HttpChannel{channel.host, channel.port, channel.protocol});
    }
    const auto grace = std::chrono::milliseconds(request->grace_ms.value_or(250));
    // Holds the caller until the staged scan is over. The result carries no devices, only success
    // or the error.
    auto result = trevalin::util::block_on(holder->handle.discover_staged(
        std::move(known), std::move(addresses), request->port, request->protocol, grace));
    if (!result) return json_err(result.error().to_string());
    nlohmann::json out = nlohmann::json::object();
    out["ok"] = true;
    return json_ok(out);
  });
}

extern "C" void zelvo_discovery_set_answering(std::int64_t handle, bool answering) noexcept {
  // Only a look-up and a flag: nothing here can fail.
  if (auto holder = discoveries().find(handle)) holder->handle.set_answer_announcements(answering);
}

#pragma once

#include <trevalin/discovery/answer_queue.hpp>
#include <trevalin/discovery/store.hpp>
#include <trevalin/http/client/error.hpp>
#include <trevalin/http/client/v2.hpp>
#include <trevalin/http/dto_v2.hpp>
#include <trevalin/multicast/multicast.hpp>
#include <trevalin/util/async_condition.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/expected.hpp>
#include <trevalin/util/interface.hpp>
#include <trevalin/util/oneshot.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A running discovery instance: multicast announcing and listening, the
// device store, answers to announcements, probes, dial-backs and staged scans.
namespace trevalin::discovery {

using http::client::ClientError;
using http::client::v2::TvHttpClientV2;
using http::dto_v2::RegisterDtoV2;
using http::dto_v2::RegisterResponseDtoV2;
using model::discovery::ProtocolType;
using multicast::MulticastDevice;
using multicast::PeerIp;
using multicast::StopSignal;
using store::AnnouncementSeen;
using store::ChannelState;
using store::DeviceChannel;
using store::DeviceStore;
using store::DiscoveredDevice;
using store::HttpChannel;
using store::ObservationKind;
using store::StatefulDevice;

// Our certificate material; every peer client of discovery presents it.
struct DeviceIdentity {
  std::string cert_pem;
  std::string private_key_pem;
};

inline constexpr std::size_t kDiscoveryEventCapacity = 64;
// Concurrent answers to announcements; the next announcement waits for one
// to end, so a flood of announcements cannot grow tasks without bound, and
// none goes unanswered.
inline constexpr std::size_t kMaxAnswerTasks = 64;
// Announcements read from the sockets and waiting for an answer; beyond it the
// rest wait in the sockets' receive buffers.
inline constexpr std::size_t kMaxWaitingAnswers = 4096;
// Of the answers in flight, those to devices already confirmed or already
// being answered: the repeats of a crowd's bursts go on at this pace, and the
// other slots stay free for devices not heard from yet.
inline constexpr std::size_t kMaxRepeatAnswers = 8;
// Dial-backs in flight. Each register from a channel we never contacted
// starts one, and a peer can register under as many fingerprints as it likes;
// beyond this the device is recorded without being called back.
inline constexpr std::size_t kMaxDialBacks = 256;
// Probes in flight per stream (the known channels, or one subnet).
inline constexpr std::size_t kProbesInFlight = 50;

struct DiscoveryConfig {
  // Our own description: alias, protocol version, fingerprint, model, type,
  // the port and protocol of our server, the download flag.
  MulticastDevice device;
  DeviceIdentity identity;
  util::interface::InterfaceFilter interface_filter;
  // Bounds every peer request discovery makes.
  std::chrono::milliseconds request_timeout{500};
  // Absent: events are discarded.
  std::optional<util::ChannelSender<DiscoveryEvent>> events;
  boost::asio::ip::address_v4 multicast_group = boost::asio::ip::make_address_v4("224.0.0.167");
  std::uint16_t multicast_port = 53317;
  // Absent: IPv4 only.
  std::optional<boost::asio::ip::address_v6> multicast_group_v6;
  // When given, multicast uses exactly these interfaces instead of the host's
  // (callers that confine discovery, such as tests).
  std::optional<util::interface::LocalInterfaces> interface_list;
};

// Nothing when the address answered as our own device.
using ProbeResult = util::Expected<std::optional<StatefulDevice>, ClientError>;
using DevicesResult = util::Expected<std::vector<StatefulDevice>, ClientError>;

// The state of one instance, shared by the handle and every task of it.
class DiscoveryState {
 public:
  DiscoveryState(MulticastDevice device, DeviceIdentity identity,
                 std::chrono::milliseconds request_timeout,
                 std::optional<util::ChannelSender<DiscoveryEvent>> events);

  const MulticastDevice device;
  const DeviceIdentity identity;
  const std::chrono::milliseconds request_timeout;
  DeviceStore store;

  // Observations that were not failures; only grows. Staged discovery
  // compares it before and after its cheap stage.
  std::atomic<std::uint64_t> observations{0};
  // On at start.
  std::atomic<bool> answer_announcements{true};
  std::atomic<std::size_t> answers_in_flight{0};
  std::atomic<std::size_t> repeats_in_flight{0};
  // Notified whenever an answer ends.
  const std::shared_ptr<util::AsyncCondition> answer_room = util::AsyncCondition::create();
  // Announcements waiting for their answer.
  AnswerQueue answers;

  // Our own description as a register record.
  RegisterDtoV2 register_dto() const;
  // A client with our identity, no pin and the request time-out.
  util::Expected<TvHttpClientV2, ClientError> unpinned_client() const;
  // Offers the event without waiting; a full or closed channel drops it.
  void emit(DiscoveryEvent event);
  // The same without the log entry.
  util::TrySendResult offer(DiscoveryEvent event);
  // Records one observation at the current time and emits what it raises.
  // Returns whether it raised Discovered, and the device after it.
  std::pair<bool, StatefulDevice> observed(const DiscoveredDevice& device,
                                           const ObservationKind& kind,
                                           const std::optional<AnnouncementSeen>& announcement);

  // Registers with whatever answers at host, port and protocol over `client`
  // and records it under the fingerprint the exchange proves: the
  // certificate's over HTTPS, the answer's over HTTP. Records nothing on
  // failure or when the address is our own device.
  boost::asio::awaitable<ProbeResult> probe(const TvHttpClientV2& client, std::string host,
                                            std::uint16_t port, ProtocolType protocol);

  // Interface addresses whose subnet scan is running.
  bool begin_scan(const boost::asio::ip::address_v4& address);
  void end_scan(const boost::asio::ip::address_v4& address);
  // Dial-backs in flight, by (fingerprint, channel): false when this one is
  // in flight already, or kMaxDialBacks are.
  bool begin_dial_back(const std::string& fingerprint, const DeviceChannel& channel);
  void end_dial_back(const std::string& fingerprint, const DeviceChannel& channel);

 private:
  const bool has_event_channel_;
  std::mutex events_mutex_;
  std::optional<util::ChannelSender<DiscoveryEvent>> events_;
  std::mutex scans_mutex_;
  std::set<boost::asio::ip::address_v4> scans_;
  std::mutex dial_backs_mutex_;
  std::vector<std::pair<std::string, DeviceChannel>> dial_backs_;
};

using MulticastStart = util::Expected<multicast::MulticastHandle, util::error::Error>;

// The multicast component of an instance as it comes up. Its sockets are
// bound on the blocking pool: joining a group waits on the kernel's network
// configuration lock, which another namespace's set-up or teardown may hold
// for seconds, and neither the caller of a start nor a runtime worker should
// wait for that.
class MulticastSlot {
 public:
  // Records the outcome; false when the instance was stopped meanwhile, and
  // the caller then ends what it started.
  bool settle(MulticastStart result);
  // True once a stop has given up on a component still coming up.
  bool abandoned() const;
  // The outcome once settled; nullopt while the sockets are being bound.
  std::optional<MulticastStart> peek() const;
  // Waits until settled.
  boost::asio::awaitable<MulticastStart> ready();
  // The stop of an instance: when the component is still coming up, it is
  // abandoned (it ends as soon as its binding returns) and this returns
  // nothing; otherwise the outcome to wait on.
  std::optional<MulticastStart> stop();

 private:
  mutable std::mutex mutex_;
  std::optional<MulticastStart> result_;
  bool abandoned_ = false;
  std::shared_ptr<util::AsyncCondition> changed_ = util::AsyncCondition::create();
};

// What `start` returns; the C interface keeps it for the instance's lifetime.
class DiscoveryHandle {
 public:
  DiscoveryHandle() = default;
  DiscoveryHandle(std::shared_ptr<DiscoveryState> state, std::shared_ptr<MulticastSlot> multicast)
      : state_(std::move(state)), multicast_(std::move(multicast)) {}

  const std::shared_ptr<DiscoveryState>& state() const { return state_; }
  // The running multicast component, or the error that kept it from starting;
  // "Multicast is still starting" until its sockets are bound (never after
  // `start` returned).
  MulticastStart multicast() const;
  // Completes once the multicast component has come up or failed.
  boost::asio::awaitable<void> multicast_ready() const;

  // Copies of the confirmed devices, in store order.
  std::vector<StatefulDevice> devices() const;
  // Records how an outbound request of the app went (error absent: it
  // succeeded). False when the fingerprint belongs to no stored device.
  bool report_outbound(const std::string& fingerprint, const DeviceChannel& channel,
                       const std::optional<std::string>& error) const;
  void set_answer_announcements(bool answer) const;
  // Waits for the multicast component to end; fire the stop signal first.
  // A component still being bound is abandoned instead: it never starts.
  boost::asio::awaitable<void> wait_stopped() const;
  // One announcement burst, once the sockets are bound; nothing without
  // multicast.
  boost::asio::awaitable<void> announce() const;

  // Probes one address with an unpinned client.
  boost::asio::awaitable<ProbeResult> discover(std::string host, std::uint16_t port,
                                               ProtocolType protocol) const;
  // Records a device that registered with our server and, when our side has
  // never contacted the channel it came from, registers back with it.
  boost::asio::awaitable<void> observe_inbound(DiscoveredDevice device) const;

  // The announcement burst and, side by side, the known channels; after the
  // grace period, only when nothing was observed since the start, a scan of
  // the /24 of every interface address.
  boost::asio::awaitable<util::Expected<void, ClientError>> discover_staged(
      std::vector<HttpChannel> known_channels,
      std::vector<boost::asio::ip::address_v4> interface_addresses, std::uint16_t port,
      ProtocolType protocol, std::chrono::milliseconds grace_period) const;
  boost::asio::awaitable<DevicesResult> discover_known_http_channels(
      std::vector<HttpChannel> channels) const;
  // Probes the other 255 addresses of the interface address's /24, 50 at a
  // time. Another scan of the same address running: an empty list at once.
  boost::asio::awaitable<DevicesResult> scan_subnet(boost::asio::ip::address_v4 interface_address,
                                                    std::uint16_t port,
                                                    ProtocolType protocol) const;

 private:
  std::shared_ptr<DiscoveryState> state_;
  std::shared_ptr<MulticastSlot> multicast_;
};

// Builds an instance and returns at once, without waiting on the network, the
// kernel or a runtime worker: the multicast sockets are bound on the blocking
// pool and the multicast component starts when they are (a failure is kept in
// the handle and the instance runs on without it); the event task starts at
// once. Without a stop signal multicast runs until its loops end on their
// own.
DiscoveryHandle start_in_background(DiscoveryConfig config,
                                    util::OneshotReceiver<StopSignal> stop = {});

// The same, returning once the multicast component has come up or failed.
boost::asio::awaitable<DiscoveryHandle> start(DiscoveryConfig config,
                                              util::OneshotReceiver<StopSignal> stop = {});

// The body of one answer task: registers with the announcing device.
boost::asio::awaitable<void> answer_announcement(std::shared_ptr<DiscoveryState> state,
                                                 model::discovery::MulticastMessageV2 message,
                                                 PeerIp sender);

// Registers with a device over the channel its description names (pinned to
// its fingerprint over HTTPS) and records the outcome.
boost::asio::awaitable<void> dial(std::shared_ptr<DiscoveryState> state, DiscoveredDevice device,
                                  std::optional<AnnouncementSeen> announcement);

// The device an answer describes, reached over the channel that answered,
// under the fingerprint the caller gives (the answer's own is not used).
DiscoveredDevice confirmed_device(const RegisterResponseDtoV2& answer, std::string host,
                                  std::uint16_t port, ProtocolType protocol,
                                  std::string fingerprint);

// Registers back with a device in a task of its own, at most one at a time
// per fingerprint and channel. Returns at once.
void dial_back(std::shared_ptr<DiscoveryState> state, DiscoveredDevice device);

// The hosts a scan of the interface address probes, in order: x.y.z.0 to
// x.y.z.255 without the interface address itself.
std::vector<std::string> subnet_scan_hosts(const boost::asio::ip::address_v4& interface_address);

}  // namespace trevalin::discovery

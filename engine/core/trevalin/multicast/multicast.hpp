#pragma once

#include <trevalin/util/peer_ip.hpp>
#include <trevalin/model/discovery.hpp>
#include <trevalin/multicast/socket.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/expected.hpp>
#include <trevalin/util/interface.hpp>
#include <trevalin/util/oneshot.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// UDP multicast discovery: one socket per usable interface address, a receive
// loop per socket, a supervisor over the loops, and announcement bursts.
namespace trevalin::multicast {

using http::server::peer_ip::PeerIp;
using model::discovery::DeviceType;
using model::discovery::MulticastMessageV2;
using model::discovery::ProtocolType;

// Our own device as announcements describe it.
struct MulticastDevice {
  std::string alias;
  std::string version;
  std::optional<std::string> device_model;
  std::optional<DeviceType> device_type;
  // Marks our own datagrams, which come back through multicast loopback.
  std::string fingerprint;
  // The port of our HTTP(S) server, not the multicast port.
  std::uint16_t port = 0;
  ProtocolType protocol = ProtocolType::Https;
  bool download = false;

  MulticastMessageV2 to_message() const;
};

struct MulticastEvent {
  // A parsed announcement of another device. The sender's UDP port is not kept.
  struct Message {
    MulticastMessageV2 message;
    PeerIp source;
  };
  // Every receive loop ended on its own: multicast discovery stopped for good.
  struct Stopped {};

  std::variant<Message, Stopped> value;
};

// The one-shot stop signal of a multicast start (and of a discovery start).
struct StopSignal {};

struct MulticastConfig {
  boost::asio::ip::address_v4 group;
  // Absent: no IPv6 sockets.
  std::optional<boost::asio::ip::address_v6> group_v6;
  // Bound, and the destination port of announcements.
  std::uint16_t port = 0;
  util::interface::InterfaceFilter interfaces;
  MulticastDevice device;
  util::ChannelSender<MulticastEvent> events;
  // When given, used instead of the host's interfaces (and not filtered).
  std::optional<util::interface::LocalInterfaces> interface_list;
};

// Where announcements go: one entry per bound socket.
struct SendSocket {
  boost::asio::ip::udp::endpoint target;
  std::shared_ptr<boost::asio::ip::udp::socket> socket;
};

// Shared by the handle, the supervisor and the receive loops.
struct MulticastState {
  MulticastDevice device;

  // Sends the datagram through every current socket, in order; a failing
  // socket is logged and skipped. Sends nothing once multicast has stopped.
  boost::asio::awaitable<void> send(std::span<const std::uint8_t> bytes);

  std::vector<SendSocket> sockets_snapshot() const;
  void clear_sockets();

  mutable std::mutex sockets_mutex;
  std::vector<SendSocket> sockets;
};

// Completion of one supervisor task.
struct SupervisorDone;

// What `start` returns. Copies share the same component.
class MulticastHandle {
 public:
  // An empty handle: waits and announcements do nothing.
  MulticastHandle() = default;
  MulticastHandle(std::shared_ptr<MulticastState> state, util::CancellationToken cancel,
                  std::shared_ptr<SupervisorDone> done);

  // Waits until the supervisor has ended; only the first caller waits, later
  // ones return at once. Stops nothing itself: fire the stop signal first.
  boost::asio::awaitable<void> wait_stopped() const;

  // One burst: a datagram through every socket after 100 ms, 500 ms and 2 s;
  // ends at once when multicast stops.
  boost::asio::awaitable<void> announce() const;

  const std::shared_ptr<MulticastState>& state() const { return state_; }
  const util::CancellationToken& cancel() const { return cancel_; }

 private:
  struct Task {
    std::mutex mutex;
    std::shared_ptr<SupervisorDone> done;  // taken by the first wait_stopped
  };
  std::shared_ptr<MulticastState> state_;
  util::CancellationToken cancel_;
  std::shared_ptr<Task> task_;
};

using StartResult = util::Expected<MulticastHandle, util::error::Error>;

// Binds the sockets and starts the supervisor. Fails with the interface
// enumeration's error, or "No network interface available for multicast on
// port {}" when no socket could be bound; the event channel is closed then.
boost::asio::awaitable<StartResult> start(MulticastConfig config,
                                          util::OneshotReceiver<StopSignal> stop);

// `start` over sockets the caller has bound (or scripted).
boost::asio::awaitable<StartResult> start_with_sockets(MulticastConfig config,
                                                       std::vector<MulticastSocket> sockets,
                                                       util::OneshotReceiver<StopSignal> stop);

// Reads datagrams until cancelled, until 10 receive errors in a row, or until
// the event channel is closed; hands every parsed message that is not our own
// to the channel.
boost::asio::awaitable<void> receive_loop(MulticastSocket socket,
                                          std::shared_ptr<MulticastState> state,
                                          util::ChannelSender<MulticastEvent> events,
                                          util::CancellationToken cancel);

// The datagram of an announcement: the message's members, then "announce":true.
std::string announced_message_json(const MulticastMessageV2& message);

// The sender as a peer address: the IPv6 scope id becomes the zone when it
// is not 0.
PeerIp peer_ip_from_endpoint(const boost::asio::ip::udp::endpoint& endpoint);

}  // namespace trevalin::multicast

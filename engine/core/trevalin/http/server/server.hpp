#pragma once

// The receiving LAN server: start one with `start_with_port`, keep the
// `ServerHandle`, and stop it by firing the shutdown signal and then waiting
// with `wait_stopped`. Events arrive on the channels of the configuration.

#include <trevalin/http/server/app_state.hpp>
#include <trevalin/http/server/config.hpp>
#include <trevalin/http/server/events.hpp>
#include <trevalin/http/server/web/web.hpp>
#include <trevalin/http/state.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/expected.hpp>
#include <trevalin/util/oneshot.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trevalin::http::server {

// The shutdown signal carries no value: sending it, or dropping the sending
// end, stops the server.
using ShutdownSender = util::OneshotSender<std::monostate>;
using ShutdownReceiver = util::OneshotReceiver<std::monostate>;

class ServerHandle {
 public:
  // The version 2 state; null when the server runs without the API. Holding
  // the handle keeps the ServerEventV2 channel open.
  std::shared_ptr<V2State> v2;
  // The port the IPv4 listener bound (the system's choice for port 0).
  std::uint16_t port = 0;
  // Whether the IPv6 listener runs on the same port.
  bool ipv6 = false;

  // The addresses of this host under which peers can reach the server:
  // IPv4 except 127/8 and, with the IPv6 listener, IPv6 except ::1 and
  // fe80::/10; sorted, without duplicates; empty when the interfaces cannot
  // be listed.
  std::vector<boost::asio::ip::tcp::endpoint> local_addresses() const;

  // Completes once the server's supervisor has ended: listeners closed and
  // every connection task finished. Any number of callers may wait.
  boost::asio::awaitable<void> wait_stopped() const;
  bool is_stopped() const;

  // Ends the active upload session with this id (exactly); a pending session,
  // another id or no session: nothing. Raises no event. Its uploads under way
  // stop: each keeps nothing and reports its file as failed.
  boost::asio::awaitable<void> cancel_v2_session(std::string session_id) const;

  struct Completion;
  std::shared_ptr<Completion> completion;
};

// Binds the IPv4 listener on 0.0.0.0:port (a failure fails the start with the
// system's error, such as address in use) and, when it can, an IPv6-only
// listener on [::] at the same port, then serves until the shutdown signal
// fires or the IPv4 listener fails (announced by ServerEventV2::ListenerFailed).
// A TLS configuration that cannot be used does not fail the start: the
// listener fails right after it. Must run on the runtime.
boost::asio::awaitable<util::Expected<ServerHandle, util::error::Error>> start_with_port(
    state::ClientInfo client_info, std::uint16_t port, std::optional<TlsConfig> tls, WebConfig web,
    std::optional<InternalConfig> internal, std::optional<ServerConfigV2> v2,
    ShutdownReceiver shutdown, ServerOptions options = {});

// A listening IPv6-only TCP socket (backlog 1024).
util::Expected<boost::asio::ip::tcp::acceptor, util::error::Error> bind_ipv6_only(
    const boost::asio::ip::tcp::endpoint& address);

// The selection of local_addresses over a given list of interface addresses.
std::vector<boost::asio::ip::tcp::endpoint> select_local_addresses(
    const std::vector<boost::asio::ip::address>& addresses, std::uint16_t port, bool ipv6);

}  // namespace trevalin::http::server

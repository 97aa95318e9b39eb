#pragma once

#include <trevalin/http/server/app_state.hpp>
#include <trevalin/http/server/common/response.hpp>
#include <trevalin/http/server/config.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/task_tracker.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <optional>

// Accepting connections on one listener.
namespace trevalin::http::server {

// The accept loop of one listener: builds the listener's TLS configuration,
// accepts with a back-off while resources are exhausted, applies the
// connection limits and starts one tracked task per admitted connection. The
// listener's connections get their socket settings from `tune_listener`,
// applied where the listener is made. It ends only by failing (or by being
// cancelled), and yields that failure.
boost::asio::awaitable<util::error::Error> start_server_with_listener(
    boost::asio::ip::tcp::acceptor& listener, std::optional<TlsConfig> tls, AppState state,
    util::CancellationToken token, util::TaskTracker tracker, ConnectionTimeouts timeouts);

// Gives every connection the listener will accept TCP_NODELAY and keep-alive
// probes (60 s idle, then every 10 s): Linux copies a listening socket's
// options into each connection it accepts. Best called before `listen`, so
// that no connection comes before them; failures are ignored.
void tune_listener(boost::asio::ip::tcp::acceptor& listener);

// Out of memory, descriptors or buffers: worth waiting and retrying.
bool is_resource_accept_error(const boost::system::error_code& error);
// The peer's connection broke before it was accepted, or the call was
// interrupted: retry at once.
bool is_transient_accept_error(const boost::system::error_code& error);

// The per-request service of a server's connections: attaches the client
// context and the server state, then routes.
boost::asio::awaitable<common::response::Response> serve_http(AppState state, Request& request,
                                                              RequestClientInfo client);

}  // namespace trevalin::http::server

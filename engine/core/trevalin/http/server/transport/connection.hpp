#pragma once

#include <trevalin/http/server/common/response.hpp>
#include <trevalin/http/server/config.hpp>
#include <trevalin/http/server/transport/connection_limit.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/util/cancellation.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// Serving HTTP/1.1 on one accepted connection. The Beast code lives in the
// two translation units behind these declarations, so that nothing else has
// to compile it.
namespace trevalin::http::server {

// The per-request service of a connection: answers one request. It may be
// cancelled (the peer went away, the server stops) at any wait.
using Service = std::function<boost::asio::awaitable<common::response::Response>(
    Request& request, const RequestClientInfo& client)>;

struct ConnectionContext {
  Service service;
  ConnectionTimeouts timeouts;
  util::CancellationToken token;              // the server's: cancels the connection at once
  connection_limit::ConnectionPermit permit;  // released when the connection ends
  boost::asio::ip::tcp::endpoint peer;
};

// Both run until the connection closes or the token is cancelled, and never
// throw. The socket's executor must be a strand of its own.
boost::asio::awaitable<void> serve_plain_connection(boost::asio::ip::tcp::socket socket,
                                                    ConnectionContext context);
boost::asio::awaitable<void> serve_tls_connection(boost::asio::ip::tcp::socket socket,
                                                  std::shared_ptr<boost::asio::ssl::context> tls,
                                                  ConnectionContext context);

// The Date header's value for an instant: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point when);

}  // namespace trevalin::http::server

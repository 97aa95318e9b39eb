#pragma once

#include <trevalin/http/server/app_state.hpp>
#include <trevalin/http/server/common/error.hpp>
#include <trevalin/http/server/common/response.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/util/expected.hpp>

#include <boost/asio/awaitable.hpp>

#include <span>
#include <string_view>

namespace trevalin::http::server {

using RouteResult = util::Expected<common::response::Response, AppError>;
using RouteHandler = boost::asio::awaitable<RouteResult> (*)(const AppState& state,
                                                             const RequestClientInfo& client,
                                                             Request& request);

struct Route {
  std::string_view method;  // only GET and POST are routed
  std::string_view path;    // compared whole, byte for byte
  RouteHandler handler;
  bool requires_v2;  // answered 404 with an error body while the API is off
};

// Every route of the server.
std::span<const Route> route_table();

// The route for a method and path, or null.
const Route* find_route(std::string_view method, std::string_view path);

// The service of every request: routes it and turns a handler's failure into
// its JSON error answer. Never fails.
boost::asio::awaitable<common::response::Response> handle_request(Request& request);

// The dispatcher behind handle_request.
boost::asio::awaitable<RouteResult> handle_request_inner(Request& request);

}  // namespace trevalin::http::server

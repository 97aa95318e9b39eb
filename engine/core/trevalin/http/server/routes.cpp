/*
 * Turns one parsed request into one response. A request first passes a host and origin check, then
 * an exact lookup in a constant route table, then, where the route asks for it, a test that the
 * version 2 API is on, and only then reaches its handler. Refusals travel back as an AppError,
 * which the outer coroutine logs and converts into an answer. No state is kept here between
 * requests.
 */
#include <trevalin/http/server/routes.hpp>

#include <trevalin/http/server/common/host_check.hpp>
#include <trevalin/http/server/internal/internal.hpp>
#include <trevalin/http/server/v2/v2.hpp>
#include <trevalin/http/server/v3/v3.hpp>
#include <trevalin/http/server/web/web_routes.hpp>
#include <trevalin/util/interface.hpp>
#include <trevalin/util/log.hpp>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <exception>

#include <unistd.h>

namespace trevalin::http::server {

namespace {

using common::response::Response;

// Method and path pairs are unique, so the order of entries does not matter. The show,
// prepare-download and download routes have v2 paths but no v2 requirement: their handlers run
// even while that API is off.
constexpr std::array kRoutes{
    Route{"GET", "/", &web::index, false},
    Route{"GET", "/i18n.json", &web::i18n, false},
    Route{"GET", "/api/trevalin/v1/info", &v2::info, true},
    Route{"GET", "/api/trevalin/v2/info", &v2::info, true},
    Route{"POST", "/api/trevalin/v2/register", &v2::register_, true},
    Route{"POST", "/api/trevalin/v2/prepare-upload", &v2::prepare_upload, true},
    Route{"POST", "/api/trevalin/v2/upload", &v2::upload, true},
    Route{"POST", "/api/trevalin/v2/cancel", &v2::cancel, true},
    Route{"POST", "/api/trevalin/v2/show", &internal::show, false},
    Route{"POST", "/api/trevalin/v2/prepare-download", &web::prepare_download, false},
    Route{"GET", "/api/trevalin/v2/download", &web::download, false},
    Route{"POST", "/api/trevalin/v3/nonce", &v3::nonce_exchange, false},
    Route{"POST", "/api/trevalin/v3/register", &v3::register_, false},
};

// A failed listing gives an empty list, not an error.
std::vector<boost::asio::ip::address> interface_addresses() {
  std::vector<boost::asio::ip::address> addresses;
  auto listed = util::interface::enumerate_interface_addresses();
  if (!listed) return addresses;
  for (const auto& item : *listed) addresses.push_back(item.address);
  return addresses;
}

// What this machine answers to, as far as one request needs it.
common::host_check::OwnNames own_names(const AppState& state, const RequestClientInfo& client) {
  common::host_check::OwnNames own;
  if (client.local) own.local = client.local->address();
  own.alias = state.client_info->with([](const ClientInfo& info) { return info.alias; });
  // The function itself is handed over, not its result, so building the names does not list the
  // interfaces.
  own.interface_addresses = &interface_addresses;
  std::array<char, 256> name{};
  // One byte is held back so that the zero-filled buffer stays terminated even if a long name is
  // cut.
  if (::gethostname(name.data(), name.size() - 1) == 0) own.host_name = name.data();
  return own;
}

}  // namespace

std::span<const Route> route_table() {
  return kRoutes;
}

const Route* find_route(std::string_view method, std::string_view path) {
  for (const auto& route : kRoutes) {
    // The pointer goes into the static table, so it stays valid; iterating by value would return a
    // dangling one.
    if (route.method == method && route.path == path) return &route;
  }
  return nullptr;
}

boost::asio::awaitable<RouteResult> handle_request_inner(Request& request) {
  // serve_http fills in both before routing; a request lacking either gets a 500.
  if (!request.state || !request.client) co_return util::unexpected(AppError::status(500));
  const AppState& state = *request.state;
  const RequestClientInfo& client = *request.client;

  // Before anything else: a request meant for another host, or sent by
  // another site's page, is answered with a refusal only.
  if (auto refused = common::host_check::check_request(
          request.header("host"), request.header("origin"), client.is_tls, own_names(state, client))) {
    co_return util::unexpected(std::move(*refused));
  }

  const Route* route = find_route(request.method, request.path);
  // This 404 is a successful result, so it is not logged as an error. A known path with the wrong
  // method ends here too, such as GET on /api/trevalin/v2/upload.
  if (route == nullptr) co_return common::response::status_only(404);
  if (route->requires_v2) {
    auto v2 = v2::require_v2(state);
    if (!v2) co_return util::unexpected(std::move(v2).error());
  }
  co_return co_await route->handler(state, client, request);
}

boost::asio::awaitable<Response> handle_request(Request& request) {
  try {
    auto result = co_await handle_request_inner(request);
    if (result) co_return std::move(*result);
    log::error("Error handling request: {}", result.error().debug_text());
    co_return result.error().to_response();
  } catch (const boost::system::system_error& e) {
    // A request that is being dropped (its peer went away, the server stops)
    // ends here without an answer.
    if (e.code() == boost::asio::error::operation_aborted) throw;
    log::error("Error handling request: {}", e.what());
  } catch (const std::exception& e) {
    log::error("Error handling request: {}", e.what());
  }
  // Both catch blocks fall through to here, so the peer sees a plain 500 and the exception's text
  // stays in the log.
  co_return AppError::status(500).to_response();
}

}  // namespace trevalin::http::server

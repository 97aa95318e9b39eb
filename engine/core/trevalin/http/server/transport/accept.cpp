/*
 * Accepts connections on one listener and gives each admitted one a task of its own. Accept
 * failures are sorted into those that wait with a growing pause, those retried at once, and those
 * that end the loop. An accepted socket needs a permit from the connection limiter, then moves
 * with it into a plain or TLS connection task on the tracker, which lets the supervisor wait for
 * all of them. Requests on those connections come back through serve_http, which passes them to
 * the router.
 */
#include <trevalin/http/server/transport/accept.hpp>

#include <trevalin/http/server/common/client_cert_verifier.hpp>
#include <trevalin/http/server/transport/connection.hpp>
#include <trevalin/http/server/routes.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace trevalin::http::server {

namespace net = boost::asio;
using net::ip::tcp;

namespace {

// Makes awaited operations return their error instead of throwing it, so the accept loop can sort
// failures by code.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr auto kInitialBackoff = std::chrono::milliseconds(50);
constexpr auto kMaxBackoff = std::chrono::seconds(1);
constexpr std::uint32_t kMaxTransientErrorsInARow = 100;
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;

// Only in these categories is the value an errno number; the same number in another category means
// something else.
bool is_system_error(const boost::system::error_code& error) {
  return error.category() == boost::system::system_category() ||
         error.category() == boost::system::generic_category();
}

util::error::Error system_error_of(const boost::system::error_code& error) {
  return util::error::Error(error.message());
}

}  // namespace

void tune_listener(tcp::acceptor& listener) {
  boost::system::error_code ignored;
  listener.set_option(tcp::no_delay(true), ignored);
  listener.set_option(net::socket_base::keep_alive(true), ignored);
  const int fd = listener.native_handle();
  // These two are set on the raw descriptor. How many unanswered probes end a connection is left
  // to the system.
  const int idle = kKeepAliveIdleSeconds;
  const int interval = kKeepAliveIntervalSeconds;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

// When descriptors run out, the waiting connection stays in the queue, so an immediate retry would
// fail again and spin. The accept loop pauses on these instead.
bool is_resource_accept_error(const boost::system::error_code& error) {
  if (!is_system_error(error)) return false;
  switch (error.value()) {
    case ENOMEM:
    case ENFILE:
    case EMFILE:
    case ENOBUFS:
      return true;
    default:
      return false;
  }
}

// An error in neither list, such as EBADF, concerns the listener itself and ends the accept loop
// at once.
bool is_transient_accept_error(const boost::system::error_code& error) {
  if (!is_system_error(error)) return false;
  switch (error.value()) {
    case ECONNRESET:
    case ECONNABORTED:
    case EINTR:
    // Linux hands network errors that were pending on the new connection to
    // accept() itself; they concern that connection only.
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Uses fixed English names because strftime would follow the locale. The epoch has weekday 4,
// month 0 and year 70, which gives "Thu, 01 Jan 1970 00:00:00 GMT": 29 characters, well within the
// buffer.
std::string http_date(std::chrono::system_clock::time_point when) {
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7],
                utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

// The state and client are taken by value because the coroutine may start after the caller's
// copies are gone. The request is a reference and must outlive the call.
net::awaitable<common::response::Response> serve_http(AppState state, Request& request,
                                                      RequestClientInfo client) {
  // Both fields must be set before routing, which answers 500 without them.
  request.state = std::move(state);
  request.client = std::move(client);
  co_return co_await handle_request(request);
}

// The listener is held by reference and must outlive the coroutine; the other arguments live in
// its frame. There is no success value, since a working listener never returns.
net::awaitable<util::error::Error> start_server_with_listener(
    tcp::acceptor& listener, std::optional<TlsConfig> tls, AppState state,
    util::CancellationToken token, util::TaskTracker tracker, ConnectionTimeouts timeouts) {
  std::shared_ptr<net::ssl::context> tls_context;
  if (tls) {
    // Without any browser share every client must prove who it is.
    const bool mandatory = state.web->share.tag == web::WebShare::Tag::Disabled;
    auto built = common::client_cert_verifier::create_tls_config(*tls, mandatory);
    if (!built) {
      log::error("failed to create tls config: {}", util::error::ErrorChain(built.error()));
      // Returned before anything is accepted. On the IPv4 listener this stops the whole server; on
      // the IPv6 one it is only logged.
      co_return std::move(built).error();
    }
    tls_context = std::move(*built);
  }

  boost::system::error_code endpoint_error;
  const auto local = listener.local_endpoint(endpoint_error);
  log::info("Started server on {} (TLS: {})", local, tls_context != nullptr);

  auto backoff = std::chrono::duration_cast<std::chrono::milliseconds>(kInitialBackoff);
  std::uint32_t errors_in_a_row = 0;
  bool refusing_logged = false;
  net::steady_timer pause(co_await net::this_coro::executor);
  // Holds its own copy of the state and copies it again for each request, so a running request
  // does not depend on this loop's frame.
  const Service service = [state](Request& request, const RequestClientInfo& client) {
    return serve_http(state, request, client);
  };

  for (;;) {
    // Each connection runs on a strand of its own.
    tcp::socket socket(net::make_strand(util::runtime_executor()));
    // The peer's address comes with the accept itself.
    tcp::endpoint peer;
    auto [error] = co_await listener.async_accept(socket, peer, kTuple);
    if (error) {
      // The acceptor was closed or the supervisor's race cancelled this loop: a stop, not a fault
      // to retry.
      if (error == net::error::operation_aborted) co_return system_error_of(error);
      if (is_resource_accept_error(error)) {
        log::warn("Could not accept a connection: {}", error.message());
        pause.expires_after(backoff);
        auto [timer_error] = co_await pause.async_wait(kTuple);
        // A stop during the pause arrives as a cancelled timer.
        if (timer_error) co_return system_error_of(timer_error);
        // The pauses run 50, 100, 200, 400 and 800 ms, then stay at 1000 because 1600 is cut to
        // the maximum. Failures of this kind leave the count of errors in a row unchanged.
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
        continue;
      }
      ++errors_in_a_row;
      // The count already includes this error, so 99 transient failures are retried and the 100th
      // ends the loop. Any other error ends it the first time.
      if (is_transient_accept_error(error) && errors_in_a_row < kMaxTransientErrorsInARow) {
        log::warn("Could not accept a connection: {}", error.message());
        continue;
      }
      co_return system_error_of(error).context(
          util::format("accepting connections failed {} time(s) in a row", errors_in_a_row));
    }

    // One successful accept clears both the pause and the count, even if the connection is refused
    // below.
    backoff = std::chrono::duration_cast<std::chrono::milliseconds>(kInitialBackoff);
    errors_in_a_row = 0;

    // With every slot taken, the connection that has waited longest for a
    // request makes room: slow or idle peers cannot lock the others out.
    auto permit = state.connection_limiter->acquire_making_room(peer.address());
    if (!permit) {
      if (permit.error() == connection_limit::LimitRefusal::Total) {
        // Logged once per stretch of refusals, so a flood of connections does not flood the log as
        // well.
        if (!refusing_logged) {
          log::warn("Refusing connections: {} connections are being served",
                    state.connection_limiter->max_total());
          refusing_logged = true;
        }
      } else {
        log::debug("Refusing connection from {}: {} of its connections are being served",
                   PeerIp::from_endpoint(peer), state.connection_limiter->max_per_ip());
      }
      // Closed without a byte: no answer tells a flooding peer anything.
      boost::system::error_code close_error;
      socket.close(close_error);
      continue;
    }
    // An admitted connection ends the stretch, so the next refusal for lack of slots is logged
    // again.
    refusing_logged = false;

    // The permit moves into the context, so the slot is now held by the connection and not by this
    // loop.
    ConnectionContext context{service, timeouts, token, std::move(*permit), peer};
    // Taken before the socket is moved into the task, which must run on the socket's own strand.
    const auto executor = socket.get_executor();
    if (tls_context) {
      tracker.spawn(executor,
                    serve_tls_connection(std::move(socket), tls_context, std::move(context)));
    } else {
      tracker.spawn(executor, serve_plain_connection(std::move(socket), std::move(context)));
    }
  }
}

}  // namespace trevalin::http::server

#include <trevalin/http/server/transport/http_connection.hpp>
#include <trevalin/http/server/transport/timed_socket.hpp>

#include <algorithm>

namespace trevalin::http::server {

namespace connection_detail {

template <>
std::size_t read_at_hand<TimedSocket>(TimedSocket& stream, net::mutable_buffer room,
                                      beast::error_code& ec) {
  const int fd = stream.socket().native_handle();
  for (;;) {
    const ssize_t got = ::recv(fd, room.data(), room.size(), MSG_DONTWAIT);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) {
      ec = net::error::eof;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ec = net::error::would_block;
    } else {
      ec = beast::error_code(errno, boost::system::system_category());
    }
    return 0;
  }
}

template <>
std::size_t held_input<TimedSocket>(TimedSocket&) {
  return 0;
}

template <>
void prepare_large_input<TimedSocket>(TimedSocket&) {}

// A plain body is read with one system call per megabyte already.
template <>
bool begin_bulk_input<TimedSocket>(TimedSocket&) {
  return false;
}

template <>
void end_bulk_input<TimedSocket>(TimedSocket&) {}

template <>
net::awaitable<bool> wait_bulk_input<TimedSocket>(TimedSocket&,
                                                  std::chrono::steady_clock::duration) {
  co_return false;
}

template <>
net::awaitable<void> finish_stream<TimedSocket>(TimedSocket& stream, bool unread_input) {
  if (unread_input) {
    co_await linger_and_close(stream);
    co_return;
  }
  beast::error_code ec;
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
  stream.socket().close(ec);
}

}  // namespace connection_detail

boost::asio::awaitable<void> serve_plain_connection(boost::asio::ip::tcp::socket socket,
                                                    ConnectionContext context) {
  using namespace connection_detail;
  using namespace net::experimental::awaitable_operators;

  // The timer of the connection looks at its deadline as often as the
  // shortest limit it sets requires.
  const auto& limits = context.timeouts;
  const std::chrono::steady_clock::duration shortest =
      std::min({limits.header, limits.header_completion, limits.idle, limits.write,
                std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime)});
  TimedSocket stream(std::move(socket), shortest);
  beast::flat_buffer buffer;
  beast::error_code local_error;
  const auto local = stream.socket().local_endpoint(local_error);
  const RequestClientInfo client{std::nullopt, PeerIp::from_endpoint(context.peer), false,
                                 local_error ? std::nullopt : std::optional(local)};
  const util::CancellationToken token = context.token;
  const util::CancellationToken closing = context.permit.eviction();
  try {
    // A stop of the server abandons the connection on the spot, requests in
    // progress included; so does making room for a new connection, which
    // only picks connections that wait for a request, and taking back the
    // memory of a body that stopped arriving.
    co_await (run_http_session(stream, buffer, client, context, closing) || token.cancelled() ||
              closing.cancelled());
  } catch (const std::exception& e) {
    log::warn("Failed to serve connection: {}", e.what());
  }
  beast::error_code ec;
  stream.socket().close(ec);
}

}  // namespace trevalin::http::server

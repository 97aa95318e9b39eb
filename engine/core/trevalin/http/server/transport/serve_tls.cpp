#include <trevalin/http/server/transport/http_connection.hpp>
#include <trevalin/tls/tls_stream.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace trevalin::http::server {

using tls::TlsStream;

namespace connection_detail {

template <>
std::size_t read_at_hand<TlsStream>(TlsStream& stream, net::mutable_buffer room,
                                    beast::error_code& ec) {
  return stream.read_at_hand(room, ec);
}

template <>
std::size_t held_input<TlsStream>(TlsStream& stream) {
  return stream.held_input();
}

template <>
void prepare_large_input<TlsStream>(TlsStream& stream) {
  stream.prepare_large_input();
}

// The record layer reads straight from the socket, on the connection's
// thread: no thread of its own takes the input.
template <>
bool begin_bulk_input<TlsStream>(TlsStream&) {
  return false;
}

template <>
void end_bulk_input<TlsStream>(TlsStream&) {}

template <>
net::awaitable<bool> wait_bulk_input<TlsStream>(TlsStream&, std::chrono::steady_clock::duration) {
  co_return false;
}

template <>
net::awaitable<void> finish_stream<TlsStream>(TlsStream& stream, bool unread_input) {
  auto& tcp = beast::get_lowest_layer(stream);
  if (unread_input) {
    co_await linger_and_close(tcp);
    co_return;
  }
  // close_notify, and the peer's reply when it comes soon; a peer that never
  // answers does not hold the connection's slot.
  tcp.expires_after(kLingerTime);
  co_await stream.shutdown();
  tcp.expires_never();
  beast::error_code close_ec;
  tcp.socket().close(close_ec);
}

// The DER of the leaf certificate the peer presented, if any.
std::optional<std::vector<std::uint8_t>> peer_certificate_der(SSL* ssl) {
  X509* certificate = SSL_get1_peer_certificate(ssl);
  if (certificate == nullptr) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> der;
  const int length = i2d_X509(certificate, nullptr);
  if (length > 0) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    unsigned char* out = bytes.data();
    if (i2d_X509(certificate, &out) == length) der = std::move(bytes);
  }
  X509_free(certificate);
  return der;
}

net::awaitable<void> handshake_and_serve(TlsStream& stream, beast::flat_buffer& buffer,
                                         ConnectionContext& context,
                                         const util::CancellationToken& closing) {
  auto& tcp = beast::get_lowest_layer(stream);
  tcp.expires_after(context.timeouts.handshake);
  const auto ec = co_await stream.handshake();
  tcp.expires_never();
  if (ec) {
    log::warn("TLS handshake error: {}", ec.message());
    co_return;
  }
  beast::error_code local_error;
  const auto local = tcp.socket().local_endpoint(local_error);
  const RequestClientInfo client{peer_certificate_der(stream.native_handle()),
                                 PeerIp::from_endpoint(context.peer), true,
                                 local_error ? std::nullopt : std::optional(local)};
  co_await run_http_session(stream, buffer, client, context, closing);
}

}  // namespace connection_detail

boost::asio::awaitable<void> serve_tls_connection(boost::asio::ip::tcp::socket socket,
                                                  std::shared_ptr<boost::asio::ssl::context> tls,
                                                  ConnectionContext context) {
  using namespace connection_detail;
  using namespace net::experimental::awaitable_operators;

  beast::flat_buffer buffer;
  const util::CancellationToken token = context.token;
  const util::CancellationToken closing = context.permit.eviction();
  std::optional<TlsStream> stream;
  try {
    stream.emplace(std::move(socket), *tls);
    // Making room for a new connection may close this one until it has a
    // whole request, the handshake included; taking back the memory of a
    // body that stopped arriving closes it in the middle of that body.
    co_await (handshake_and_serve(*stream, buffer, context, closing) || token.cancelled() ||
              closing.cancelled());
  } catch (const std::exception& e) {
    log::warn("Failed to serve connection: {}", e.what());
  }
  beast::error_code ec;
  if (stream) beast::get_lowest_layer(*stream).socket().close(ec);
}

}  // namespace trevalin::http::server

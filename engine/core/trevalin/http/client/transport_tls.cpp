#include <trevalin/http/client/transport_impl.hpp>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace trevalin::http::client::detail {

net::awaitable<util::Expected<HttpResponse, ClientError>> exchange_tls(
    const HttpClient::Shared& client, const PreparedRequest& prepared, HttpRequest& request,
    ConnectionState& state) {
  beast::ssl_stream<beast::tcp_stream> stream(co_await net::this_coro::executor, *client.tls);
  AbortBinding binding(state, [&stream] { beast::get_lowest_layer(stream).close(); });
  auto connected = co_await connect(beast::get_lowest_layer(stream), client, prepared);
  if (!connected) co_return util::unexpected(std::move(connected.error()));

  if (!prepared.server_name.empty()) {
    SSL_set_tlsext_host_name(stream.native_handle(), prepared.server_name.c_str());
  }
  stream.set_verify_callback([&client, &state](bool, net::ssl::verify_context& context) {
    return client.verifier.on_verify(context.native_handle(), state.tls_rejection);
  });
  auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::client, kTupleAwaitable);
  if (ec) {
    const std::string cause = state.tls_rejection.empty()
                                  ? ec.message()
                                  : "invalid peer certificate: " + state.tls_rejection;
    co_return util::unexpected(
        ClientError::http(HttpErrorKind::Connect,
                          "TLS handshake with " + prepared.url_for_errors + " failed: " + cause));
  }

  TlsInfo tls;
  if (X509* peer = SSL_get1_peer_certificate(stream.native_handle())) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(peer, &der);
    if (length > 0) tls.peer_certificate_der.emplace(der, der + length);
    OPENSSL_free(der);
    X509_free(peer);
  }
  co_return co_await send_and_receive(stream, prepared, request, state, std::move(tls));
}

}  // namespace trevalin::http::client::detail

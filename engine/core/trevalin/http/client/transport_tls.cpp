/*
 * Runs one exchange over TLS: connects the TCP layer, performs the handshake under the pinned
 * verifier, records the peer's certificate and hands the stream to the shared send and receive
 * code. The verifier is reached through a pointer stored on the SSL object, because OpenSSL's
 * callback has no argument for it. A refusal travels back through the connection state, where it
 * replaces the library's generic handshake error.
 */
#include <trevalin/http/client/transport_impl.hpp>
#include <trevalin/tls/tls_stream.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <optional>

namespace trevalin::http::client::detail {
namespace {

using tls::TlsStream;

// What the certificate check of one connection needs, found through the
// connection's application data.
struct VerifyScope {
  const server_cert_verifier::PinnedServerCertVerifier* verifier;
  std::string* rejection;
};

// The first argument, the library's own verdict, is left unnamed because the verifier decides
// alone. OpenSSL reads 1 as accept and 0 as refuse.
int verify_certificate(int, X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* scope = ssl != nullptr ? static_cast<VerifyScope*>(SSL_get_app_data(ssl)) : nullptr;
  // With nothing to judge by, the certificate is refused rather than let through.
  if (scope == nullptr) return 0;
  return scope->verifier->on_verify(store, *scope->rejection) ? 1 : 0;
}

// Cuts the connection: pending operations complete with an error.
void cut(beast::tcp_stream& tcp) {
  boost::system::error_code ignored;
  tcp.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  tcp.close();
}

}  // namespace

net::awaitable<util::Expected<HttpResponse, ClientError>> exchange_tls(
    const HttpClient::Shared& client, const PreparedRequest& prepared, HttpRequest& request,
    ConnectionState& state) {
  std::optional<TlsStream> stream;
  // Running out of memory while creating the stream becomes an ordinary connect error; other
  // exceptions pass to the caller.
  try {
    stream.emplace(net::ip::tcp::socket(co_await net::this_coro::executor), *client.tls,
                   TlsStream::Role::Client);
  } catch (const std::bad_alloc&) {
    co_return util::unexpected(ClientError::http(
        HttpErrorKind::Connect,
        "TLS handshake with " + prepared.url_for_errors + " failed: out of memory"));
  }
  auto& tcp = stream->next_layer();
  // Bound before connecting, so an abort can also interrupt the connect. Being declared after the
  // stream, the binding is gone before `tcp` dangles.
  AbortBinding binding(state, [&tcp] { cut(tcp); });
  auto connected = co_await connect(tcp, client, prepared);
  if (!connected) co_return util::unexpected(std::move(connected.error()));
  // The socket is open only now: the stream reads and writes it without
  // waiting.
  boost::system::error_code ignored;
  tcp.socket().non_blocking(true, ignored);

  SSL* ssl = stream->native_handle();
  // Must precede the handshake, since the name is sent in its first message.
  if (!prepared.server_name.empty()) SSL_set_tlsext_host_name(ssl, prepared.server_name.c_str());
  VerifyScope scope{&client.verifier, &state.tls_rejection};
  // The SSL object keeps only a raw pointer to this local, so it is cleared right after the
  // handshake, on success and failure alike; a later callback would find no scope and refuse.
  SSL_set_app_data(ssl, &scope);
  SSL_set_verify(ssl, SSL_VERIFY_PEER, verify_certificate);
  const auto ec = co_await stream->handshake();
  SSL_set_app_data(ssl, nullptr);
  if (ec) {
    const std::string cause = state.tls_rejection.empty()
                                  ? ec.message()
                                  : "invalid peer certificate: " + state.tls_rejection;
    co_return util::unexpected(
        ClientError::http(HttpErrorKind::Connect,
                          "TLS handshake with " + prepared.url_for_errors + " failed: " + cause));
  }

  TlsInfo tls;
  // This call returns a reference of our own, hence the X509_free below. The DER bytes are copied
  // into the answer's TLS info before their buffer is freed. If encoding fails, both fields stay
  // unset and the exchange still goes on.
  if (X509* peer = SSL_get1_peer_certificate(ssl)) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(peer, &der);
    if (length > 0) {
      tls.peer_certificate_der.emplace(der, der + length);
      tls.peer_certificate = crypto::cert::Certificate::share(peer);
    }
    OPENSSL_free(der);
    X509_free(peer);
  }
  co_return co_await send_and_receive(*stream, *stream, prepared, request, state, std::move(tls));
}

}  // namespace trevalin::http::client::detail

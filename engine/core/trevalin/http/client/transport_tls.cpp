#include <trevalin/http/client/transport_impl.hpp>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <memory>

namespace trevalin::http::client::detail {
namespace {

// The sending half of an established TLS connection. Asio's stream moves its
// records through a buffer the size of one record, so a large body costs one
// socket write and one completion per 16 KiB; this half seals up to
// kSealLimit bytes into records at once and hands them to the socket straight
// from the buffer they were sealed into. The connection then writes its
// records into a buffer of this object's own; the answer is still read
// through the Asio stream, on the same executor, so the two never touch the
// connection at the same time. Anything reading produces for the peer (a key
// update, an alert) goes out with the next write.
class TlsSender {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  static constexpr std::size_t kSealLimit = std::size_t{1} << 20;
  // Room for one full record, its header, padding and tag included.
  static constexpr std::size_t kRecordRoom = 16 * 1024 + 512;

  // Takes over the connection's writing; `ssl` must have finished its
  // handshake with nothing left to send. Returns null when OpenSSL cannot
  // make the buffer; the connection is then left as it was.
  static std::unique_ptr<TlsSender> take_over(SSL* ssl, beast::tcp_stream& tcp) {
    BIO* inner = nullptr;
    BIO* outer = nullptr;
    if (BIO_new_bio_pair(&inner, kSealLimit + 4 * kRecordRoom, &outer, 0) != 1) return nullptr;
    // The connection holds one reference to its own buffer for each side;
    // this releases the writing side's and the reading side keeps it.
    SSL_set0_wbio(ssl, inner);
    return std::unique_ptr<TlsSender>(new TlsSender(ssl, outer, tcp));
  }

  ~TlsSender() { BIO_free(records_); }
  TlsSender(const TlsSender&) = delete;
  TlsSender& operator=(const TlsSender&) = delete;

  executor_type get_executor() { return tcp_.get_executor(); }

  template <typename ConstBufferSequence, typename Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return net::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, sealed = std::size_t{0}, started = false](
            auto& self, boost::system::error_code ec = {}, std::size_t written = 0) mutable {
          const bool first = !started;
          if (first) {
            started = true;
            sealed = seal(buffers, ec);
          } else if (!ec) {
            char* consumed = nullptr;
            BIO_nread(records_, &consumed, static_cast<int>(written));
          }
          // The records wait in a ring: one write per unbroken stretch.
          char* next = nullptr;
          const int ready = ec ? 0 : BIO_nread0(records_, &next);
          if (ready > 0) {
            net::async_write(tcp_, net::buffer(next, static_cast<std::size_t>(ready)),
                             std::move(self));
          } else if (first) {
            // Never completes inside the call that started it.
            net::post(tcp_.get_executor(), [self = std::move(self), ec, sealed]() mutable {
              self.complete(ec, ec ? 0 : sealed);
            });
          } else {
            self.complete(ec, ec ? 0 : sealed);
          }
        },
        token, tcp_);
  }

 private:
  TlsSender(SSL* ssl, BIO* records, beast::tcp_stream& tcp)
      : ssl_(ssl), records_(records), tcp_(tcp) {}

  // Seals up to kSealLimit bytes of `buffers` into records, one full record
  // at a time while the ring has room for it, and returns how many it took.
  template <typename ConstBufferSequence>
  std::size_t seal(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    std::size_t sealed = 0;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && sealed < kSealLimit; ++it) {
      const net::const_buffer buffer = *it;
      const auto* data = static_cast<const char*>(buffer.data());
      std::size_t left = std::min(buffer.size(), kSealLimit - sealed);
      while (left > 0) {
        if (BIO_ctrl_get_write_guarantee(SSL_get_wbio(ssl_)) < kRecordRoom) return sealed;
        ERR_clear_error();
        const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(left, 16384)));
        if (n <= 0) {
          const unsigned long code = ERR_get_error();
          ec = code != 0 ? boost::system::error_code(static_cast<int>(code),
                                                     net::error::get_ssl_category())
                         : boost::system::error_code(net::error::shut_down);
          return 0;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
        sealed += static_cast<std::size_t>(n);
      }
    }
    return sealed;
  }

  SSL* ssl_;
  BIO* records_;  // the outer end of the connection's writing side
  beast::tcp_stream& tcp_;
};

}  // namespace

net::awaitable<util::Expected<HttpResponse, ClientError>> exchange_tls(
    const HttpClient::Shared& client, const PreparedRequest& prepared, HttpRequest& request,
    ConnectionState& state) {
  beast::ssl_stream<beast::tcp_stream> stream(co_await net::this_coro::executor, *client.tls);
  AbortBinding binding(state, [&stream] { beast::get_lowest_layer(stream).close(); });
  auto connected = co_await connect(beast::get_lowest_layer(stream), client, prepared);
  if (!connected) co_return util::unexpected(std::move(connected.error()));

  // Asio lets the connection free its record buffers whenever they drain,
  // which during an upload is after every record: one allocation and release
  // per 16 KiB sent.
  SSL_clear_mode(stream.native_handle(), SSL_MODE_RELEASE_BUFFERS);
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
  auto sender = TlsSender::take_over(stream.native_handle(), beast::get_lowest_layer(stream));
  if (!sender) {
    co_return co_await send_and_receive(stream, stream, prepared, request, state, std::move(tls));
  }
  co_return co_await send_and_receive(*sender, stream, prepared, request, state, std::move(tls));
}

}  // namespace trevalin::http::client::detail

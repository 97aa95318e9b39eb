// The server's TLS stream on a real loopback connection, with the server's own
// TLS configuration and identities made in-process. A client of this target
// (OpenSSL on memory buffers) either hands the stream arbitrary bytes as its
// handshake input, or completes a real handshake and then mixes well-formed
// records, arbitrary bytes and key updates with reads and writes of the
// stream in every size, splitting its records anywhere across socket writes.
//
// Checked: every call completes; the stream never hands out a byte the client
// did not send, and hands out all of them, in order, when nothing arbitrary
// was mixed in; its reads end the way the client ended (close_notify or a cut
// connection); the client receives exactly what the stream's writes reported
// as written.
//
// Input: a byte of flags, then (raw mode) the handshake input or (after a
// real handshake) operations, one byte each, with their arguments.
//   flags: 0x01 raw handshake input, 0x02 the client presents a certificate,
//          0x04 TLS 1.2 only, 0x08 (raw) a real ClientHello goes first,
//          0x10 the client ends with close_notify, 0x20 the server shuts down
//   operation byte: low 3 bits the kind, high 5 bits `arg`
//     0 client seals (next byte + 1) * (arg + 1) * 4 bytes (not sent yet)
//     1 client sends arbitrary bytes: a length byte, then the bytes
//     2 read_at_hand into a room of kRooms[arg]
//     3 async_read_some into a room of kRooms[arg] (when input is sure to come)
//     4 the stream writes (next byte + 1) * (arg + 1) * 8 bytes in two buffers
//     5 client reads what has arrived
//     6 client asks for a key update (TLS 1.3; arg odd: the server's too)
//     7 client sends (next byte + 1) * (arg + 1) of its sealed bytes
#include <trevalin/http/server/common/client_cert_verifier.hpp>
#include <trevalin/http/server/config.hpp>
#include <trevalin/tls/tls_stream.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace net = boost::asio;
namespace server = trevalin::http::server;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// No call of the stream may take this long here; libFuzzer's own time-out
// reports it.
constexpr auto kStepLimit = std::chrono::seconds(20);
constexpr std::array<std::size_t, 32> kRooms = {
    1,     2,     3,     5,      8,      13,     16,     100,    511,     512,    1000,
    1024,  4095,  4096,  4097,   8192,   16383,  16384,  16385,  16400,   20000,  32768,
    65535, 65536, 65537, 100000, 131072, 262144, 262145, 524288, 1048576, 1048577};
// Sealed bytes the client sends before the stream reads them: well within
// what the two sockets buffer, so no send waits.
constexpr std::size_t kUnreadLimit = 96 * 1024;
constexpr std::size_t kRawLimit = 16 * 1024;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The bytes a side sends: a pattern, so that no input has to carry them.
char pattern_byte(std::size_t index, unsigned salt) {
  return static_cast<char>((index * 131 + salt * 7 + (index >> 9)) & 0xff);
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

// A self-signed P-256 identity valid from a day ago for a year: quicker to
// sign with than the devices' RSA keys, which only the handshake would feel.
struct Identity {
  std::string cert_pem;
  std::string key_pem;
};

Identity make_identity(const char* name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) fail("no identity could be made");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_set_issuer_name(cert, subject);
  if (X509_sign(cert, key, EVP_sha256()) <= 0) fail("no identity could be signed");
  Identity identity{pem_of(cert), pem_of(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return identity;
}

struct Setup {
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<net::ssl::context> server_tls;
  SSL_CTX* client_tls = nullptr;
  X509* client_cert = nullptr;
  EVP_PKEY* client_key = nullptr;

  Setup() {
    const Identity server_identity = make_identity("Fuzz Server");
    auto built = server::common::client_cert_verifier::create_tls_config(
        server::TlsConfig{server_identity.cert_pem, server_identity.key_pem}, false);
    if (!built) fail("the server's TLS configuration was refused");
    server_tls = std::move(*built);

    const Identity client_identity = make_identity("Fuzz Client");
    BIO* cert_bio = BIO_new_mem_buf(client_identity.cert_pem.data(),
                                    static_cast<int>(client_identity.cert_pem.size()));
    client_cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(client_identity.key_pem.data(),
                                   static_cast<int>(client_identity.key_pem.size()));
    client_key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    client_tls = SSL_CTX_new(TLS_client_method());
    if (client_cert == nullptr || client_key == nullptr || client_tls == nullptr) {
      fail("the client's TLS configuration could not be made");
    }
    // The client does not look at the server's certificate: only the
    // server's side is under test.
    SSL_CTX_set_verify(client_tls, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(client_tls, SSL_SESS_CACHE_OFF);

    const tcp::endpoint loopback(net::ip::address_v4::loopback(), 0);
    acceptor.open(loopback.protocol());
    acceptor.bind(loopback);
    acceptor.listen();
  }
};

Setup& setup() {
  static Setup* const instance = new Setup();
  return *instance;
}

// Reads the input front to back; zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ == size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string_view out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  std::string_view rest() { return bytes(size_ - at_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The fuzzer's end of the connection: OpenSSL on memory buffers over a
// plain socket.
class Client {
 public:
  Client(tcp::socket socket, SSL_CTX* context, bool with_certificate, bool tls12_only)
      : socket_(std::move(socket)), ssl_(SSL_new(context)) {
    if (ssl_ == nullptr) fail("no client state");
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in, out);
    in_ = in;
    out_ = out;
    SSL_set_connect_state(ssl_);
    if (tls12_only) SSL_set_max_proto_version(ssl_, TLS1_2_VERSION);
    if (with_certificate) {
      SSL_use_certificate(ssl_, setup().client_cert);
      SSL_use_PrivateKey(ssl_, setup().client_key);
    }
  }
  ~Client() {
    abort();
    SSL_free(ssl_);
  }

  // A reset rather than an orderly close, before the server's side closes:
  // no connection of this target lingers in TIME_WAIT.
  void abort() {
    if (!socket_.is_open()) return;
    error_code ignored;
    socket_.set_option(net::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

  tcp::socket& socket() { return socket_; }
  SSL* ssl() { return ssl_; }

  // The handshake, to its end or its failure.
  net::awaitable<bool> handshake() {
    for (;;) {
      ERR_clear_error();
      const int result = SSL_do_handshake(ssl_);
      if (!co_await flush_all()) co_return false;
      if (result == 1) co_return true;
      if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) co_return false;
      char buffer[16 * 1024];
      auto [ec, n] = co_await socket_.async_read_some(net::buffer(buffer), kTuple);
      if (ec) co_return false;
      BIO_write(in_, buffer, static_cast<int>(n));
    }
  }

  // Whatever the client's record layer has produced, all of it sent.
  net::awaitable<bool> flush_all() { co_return co_await flush(SIZE_MAX); }

  // Sends up to `limit` bytes of what the record layer has produced; the
  // rest stays for a later send.
  net::awaitable<bool> flush(std::size_t limit) {
    while (limit > 0 && BIO_ctrl_pending(out_) > 0) {
      char buffer[16 * 1024];
      const int n = BIO_read(out_, buffer, static_cast<int>(std::min(limit, sizeof buffer)));
      if (n <= 0) break;
      limit -= static_cast<std::size_t>(n);
      auto [ec, written] = co_await net::async_write(
          socket_, net::buffer(buffer, static_cast<std::size_t>(n)), kTuple);
      if (ec) co_return false;
    }
    co_return true;
  }

  std::size_t unsent() const { return BIO_ctrl_pending(out_); }

  // Seals `size` bytes of the pattern; false when the record layer will not.
  bool seal(std::size_t size, std::string& sent) {
    std::string plain(size, '\0');
    for (std::size_t i = 0; i < size; ++i) plain[i] = pattern_byte(sent.size() + i, 1);
    ERR_clear_error();
    const int n = SSL_write(ssl_, plain.data(), static_cast<int>(plain.size()));
    if (n <= 0) return false;
    sent.append(plain, 0, static_cast<std::size_t>(n));
    return true;
  }

  // Takes what has arrived off the socket and opens it, never waiting.
  // False once the record layer has failed or seen the server's end.
  bool receive(std::string& received) {
    for (;;) {
      char buffer[64 * 1024];
      const ssize_t n = ::recv(socket_.native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      BIO_write(in_, buffer, static_cast<int>(n));
    }
    if (failed_) return false;
    for (;;) {
      char buffer[64 * 1024];
      ERR_clear_error();
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) failed_ = true;
      break;
    }
    return !failed_;
  }

  bool failed() const { return failed_; }

 private:
  tcp::socket socket_;
  SSL* ssl_;
  BIO* in_ = nullptr;   // what the client's record layer reads
  BIO* out_ = nullptr;  // what it writes
  bool failed_ = false;
};

bool is_prefix(std::string_view part, std::string_view whole) {
  return part.size() <= whole.size() && whole.substr(0, part.size()) == part;
}

net::awaitable<error_code> server_handshake(trevalin::tls::TlsStream& stream) {
  auto& tcp = stream.next_layer();
  tcp.expires_after(kStepLimit);
  const error_code ec = co_await stream.handshake();
  tcp.expires_never();
  if (ec) {
    // The client must not wait for more of a handshake that has ended.
    error_code ignored;
    tcp.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
  co_return ec;
}

net::awaitable<void> client_handshake(Client& client, bool& done) {
  done = co_await client.handshake();
}

// Handshake input the client does not make: optionally its real first
// flight, then arbitrary bytes, then the end of its input.
net::awaitable<void> run_raw(trevalin::tls::TlsStream& stream, Client& client, std::uint8_t flags,
                             Input& input) {
  if (flags & 0x08) {
    ERR_clear_error();
    SSL_do_handshake(client.ssl());
    co_await client.flush_all();
  }
  const auto raw = input.rest();
  co_await net::async_write(client.socket(), net::buffer(raw.data(), raw.size()), kTuple);
  error_code ignored;
  client.socket().shutdown(tcp::socket::shutdown_send, ignored);
  co_await server_handshake(stream);
}

net::awaitable<void> run_session(trevalin::tls::TlsStream& stream, Client& client, std::uint8_t flags,
                                 Input& input) {
  auto& tcp = stream.next_layer();
  {
    using namespace net::experimental::awaitable_operators;
    bool client_done = false;
    const error_code server_ec =
        co_await (server_handshake(stream) && client_handshake(client, client_done));
    if (server_ec || !client_done) {
      // Both sides made in-process: the handshake must work.
      fail("the handshake failed");
    }
  }

  std::string sent;      // plain text the client sealed
  std::string got;       // what the stream handed out
  std::string written;   // what the stream's writes reported
  std::string received;  // what the client opened
  bool tainted = false;  // arbitrary bytes went into the stream's input
  std::size_t raw_total = 0;
  std::vector<char> room;

  const auto check_input = [&] {
    if (!is_prefix(got, sent)) fail("the stream handed out bytes the client did not send");
  };

  while (!input.empty()) {
    const std::uint8_t op = input.byte();
    const unsigned arg = op >> 3;
    switch (op & 7) {
      case 0: {
        const std::size_t size = (input.byte() + 1u) * (arg + 1u) * 4u;
        if (sent.size() - got.size() + size > kUnreadLimit) break;
        client.seal(size, sent);
        break;
      }
      case 1: {
        const auto raw = input.bytes(input.byte());
        if (raw.empty() || raw_total + raw.size() > kRawLimit) break;
        raw_total += raw.size();
        tainted = true;
        co_await net::async_write(client.socket(), net::buffer(raw.data(), raw.size()), kTuple);
        break;
      }
      case 2: {
        room.resize(kRooms[arg]);
        error_code ec;
        const std::size_t n = stream.read_at_hand(net::buffer(room), ec);
        if (n > room.size()) fail("read_at_hand overran its room");
        if (n > 0 && ec) fail("read_at_hand gave bytes and an error");
        got.append(room.data(), n);
        check_input();
        if (ec && ec != net::error::would_block) co_return;
        break;
      }
      case 3: {
        // Only when the input is sure to come: all of it sent, nothing
        // arbitrary in it.
        if (!co_await client.flush_all()) co_return;
        if (tainted || got.size() == sent.size()) break;
        room.resize(kRooms[arg]);
        tcp.expires_after(kStepLimit);
        auto [ec, n] = co_await stream.async_read_some(net::buffer(room), kTuple);
        tcp.expires_never();
        if (ec) fail("a read of sealed input failed");
        if (n == 0 || n > room.size()) fail("a read of sealed input gave no bytes or too many");
        got.append(room.data(), n);
        check_input();
        break;
      }
      case 4: {
        const std::size_t size = (input.byte() + 1u) * (arg + 1u) * 8u;
        std::string plain(size, '\0');
        for (std::size_t i = 0; i < size; ++i) plain[i] = pattern_byte(written.size() + i, 2);
        const std::size_t split = size * (op & 0x18) / 0x20;
        const std::array<net::const_buffer, 2> buffers{
            net::buffer(plain.data(), split), net::buffer(plain.data() + split, size - split)};
        tcp.expires_after(kStepLimit);
        auto [ec, n] = co_await stream.async_write_some(buffers, kTuple);
        tcp.expires_never();
        if (n > size) fail("a write reported more than it was given");
        written.append(plain, 0, n);
        if (ec) co_return;
        client.receive(received);
        if (!is_prefix(received, written)) fail("the client opened bytes the stream did not write");
        break;
      }
      case 5:
        client.receive(received);
        if (!is_prefix(received, written)) fail("the client opened bytes the stream did not write");
        break;
      case 6:
        if (SSL_version(client.ssl()) == TLS1_3_VERSION) {
          ERR_clear_error();
          if (SSL_key_update(client.ssl(), (arg & 1) ? SSL_KEY_UPDATE_REQUESTED
                                                     : SSL_KEY_UPDATE_NOT_REQUESTED) == 1) {
            SSL_do_handshake(client.ssl());
          }
        }
        break;
      case 7:
        if (!co_await client.flush((input.byte() + 1u) * (arg + 1u))) co_return;
        break;
    }
  }

  // The client's end: the rest of its records, close_notify if asked, and the
  // end of its input.
  if (!co_await client.flush_all()) co_return;
  const bool close_notify = (flags & 0x10) != 0;
  if (close_notify) {
    ERR_clear_error();
    SSL_shutdown(client.ssl());
    if (!co_await client.flush_all()) co_return;
  }
  error_code ignored;
  client.socket().shutdown(tcp::socket::shutdown_send, ignored);

  // The stream reads to the end.
  room.resize(16 * 1024);
  error_code end;
  for (;;) {
    tcp.expires_after(kStepLimit);
    auto [ec, n] = co_await stream.async_read_some(net::buffer(room), kTuple);
    tcp.expires_never();
    if (n > room.size()) fail("a read overran its room");
    got.append(room.data(), n);
    check_input();
    if (ec) {
      end = ec;
      break;
    }
    if (n == 0) fail("a read gave neither bytes nor an error");
  }
  if (end == boost::beast::error::timeout) fail("the stream's read did not end");
  if (!tainted) {
    if (got != sent) fail("the stream lost input");
    const error_code expected =
        close_notify ? error_code(net::error::eof) : error_code(net::ssl::error::stream_truncated);
    if (end != expected) fail("the stream's read ended otherwise than its input");
  }

  if (flags & 0x20) {
    tcp.expires_after(kStepLimit);
    co_await stream.shutdown();
    tcp.expires_never();
  }

  // The client receives every byte the stream wrote (they have all been
  // handed to the socket by now).
  for (int wait = 0; wait < 100 && received.size() < written.size(); ++wait) {
    pollfd entry{client.socket().native_handle(), POLLIN, 0};
    ::poll(&entry, 1, 10);
    if (!client.receive(received)) break;
  }
  client.receive(received);
  if (!is_prefix(received, written)) fail("the client opened bytes the stream did not write");
  if (received != written) fail("the client did not receive what the stream wrote");
}

net::awaitable<void> run(Input& input) {
  auto& s = setup();
  const std::uint8_t flags = input.byte();
  tcp::socket client_socket(s.io);
  client_socket.connect(s.acceptor.local_endpoint());
  tcp::socket server_socket(s.io);
  s.acceptor.accept(server_socket);
  // As the server sets its accepted sockets; neither side waits for
  // acknowledgements before sending small writes.
  client_socket.set_option(tcp::no_delay(true));
  server_socket.set_option(tcp::no_delay(true));

  Client client(std::move(client_socket), s.client_tls, (flags & 0x02) != 0, (flags & 0x04) != 0);
  trevalin::tls::TlsStream stream(std::move(server_socket), *s.server_tls);
  if (flags & 0x01) {
    co_await run_raw(stream, client, flags, input);
  } else {
    co_await run_session(stream, client, flags, input);
  }
  client.abort();
  error_code ignored;
  stream.next_layer().socket().close(ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& s = setup();
  Input input(data, size);
  bool finished = false;
  net::co_spawn(s.io, run(input), [&](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "exception: %s\n", e.what());
      }
      fail("the target threw");
    }
    finished = true;
  });
  s.io.run();
  s.io.restart();
  if (!finished) fail("the target did not finish");
  return 0;
}

// The server's TLS stream on its own, against an OpenSSL client on a plain
// socket: how what arrives is handed out around the peer's end, and a large
// write's records in order around a key update.

#include "server_test_support.hpp"

#include <trevalin/crypto/cert.hpp>
#include <trevalin/http/server/common/client_cert_verifier.hpp>
#include <trevalin/tls/tls_stream.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace server_test;
namespace net = boost::asio;
using net::ip::tcp;
using error_code = boost::system::error_code;

// Waits until the socket has something to read.
void wait_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 10'000), 1);
}

// Reads what is at hand, waiting for the socket while there is nothing.
std::size_t read_when_there(trevalin::tls::TlsStream& stream, char* out, std::size_t size,
                            error_code& ec) {
  for (;;) {
    ec = {};
    const std::size_t n = stream.read_at_hand(net::buffer(out, size), ec);
    if (ec != net::error::would_block) return n;
    wait_readable(stream.next_layer().socket().native_handle());
  }
}

// A server stream on loopback, handshaken with an OpenSSL client on a plain
// socket. After the handshake the client runs `after_handshake` and then
// waits until the fixture ends, so its socket stays open meanwhile.
class StreamWithClient {
 public:
  explicit StreamWithClient(std::function<void(SSL*, int)> after_handshake) {
    auto tls = server::common::client_cert_verifier::create_tls_config(
        server::TlsConfig{device_identity().cert_pem, device_identity().key_pem}, false);
    if (!tls) throw std::runtime_error("no TLS configuration");
    tls_ = std::move(*tls);
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const auto endpoint = acceptor.local_endpoint();
    client_ = std::thread([endpoint, after_handshake = std::move(after_handshake),
                           done = finished_.get_future()]() mutable {
      net::io_context client_io;
      tcp::socket socket(client_io);
      socket.connect(endpoint);
      SSL_CTX* context = SSL_CTX_new(TLS_client_method());
      SSL* ssl = SSL_new(context);
      SSL_set_fd(ssl, socket.native_handle());
      if (SSL_connect(ssl) == 1) after_handshake(ssl, socket.native_handle());
      done.wait();
      SSL_free(ssl);
      SSL_CTX_free(context);
    });
    tcp::socket accepted(io);
    acceptor.accept(accepted);
    stream_.emplace(std::move(accepted), *tls_);
    auto handshake = net::co_spawn(io, stream_->handshake(), net::use_future);
    io.run();
    io.restart();
    handshake_error = handshake.get();
  }
  ~StreamWithClient() {
    finished_.set_value();
    client_.join();
  }

  trevalin::tls::TlsStream& stream() { return *stream_; }

  net::io_context io;
  error_code handshake_error;

 private:
  std::shared_ptr<net::ssl::context> tls_;
  std::promise<void> finished_;
  std::thread client_;
  std::optional<trevalin::tls::TlsStream> stream_;
};

// The last bytes of a record that was opened in part, then the peer's
// close_notify arriving on its own: the bytes come out first, and the end
// with the next read. (A read that handed out both at once made a caller
// that looks at the error first drop the last bytes of a body.)
TEST(TlsStream, BytesBeforeThePeersCloseNotifyComeOutBeforeTheEnd) {
  std::promise<void> send_end;
  // Lets the client go however the test ends.
  struct Release {
    std::promise<void>& send_end;
    ~Release() {
      try {
        send_end.set_value();
      } catch (const std::future_error&) {
      }
    }
  };
  StreamWithClient pair([end = send_end.get_future().share()](SSL* ssl, int) {
    SSL_write(ssl, "abcdef", 6);
    end.wait();
    SSL_shutdown(ssl);
  });
  Release release{send_end};
  ASSERT_FALSE(pair.handshake_error);
  auto& stream = pair.stream();

  char room[16];
  error_code ec;
  // One record of six bytes, three of them opened.
  std::size_t n = read_when_there(stream, room, 3, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(std::string(room, n), "abc");

  send_end.set_value();
  wait_readable(stream.next_layer().socket().native_handle());
  n = read_when_there(stream, room, sizeof room, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(std::string(room, n), "def");
  n = read_when_there(stream, room, sizeof room, ec);
  EXPECT_EQ(ec, error_code(net::error::eof)) << ec.message();
  EXPECT_EQ(n, 0u);
}

// A peer that ends its input without close_notify: the stream's shutdown sends
// its own close_notify and returns, instead of waiting for input that can no
// longer come (the connection's slot was held until its time-out).
TEST(TlsStream, ShutdownAfterThePeersInputEndedDoesNotWait) {
  StreamWithClient pair([](SSL* ssl, int fd) {
    SSL_write(ssl, "abc", 3);
    // The end of the input, the socket itself still open.
    ::shutdown(fd, SHUT_WR);
  });
  ASSERT_FALSE(pair.handshake_error);
  auto& stream = pair.stream();
  auto& io = pair.io;

  auto read_to_end = [&]() -> net::awaitable<std::pair<std::string, error_code>> {
    std::string got;
    char room[64];
    for (;;) {
      auto [ec, n] =
          co_await stream.async_read_some(net::buffer(room), net::as_tuple(net::use_awaitable));
      got.append(room, n);
      if (ec) co_return std::pair{got, ec};
    }
  };
  auto read = net::co_spawn(io, read_to_end(), net::use_future);
  io.run();
  io.restart();
  const auto [got, end] = read.get();
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(end, error_code(net::ssl::error::stream_truncated)) << end.message();

  auto shutdown = net::co_spawn(io, stream.shutdown(), net::use_future);
  // Far longer than a shutdown needs; the peer never closes its socket
  // before the test ends.
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(shutdown.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

// A large body whose first bytes came in the record of the request's header:
// the stream is readied for large input while that record is still open in
// part (its input buffer takes the large size only once the record is out),
// and every byte comes out in order across the change.
TEST(TlsStream, LargeInputThatBeginsInsideARecordKeepsEveryByteInOrder) {
  constexpr std::size_t kHead = 1000;
  constexpr std::size_t kBody = 4 * 1024 * 1024;
  auto byte_at = [](std::size_t i) { return static_cast<char>((i * 131 + i / 7) & 0xff); };
  std::vector<char> sent(kHead + kBody);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = byte_at(i);
  StreamWithClient pair([&sent](SSL* ssl, int) {
    // The head and the body's start in one record, then the body in full
    // records.
    std::size_t at = 0;
    while (at < sent.size()) {
      const std::size_t size = std::min<std::size_t>(16 * 1024, sent.size() - at);
      if (SSL_write(ssl, sent.data() + at, static_cast<int>(size)) != static_cast<int>(size))
        return;
      at += size;
    }
  });
  ASSERT_FALSE(pair.handshake_error);
  auto& stream = pair.stream();
  std::vector<char> got(sent.size());
  error_code ec;
  // The head, and only the head, of the first record.
  std::size_t at = 0;
  while (at < kHead) {
    at += read_when_there(stream, got.data() + at, kHead - at, ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  stream.prepare_large_input();
  while (at < got.size()) {
    at += read_when_there(stream, got.data() + at,
                          std::min<std::size_t>(got.size() - at, 256 * 1024), ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  EXPECT_TRUE(got == sent);
}

// The peer asks for a key update while the stream sends a large body: the
// stream reads the request while the body is being sealed on the pool and
// sent in batches, and its own key update goes out among the body's
// records, in its place, or the peer could not open the records after it.
TEST(TlsStream, AKeyUpdateDuringALargeWriteKeepsTheRecordsInOrder) {
  constexpr std::size_t kBody = 8 * 1024 * 1024;
  constexpr std::size_t kWrite = 1024 * 1024;
  auto byte_at = [](std::size_t i) { return static_cast<char>((i * 131 + i / 7) & 0xff); };
  std::promise<std::string> outcome;
  auto received = outcome.get_future();
  StreamWithClient pair([&outcome, byte_at](SSL* ssl, int) {
    std::vector<char> room(64 * 1024);
    std::size_t got = 0;
    bool asked = false;
    while (got < kBody) {
      // Asked once the body is well under way.
      if (!asked && got >= kWrite) {
        asked = true;
        SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED);
        if (SSL_write(ssl, "ping", 4) != 4) return outcome.set_value("write failed");
      }
      const int n = SSL_read(ssl, room.data(), static_cast<int>(room.size()));
      if (n <= 0) return outcome.set_value("read failed after " + std::to_string(got));
      for (int i = 0; i < n; ++i) {
        if (room[static_cast<std::size_t>(i)] != byte_at(got + static_cast<std::size_t>(i)))
          return outcome.set_value("wrong byte at " + std::to_string(got + i));
      }
      got += static_cast<std::size_t>(n);
    }
    outcome.set_value("all");
  });
  ASSERT_FALSE(pair.handshake_error);
  auto& stream = pair.stream();
  std::vector<char> body(kBody);
  for (std::size_t i = 0; i < kBody; ++i) body[i] = byte_at(i);

  auto write_all = [&]() -> net::awaitable<error_code> {
    for (std::size_t at = 0; at < kBody;) {
      auto [ec, n] = co_await stream.async_write_some(
          net::buffer(body.data() + at, std::min(kWrite, kBody - at)),
          net::as_tuple(net::use_awaitable));
      if (ec) co_return ec;
      at += n;
    }
    co_return error_code();
  };
  auto read_ping = [&]() -> net::awaitable<std::string> {
    std::string got;
    char room[16];
    while (got.size() < 4) {
      auto [ec, n] =
          co_await stream.async_read_some(net::buffer(room), net::as_tuple(net::use_awaitable));
      if (ec) co_return "error: " + ec.message();
      got.append(room, n);
    }
    co_return got;
  };
  auto written = net::co_spawn(pair.io, write_all(), net::use_future);
  auto ping = net::co_spawn(pair.io, read_ping(), net::use_future);
  pair.io.run();
  EXPECT_FALSE(written.get());
  EXPECT_EQ(ping.get(), "ping");
  ASSERT_EQ(received.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(received.get(), "all");
}

}  // namespace

namespace {

// An OpenSSL server on a plain socket that asks for a client certificate,
// and a client stream on loopback that handshakes with it. The server runs
// `serve` once its handshake is through.
struct ClientAgainstServer {
  explicit ClientAgainstServer(std::function<void(SSL*)> serve, int max_version = 0) {
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const auto endpoint = acceptor.local_endpoint();
    server = std::thread([acceptor = std::move(acceptor), serve = std::move(serve),
                          key = server_key.get(), max_version]() mutable {
      tcp::socket socket(acceptor.get_executor());
      acceptor.accept(socket);
      SSL_CTX* context = SSL_CTX_new(TLS_server_method());
      if (max_version != 0) SSL_CTX_set_max_proto_version(context, max_version);
      SSL_CTX_use_certificate(context, device_certificate().native());
      SSL_CTX_use_PrivateKey(context, key);
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
      SSL* ssl = SSL_new(context);
      SSL_set_fd(ssl, socket.native_handle());
      if (SSL_accept(ssl) == 1) serve(ssl);
      SSL_free(ssl);
      SSL_CTX_free(context);
    });
    SSL_CTX* native = client_context.native_handle();
    SSL_CTX_use_certificate(native, peer_certificate().native());
    SSL_CTX_use_PrivateKey(native, client_key.get());
    tcp::socket socket(io);
    socket.connect(endpoint);
    stream.emplace(std::move(socket), client_context, trevalin::tls::TlsStream::Role::Client);
  }
  ~ClientAgainstServer() {
    stream.reset();
    if (server.joinable()) server.join();
  }

  template <typename Awaitable>
  auto run(Awaitable task) {
    auto done = net::co_spawn(io, std::move(task), net::use_future);
    io.run();
    io.restart();
    return done.get();
  }

  static trevalin::crypto::cert::Certificate device_certificate() {
    return *trevalin::crypto::cert::Certificate::from_pem(device_identity().cert_pem);
  }
  static trevalin::crypto::cert::Certificate peer_certificate() {
    return *trevalin::crypto::cert::Certificate::from_pem(peer_identity().cert_pem);
  }
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
  static Key read_key(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
  }

  Key server_key = read_key(device_identity().key_pem);
  Key client_key = read_key(peer_identity().key_pem);
  net::io_context io;
  net::ssl::context client_context{net::ssl::context::tls_client};
  std::thread server;
  std::optional<trevalin::tls::TlsStream> stream;
};

void client_reads_first(int version) {
  std::string heard;
  ClientAgainstServer pair(
      [&heard](SSL* ssl) {
        SSL_write(ssl, "hello", 5);
        char room[16];
        const int n = SSL_read(ssl, room, sizeof room);
        if (n > 0) heard.assign(room, static_cast<std::size_t>(n));
        SSL_shutdown(ssl);
      },
      version);
  auto& stream = *pair.stream;
  const auto [handshake, read, greeting] =
      pair.run([&stream]() -> net::awaitable<std::tuple<error_code, error_code, std::string>> {
        const auto handshake = co_await stream.handshake();
        if (handshake) co_return std::tuple{handshake, error_code(), std::string()};
        char room[16];
        auto [ec, n] =
            co_await stream.async_read_some(net::buffer(room), net::as_tuple(net::use_awaitable));
        if (!ec) {
          auto [write_ec, written] = co_await net::async_write(stream, net::buffer("ok", 2),
                                                               net::as_tuple(net::use_awaitable));
          ec = write_ec;
        }
        co_return std::tuple{handshake, ec, std::string(room, n)};
      }());
  EXPECT_FALSE(handshake) << handshake.message();
  EXPECT_FALSE(read) << read.message();
  EXPECT_EQ(greeting, "hello");
  pair.server.join();
  EXPECT_EQ(heard, "ok");
}

void small_pieces_share_a_record(int version) {
  std::string first_read;
  ClientAgainstServer pair(
      [&first_read](SSL* ssl) {
        char room[256];
        const int n = SSL_read(ssl, room, sizeof room);
        if (n > 0) first_read.assign(room, static_cast<std::size_t>(n));
        SSL_shutdown(ssl);
      },
      version);
  auto& stream = *pair.stream;
  const std::vector<std::string> pieces{"POST /x HTTP/1.1\r\n", "Host: h\r\n",
                                        "Content-Length: 4\r\n", "\r\n", "body"};
  const auto written = pair.run([&stream, &pieces]() -> net::awaitable<error_code> {
    if (auto ec = co_await stream.handshake()) co_return ec;
    std::vector<net::const_buffer> buffers;
    for (const auto& piece : pieces) buffers.push_back(net::buffer(piece));
    auto [ec, n] = co_await net::async_write(stream, buffers, net::as_tuple(net::use_awaitable));
    co_return ec;
  }());
  EXPECT_FALSE(written) << written.message();
  pair.server.join();
  EXPECT_EQ(first_read, "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody");
}

}  // namespace

// A client's last flight waits for its first write, but a client that reads
// first still sends it (the server waits for it before it speaks), and each
// side gets what the other sent.
TEST(TlsStream, AClientThatReadsFirstStillFinishesItsHandshake) {
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version);
    client_reads_first(version);
  }
}

// One write of many small pieces (a header's lines and a short body) arrives
// as one record: the peer's first read takes all of it.
TEST(TlsStream, SmallPiecesOfOneWriteShareARecord) {
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version);
    small_pieces_share_a_record(version);
  }
}

// The server's TLS stream on its own, against an OpenSSL client on a plain
// socket: how what arrives is handed out around the peer's end, and a large
// write's records in order around a key update.

#include "server_test_support.hpp"

#include <trevalin/http/server/common/client_cert_verifier.hpp>
#include <trevalin/tls/tls_stream.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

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

// The peer asks for a key update while the stream sends a large body: the
// stream reads the request while the body is being sealed on the pool and
// sent in batches, and its own key update goes out among the body's
// records, in its place, or the peer could not open the records after it.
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

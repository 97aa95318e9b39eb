// Request bodies over TLS that span many records, with a pipelined request
// right behind them on the same connection; chunked bodies whose framing
// falls anywhere in the records; a key update in the middle of a body.

#include "server_test_support.hpp"

#include <trevalin/http/server/common/client_cert_verifier.hpp>
#include <trevalin/http/server/transport/connection.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace server_test;
namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using net::ip::tcp;

// What the service answers for a body: its size and a checksum of its bytes.
std::string digest(const std::string& body) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (const unsigned char c : body) hash = (hash ^ c) * 1099511628211ULL;
  return std::to_string(body.size()) + ":" + std::to_string(hash);
}

// Serves one TLS connection whose every request is answered with the digest
// of its body.
std::uint16_t serve_digests(tcp::acceptor& acceptor, std::shared_ptr<net::ssl::context> tls,
                            server::ConnectionTimeouts timeouts = {}) {
  acceptor.open(tcp::v4());
  acceptor.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  acceptor.listen();
  server::Service service =
      [](server::Request& request,
         const server::RequestClientInfo&) -> net::awaitable<server::common::response::Response> {
    auto body = co_await request.read_body(16 * 1024 * 1024);
    co_return server::common::response::Response(
        200, server::common::response::full_body(body ? digest(*body) : std::string("failed")));
  };
  net::co_spawn(
      util::runtime(),
      [](tcp::acceptor& acceptor, server::Service service, std::shared_ptr<net::ssl::context> tls,
         server::ConnectionTimeouts timeouts) -> net::awaitable<void> {
        tcp::socket socket(net::make_strand(util::runtime_executor()));
        co_await acceptor.async_accept(socket, net::use_awaitable);
        const auto peer = socket.remote_endpoint();
        auto limiter = server::connection_limit::ConnectionLimiter::create(64, 8);
        auto permit = limiter->try_acquire(peer.address());
        server::ConnectionContext context{std::move(service), timeouts, util::CancellationToken{},
                                          std::move(*permit), peer};
        const auto executor = socket.get_executor();
        co_await net::co_spawn(
            executor, server::serve_tls_connection(std::move(socket), tls, std::move(context)),
            net::use_awaitable);
      }(acceptor, std::move(service), std::move(tls), timeouts),
      net::detached);
  return acceptor.local_endpoint().port();
}

TEST(ServerTlsBody, LargeBodiesKeepTheirBytesAndThePipelinedRequestBehindThem) {
  // Sizes around the batch and record limits: within one record, many
  // records, several batches, one byte past a batch, and a body large enough
  // to be taken off the socket by a thread of its own (the request behind it
  // then arrives through that thread too).
  for (const std::size_t size : {std::size_t{70000}, std::size_t{3 * 1024 * 1024 + 17},
                                 std::size_t{1024 * 1024 + 1}, std::size_t{12 * 1024 * 1024 + 3}}) {
    SCOPED_TRACE(size);
    auto tls = server::common::client_cert_verifier::create_tls_config(
        server::TlsConfig{device_identity().cert_pem, device_identity().key_pem}, false);
    ASSERT_TRUE(tls);
    tcp::acceptor acceptor(util::runtime());
    const auto port = serve_digests(acceptor, *tls);

    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    const std::string tail = "the request behind";
    const std::string wire =
        "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body +
        "POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(tail.size()) +
        "\r\n\r\n" + tail;

    net::io_context io;
    net::ssl::context client_context(net::ssl::context::tls_client);
    client_context.set_verify_mode(net::ssl::verify_none);
    net::ssl::stream<tcp::socket> stream(io, client_context);
    stream.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream.handshake(net::ssl::stream_base::client);
    net::write(stream, net::buffer(wire));

    boost::beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> first;
    bhttp::read(stream, buffer, first);
    EXPECT_EQ(first.result_int(), 200);
    EXPECT_EQ(first.body(), digest(body));
    bhttp::response<bhttp::string_body> second;
    bhttp::read(stream, buffer, second);
    EXPECT_EQ(second.result_int(), 200);
    EXPECT_EQ(second.body(), digest(tail));
  }
}

// A connected client whose server answers every request with the digest of
// its body.
struct DigestClient {
  net::io_context io;
  net::ssl::context context{net::ssl::context::tls_client};
  tcp::acceptor acceptor{util::runtime()};
  std::unique_ptr<net::ssl::stream<tcp::socket>> stream;
  boost::beast::flat_buffer buffer;

  explicit DigestClient(server::ConnectionTimeouts timeouts = {}) {
    auto tls = server::common::client_cert_verifier::create_tls_config(
        server::TlsConfig{device_identity().cert_pem, device_identity().key_pem}, false);
    EXPECT_TRUE(tls);
    const auto port = serve_digests(acceptor, *tls, timeouts);
    context.set_verify_mode(net::ssl::verify_none);
    // A key update needs TLS 1.3.
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_3_VERSION);
    stream = std::make_unique<net::ssl::stream<tcp::socket>>(io, context);
    stream->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream->handshake(net::ssl::stream_base::client);
  }

  bhttp::response<bhttp::string_body> answer() {
    bhttp::response<bhttp::string_body> response;
    bhttp::read(*stream, buffer, response);
    return response;
  }
};

std::string patterned(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return body;
}

TEST(ServerTlsBody, ChunkedBodiesWhoseFramingFallsAnywhereInTheRecords) {
  // Chunks of one byte, just under and over a record, and several records,
  // each followed by a short one so that framing lines start inside records.
  // The large chunk takes the body past the point where its input is taken
  // off the socket by a thread of its own.
  const std::vector<std::size_t> sizes{1, 16383,   16385, 5,    70000, 3, 1024 * 1024 + 9,
                                       1, 9 << 20, 2,     40000};
  std::string body;
  std::string framed;
  for (const auto size : sizes) {
    const std::string chunk = patterned(size);
    body += chunk;
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    framed += line + chunk + "\r\n";
  }
  framed += "0\r\n\r\n";
  const std::string tail = "behind the chunked body";
  const std::string wire =
      "POST /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + framed +
      "POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(tail.size()) + "\r\n\r\n" +
      tail;

  DigestClient client;
  // Written in pieces that cut through the framing, as records of every size.
  for (std::size_t at = 0; at < wire.size();) {
    const std::size_t piece = std::min<std::size_t>(wire.size() - at, 1 + (at * 7919) % 40000);
    net::write(*client.stream, net::buffer(wire.data() + at, piece));
    at += piece;
  }
  const auto first = client.answer();
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first.body(), digest(body));
  const auto second = client.answer();
  EXPECT_EQ(second.body(), digest(tail));
}

TEST(ServerTlsBody, KeyUpdateInTheMiddleOfABodyIsAnsweredAndTheBodyKept) {
  // Large enough that its input is taken off the socket by a thread of its
  // own when the update comes.
  const std::string body = patterned(12 * 1024 * 1024 + 5);
  const std::string head =
      "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";

  DigestClient client;
  SSL* ssl = client.stream->native_handle();
  net::write(*client.stream, net::buffer(head));
  const std::size_t half = body.size() / 2;
  net::write(*client.stream, net::buffer(body.data(), half));
  // The server must update its own keys too: its answer comes under the new
  // ones.
  ASSERT_EQ(SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED), 1);
  net::write(*client.stream, net::buffer(body.data() + half, body.size() - half));
  const auto first = client.answer();
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first.body(), digest(body));

  // And once more between two requests on the same connection.
  ASSERT_EQ(SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED), 1);
  const std::string tail = "after the update";
  net::write(*client.stream, net::buffer("POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                                         std::to_string(tail.size()) + "\r\n\r\n" + tail));
  const auto second = client.answer();
  EXPECT_EQ(second.body(), digest(tail));
}

TEST(ServerTlsBody, ALargeBodyThatStopsFlowingTimesOutAndOneCutShortFails) {
  // Far enough into the body for its input to be taken by a thread of its
  // own; then the sender stops, or hangs up.
  const std::string body = patterned(16 * 1024 * 1024);
  const std::string head =
      "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const std::size_t sent = 9 * 1024 * 1024;
  for (const bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "hang-up" : "stall");
    server::ConnectionTimeouts timeouts;
    timeouts.body_read = std::chrono::milliseconds(500);
    DigestClient client(timeouts);
    net::write(*client.stream, net::buffer(head));
    net::write(*client.stream, net::buffer(body.data(), sent));
    if (hang_up) {
      boost::system::error_code ignored;
      client.stream->next_layer().shutdown(tcp::socket::shutdown_send, ignored);
    }
    // Either way the server gives up the body and ends the connection; no
    // answer claims the body was whole.
    const auto started = std::chrono::steady_clock::now();
    boost::system::error_code ec;
    bhttp::response<bhttp::string_body> response;
    bhttp::read(*client.stream, client.buffer, response, ec);
    const bool answered = !ec;
    EXPECT_TRUE(!answered || response.body() == "failed") << response.body();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

}  // namespace

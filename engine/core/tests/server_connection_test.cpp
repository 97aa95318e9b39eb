// Connections of the server: the total limit with real sockets, the time-outs
// that close silent connections, and the life of a request that waits for a
// decision (no time-out, dropped when its peer hangs up or the server stops).

#include "server_test_support.hpp"

#include <zelvo_test/wait.hpp>

#include <trevalin/http/server/common/client_cert_verifier.hpp>
#include <trevalin/http/server/transport/connection.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace server_test;
namespace net = boost::asio;
using net::ip::tcp;
using namespace std::chrono_literals;

constexpr const char* kInfoRequest = "GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

using zelvo_test::eventually;

// A blocking loopback client.
class Client {
 public:
  Client(const std::string& host, std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(net::ip::make_address(host), port));
  }
  void send(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }

  // One whole answer with a content-length body; empty when the connection
  // closed first.
  std::string read_response() {
    boost::system::error_code ec;
    for (;;) {
      const auto end = received_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        const auto at = received_.find("content-length: ");
        const auto at_upper = received_.find("Content-Length: ");
        const auto field = at != std::string::npos ? at : at_upper;
        if (field != std::string::npos && field < end) {
          length = std::stoul(received_.substr(field + 16));
        }
        if (received_.size() >= end + 4 + length) {
          std::string answer = received_.substr(0, end + 4 + length);
          received_.erase(0, end + 4 + length);
          return answer;
        }
      }
      char buffer[4096];
      const std::size_t n = socket_.read_some(net::buffer(buffer), ec);
      if (ec) return {};
      received_.append(buffer, n);
    }
  }

  // True when the server closes the connection without sending a byte.
  bool closed_without_a_byte() {
    char buffer[64];
    boost::system::error_code ec;
    const std::size_t n = socket_.read_some(net::buffer(buffer), ec);
    return n == 0 && (ec == net::error::eof || ec == net::error::connection_reset);
  }

  void close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }

  std::uint16_t local_port() const { return socket_.local_endpoint().port(); }

 private:
  net::io_context io_;
  tcp::socket socket_;
  std::string received_;
};

// A request that is in the middle of its body: never closed to make room.
// The server's 100 Continue shows that its route is reading the body.
void start_body(Client& client) {
  client.send(
      "POST /api/trevalin/v2/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n"
      "Expect: 100-continue\r\n\r\n");
  ASSERT_TRUE(client.read_response().starts_with("HTTP/1.1 100 Continue"));
  client.send("{");
}

TEST(ServerConnections, AdmitsSixtyFourAndClosesTheNextWithoutAByteWhenAllAreBusy) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();

  std::vector<std::unique_ptr<Client>> admitted;
  for (int i = 0; i < 64; ++i) {
    auto client = std::make_unique<Client>(i % 2 == 0 ? "127.0.0.1" : "127.0.0.2", server.port());
    if (i == 0) {
      client->send(kInfoRequest);
      ASSERT_TRUE(client->read_response().starts_with("HTTP/1.1 200 OK"));
    }
    start_body(*client);
    admitted.push_back(std::move(client));
  }

  Client refused("127.0.0.1", server.port());
  EXPECT_TRUE(refused.closed_without_a_byte());
  // IPv6 loopback shares the same total.
  if (server.handle().ipv6) {
    Client refused_v6("::1", server.port());
    EXPECT_TRUE(refused_v6.closed_without_a_byte());
  }

  // The admitted ones are still served: the first finishes its body and is
  // answered.
  admitted.front()->send(std::string(99, ' '));
  EXPECT_TRUE(admitted.front()->read_response().starts_with("HTTP/1.1 400"));

  // Once one closes, a new connection is admitted again.
  admitted.back()->close();
  admitted.pop_back();
  EXPECT_TRUE(eventually([&] {
    Client next("127.0.0.1", server.port());
    next.send(kInfoRequest);
    return next.read_response().starts_with("HTTP/1.1 200 OK");
  }));
}

// The settings of the server's own end of a connection, found among this
// process's descriptors by its two ports.
struct SocketSettings {
  int no_delay = -1;
  int keep_alive = -1;
  int idle = -1;
  int interval = -1;
};

std::optional<SocketSettings> server_end(std::uint16_t server_port, std::uint16_t client_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
      continue;
    }
    const auto port_of = [](const sockaddr_storage& address) -> int {
      if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
      }
      if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
      }
      return -1;
    };
    if (port_of(local) != server_port || port_of(remote) != client_port) continue;
    SocketSettings settings;
    socklen_t size = sizeof(int);
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &settings.no_delay, &size);
    size = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &settings.keep_alive, &size);
    size = sizeof(int);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &settings.idle, &size);
    size = sizeof(int);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &settings.interval, &size);
    return settings;
  }
  return std::nullopt;
}

// Every accepted connection, over IPv4 and IPv6, sends small answers at once
// and probes an idle peer after 60 s, then every 10 s.
TEST(ServerConnections, EachConnectionHasNoDelayAndKeepAliveProbes) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  std::vector<std::string> hosts = {"127.0.0.1"};
  if (server.handle().ipv6) hosts.push_back("::1");
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    Client client(host, server.port());
    client.send(kInfoRequest);
    ASSERT_TRUE(client.read_response().starts_with("HTTP/1.1 200 OK"));
    const auto settings = server_end(server.port(), client.local_port());
    ASSERT_TRUE(settings.has_value());
    EXPECT_NE(settings->no_delay, 0);
    EXPECT_NE(settings->keep_alive, 0);
    EXPECT_EQ(settings->idle, 60);
    EXPECT_EQ(settings->interval, 10);
  }
}

// With every slot taken, a new connection is admitted in place of the one
// that has waited longest for a request: idle between requests, or still
// reading its header. Connections busy with a request are left alone.
TEST(ServerConnections, MakesRoomByClosingTheConnectionThatWaitedLongest) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();

  std::vector<std::unique_ptr<Client>> clients;
  // The oldest of all is in the middle of a body.
  clients.push_back(std::make_unique<Client>("127.0.0.1", server.port()));
  start_body(*clients.back());
  // Then a connection whose header never ends, then 62 idle ones.
  clients.push_back(std::make_unique<Client>("127.0.0.1", server.port()));
  clients.back()->send("GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (int i = 2; i < 64; ++i) {
    std::this_thread::sleep_for(2ms);
    clients.push_back(std::make_unique<Client>("127.0.0.1", server.port()));
    clients.back()->send(kInfoRequest);
    ASSERT_TRUE(clients.back()->read_response().starts_with("HTTP/1.1 200 OK")) << i;
  }

  // The partial header goes first, then the idle ones in the order they
  // became idle; each newcomer, idle in its turn, waits behind them.
  std::vector<std::unique_ptr<Client>> newcomers;
  for (int i = 1; i < 4; ++i) {
    newcomers.push_back(std::make_unique<Client>("127.0.0.1", server.port()));
    newcomers.back()->send(kInfoRequest);
    EXPECT_TRUE(newcomers.back()->read_response().starts_with("HTTP/1.1 200 OK")) << i;
    EXPECT_TRUE(clients[i]->closed_without_a_byte()) << i;
  }
  // The body in progress was never touched: it is answered once it ends.
  clients.front()->send(std::string(99, ' '));
  EXPECT_TRUE(clients.front()->read_response().starts_with("HTTP/1.1 400"));
  // A connection that became idle later than the closed ones is still open.
  clients[10]->send(kInfoRequest);
  EXPECT_TRUE(clients[10]->read_response().starts_with("HTTP/1.1 200 OK"));
}

server::ServerOptions short_timeouts() {
  server::ServerOptions options;
  options.timeouts.handshake = 300ms;
  options.timeouts.header = 300ms;
  options.timeouts.header_completion = 300ms;
  options.timeouts.idle = 300ms;
  options.timeouts.body_read = 300ms;
  options.timeouts.write = 300ms;
  return options;
}

TEST(ServerConnections, ClosesSilentConnections) {
  ServerSetup setup;
  setup.options = short_timeouts();
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();

  // Nothing sent at all.
  Client silent("127.0.0.1", server.port());
  EXPECT_TRUE(silent.closed_without_a_byte());

  // A header that never ends.
  Client partial("127.0.0.1", server.port());
  partial.send("GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_TRUE(partial.closed_without_a_byte());

  // Idle after an answered request.
  Client idle("127.0.0.1", server.port());
  idle.send(kInfoRequest);
  EXPECT_TRUE(idle.read_response().starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(idle.closed_without_a_byte());

  // A body that stops flowing.
  Client stalled("127.0.0.1", server.port());
  stalled.send(
      "POST /api/trevalin/v2/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{");
  const std::string answer = stalled.read_response();
  EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 500")) << answer;

  // Each closed connection gave its slot back.
  EXPECT_TRUE(eventually([&] {
    Client next("127.0.0.1", server.port());
    next.send(kInfoRequest);
    return next.read_response().starts_with("HTTP/1.1 200 OK");
  }));
}

// A body is read to its exact end whatever its framing, and the request
// that follows it on the same connection (sent in the same write, before the
// first answer) is served next.
TEST(ServerConnections, ReadsEachBodyToItsEndAndServesTheRequestAfterIt) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  const std::string body =
      R"({"alias":"Peer","version":"2.1","deviceModel":null,"deviceType":"mobile",)"
      R"("fingerprint":"PIPELINED","port":53317,"protocol":"http","download":false})";
  const std::string head = "POST /api/trevalin/v2/register HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::string chunked;
  for (std::size_t at = 0; at < body.size(); at += 16) {
    const std::string piece = body.substr(at, 16);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunked += std::string(size) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"declared length",
       head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked},
  };
  for (const auto& c : cases) {
    Client client("127.0.0.1", server.port());
    client.send(c.request + kInfoRequest + c.request + kInfoRequest);
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(client.read_response().starts_with("HTTP/1.1 200 OK")) << c.name << " " << i;
      const std::string info = client.read_response();
      EXPECT_TRUE(info.starts_with("HTTP/1.1 200 OK")) << c.name << " " << i;
      EXPECT_NE(info.find(R"("alias":"Test Device")"), std::string::npos) << c.name << info;
    }
  }
}

// The body read time-out is about a body that stops flowing: one that
// trickles in small pieces, each well within the time-out, is read to its end
// however long it takes in all.
TEST(ServerConnections, ABodyThatTricklesInIsNotCutOff) {
  ServerSetup setup;
  setup.options.timeouts.body_read = 1s;
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  const std::string body =
      R"({"alias":"Peer","version":"2.1","deviceModel":null,"deviceType":"mobile",)"
      R"("fingerprint":"TRICKLE","port":53317,"protocol":"http","download":false})";
  Client client("127.0.0.1", server.port());
  client.send("POST /api/trevalin/v2/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n");
  const std::size_t piece = body.size() / 8 + 1;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    std::this_thread::sleep_for(250ms);
    client.send(body.substr(at, piece));
  }
  EXPECT_TRUE(client.read_response().starts_with("HTTP/1.1 200 OK"));
}

TEST(ServerConnections, ClosesASilentTlsHandshake) {
  ServerSetup setup;
  setup.options = short_timeouts();
  setup.tls = server::TlsConfig{device_identity().cert_pem, device_identity().key_pem};
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  Client silent("127.0.0.1", server.port());
  EXPECT_TRUE(silent.closed_without_a_byte());
}

// One connection served directly by the connection layer, with a service
// that waits for a decision from the test.
class WaitingService {
 public:
  explicit WaitingService(std::shared_ptr<net::ssl::context> tls = nullptr) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    auto [sender, receiver] = util::oneshot<std::string>();
    decision_ = std::move(sender);
    decision_receiver_ = std::make_shared<util::OneshotReceiver<std::string>>(std::move(receiver));

    auto limiter = server::connection_limit::ConnectionLimiter::create(64, 8);
    server::ConnectionTimeouts timeouts;
    timeouts.handshake = timeouts.header = timeouts.idle = timeouts.body_read = timeouts.write =
        200ms;
    auto waiting = waiting_;
    auto left = left_;
    auto answered = answered_;
    auto decision = decision_receiver_;
    server::Service service = [waiting, left, answered, decision](server::Request& request,
                                                                  const server::RequestClientInfo&)
        -> net::awaitable<server::common::response::Response> {
      // Set however the service ends: answered, or dropped at its wait.
      struct OnExit {
        std::shared_ptr<std::atomic<bool>> flag;
        ~OnExit() { flag->store(true); }
      } on_exit{left};
      (void)co_await request.read_body(1024);
      waiting->store(true);
      auto text = co_await decision->recv();
      answered->store(true);
      co_return server::common::response::Response(
          200, server::common::response::full_body(text.value_or("dropped")));
    };

    net::co_spawn(
        util::runtime(),
        [](tcp::acceptor& acceptor, server::Service service, server::ConnectionTimeouts timeouts,
           util::CancellationToken token,
           std::shared_ptr<server::connection_limit::ConnectionLimiter> limiter,
           std::shared_ptr<net::ssl::context> tls,
           std::shared_ptr<std::atomic<bool>> ended) -> net::awaitable<void> {
          tcp::socket socket(net::make_strand(util::runtime_executor()));
          co_await acceptor.async_accept(socket, net::use_awaitable);
          const auto peer = socket.remote_endpoint();
          auto permit = limiter->try_acquire(peer.address());
          server::ConnectionContext context{std::move(service), timeouts, token, std::move(*permit),
                                            peer};
          const auto executor = socket.get_executor();
          if (tls) {
            co_await net::co_spawn(
                executor, server::serve_tls_connection(std::move(socket), tls, std::move(context)),
                net::use_awaitable);
          } else {
            co_await net::co_spawn(
                executor, server::serve_plain_connection(std::move(socket), std::move(context)),
                net::use_awaitable);
          }
          ended->store(true);
        }(acceptor_, std::move(service), timeouts, token_, limiter, std::move(tls), ended_),
        net::detached);
  }

  std::uint16_t port() const { return port_; }
  bool waiting() const { return waiting_->load(); }
  bool ended() const { return ended_->load(); }
  // The service ended at its wait, without an answer.
  bool request_dropped() const { return left_->load() && !answered_->load(); }
  void decide(std::string text) { decision_.send(std::move(text)); }
  void stop_server() { token_.cancel(); }

 private:
  tcp::acceptor acceptor_{util::runtime()};
  std::uint16_t port_ = 0;
  util::CancellationToken token_;
  util::OneshotSender<std::string> decision_;
  std::shared_ptr<util::OneshotReceiver<std::string>> decision_receiver_;
  std::shared_ptr<std::atomic<bool>> waiting_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> left_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> answered_ = std::make_shared<std::atomic<bool>>(false);
};

constexpr const char* kPostRequest =
    "POST /decide HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";

TEST(ServerConnections, NoTimeOutRunsWhileTheServiceWaits) {
  WaitingService service;
  Client client("127.0.0.1", service.port());
  client.send(kPostRequest);
  ASSERT_TRUE(eventually([&] { return service.waiting(); }));
  // Many times every time-out of the connection.
  EXPECT_TRUE(zelvo_test::stays_quiet([&] { return service.request_dropped(); }, 1500ms));
  service.decide("accepted");
  const std::string answer = client.read_response();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\naccepted")) << answer;
}

TEST(ServerConnections, DropsAWaitingRequestWhenItsPeerHangsUp) {
  WaitingService service;
  {
    Client client("127.0.0.1", service.port());
    client.send(kPostRequest);
    ASSERT_TRUE(eventually([&] { return service.waiting(); }));
  }
  EXPECT_TRUE(eventually([&] { return service.request_dropped(); }));
  EXPECT_TRUE(eventually([&] { return service.ended(); }));
}

TEST(ServerConnections, DropsAWaitingRequestWhenTheServerStops) {
  WaitingService service;
  Client client("127.0.0.1", service.port());
  client.send(kPostRequest);
  ASSERT_TRUE(eventually([&] { return service.waiting(); }));
  service.stop_server();
  EXPECT_TRUE(client.closed_without_a_byte());
  EXPECT_TRUE(eventually([&] { return service.request_dropped(); }));
  EXPECT_TRUE(eventually([&] { return service.ended(); }));
}

TEST(ServerConnections, DropsAWaitingTlsRequestWhenItsPeerHangsUp) {
  auto tls = server::common::client_cert_verifier::create_tls_config(
      server::TlsConfig{device_identity().cert_pem, device_identity().key_pem}, false);
  ASSERT_TRUE(tls);
  WaitingService service(*tls);
  {
    net::io_context io;
    net::ssl::context client_context(net::ssl::context::tls_client);
    client_context.set_verify_mode(net::ssl::verify_none);
    net::ssl::stream<tcp::socket> stream(io, client_context);
    stream.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), service.port()));
    stream.handshake(net::ssl::stream_base::client);
    net::write(stream, net::buffer(std::string(kPostRequest)));
    ASSERT_TRUE(eventually([&] { return service.waiting(); }));
    // close_notify goes out first and stays unread by the server; the
    // client does not wait for the server's reply.
    stream.async_shutdown([](const boost::system::error_code&) {});
    io.run_for(300ms);
  }
  EXPECT_TRUE(eventually([&] { return service.request_dropped(); }));
  EXPECT_TRUE(eventually([&] { return service.ended(); }));
}

}  // namespace

/*
 * Tests build on these helpers to run real network peers inside one process and wait for what
 * happens. The server and discovery starters block on the engine's coroutines and return an owner
 * object whose destructor sends the stop signal and waits for the end, so a test cleans up by
 * leaving its scope. The raw-socket peer does the same with its own thread. Events arrive through
 * bounded channels, which the timed reader at the end turns into a bounded wait.
 */
#pragma once

// Pieces the discovery tests share: identities, this project's server started
// on a port of its own, a scripted HTTP peer, discovery instances and event
// reading with a time limit.

#include <trevalin/crypto/cert.hpp>
#include <trevalin/discovery/discovery.hpp>
#include <trevalin/http/server/server.hpp>
#include <trevalin/util/runtime.hpp>

#include <gtest/gtest.h>
#include <zelvo_test/wait.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvo_test {

namespace ip = boost::asio::ip;
using namespace std::chrono_literals;

// Identities are made on first use and kept, so the same number gives the same certificate
// throughout the process. Asking for 2 first also makes 0 and 1, since the vector is filled up to
// the index. The mutex covers both the making and the lookup.
inline const trevalin::crypto::cert::GeneratedIdentity& identity(int which) {
  static std::mutex mutex;
  static std::vector<trevalin::crypto::cert::GeneratedIdentity> made;
  std::lock_guard lock(mutex);
  while (made.size() <= static_cast<std::size_t>(which)) {
    auto generated = trevalin::crypto::cert::generate_self_signed();
    if (!generated) throw std::runtime_error("identity generation failed");
    made.push_back(std::move(*generated));
  }
  return made[static_cast<std::size_t>(which)];
}

// This project's server, plain or TLS, on 0.0.0.0 and a port of the system's
// choice. `answer_fingerprint` is what its register answers claim.
struct TestServer {
  trevalin::http::server::ServerHandle handle;
  trevalin::http::server::ShutdownSender shutdown;
  trevalin::util::ChannelReceiver<trevalin::http::server::ServerEventV2> events;

  std::uint16_t port() const { return handle.port; }
  // The signal has to go out before the wait, otherwise block_on would wait for a server that
  // nobody told to stop. Members are destroyed after this body, so the event receiver still exists
  // while the server shuts down.
  ~TestServer() {
    shutdown.send(std::monostate{});
    trevalin::util::block_on(handle.wait_stopped());
  }
};

// On failure this records a test failure and returns null, so callers must check the pointer
// before using it. The fingerprint is passed separately from the identity, which lets a test start
// a server whose claim differs from its certificate.
inline std::unique_ptr<TestServer> start_server(const trevalin::crypto::cert::GeneratedIdentity& id,
                                                bool https, std::string answer_fingerprint,
                                                std::string alias = "Server") {
  namespace server = trevalin::http::server;
  auto [events_tx, events_rx] = trevalin::util::bounded_channel<server::ServerEventV2>(32);
  auto [shutdown_tx, shutdown_rx] = trevalin::util::oneshot<std::monostate>();
  std::optional<server::TlsConfig> tls;
  // The identity is used only here, so a plain server ignores it and starts with an empty TLS
  // option.
  if (https) tls = server::TlsConfig{id.certificate_pem, id.private_key_pem};
  trevalin::http::state::ClientInfo info{alias, "2.2", std::move(answer_fingerprint), std::nullopt,
                                         trevalin::model::discovery::DeviceType::Server};
  // Port 0 leaves the choice to the system; the port to connect to comes from the returned handle.
  auto started = trevalin::util::block_on(server::start_with_port(
      info, 0, tls, server::WebConfig{}, std::nullopt,
      server::ServerConfigV2{std::nullopt, true, std::move(events_tx)}, std::move(shutdown_rx)));
  if (!started) {
    ADD_FAILURE() << "server start: " << started.error().message;
    return nullptr;
  }
  return std::unique_ptr<TestServer>(
      new TestServer{std::move(*started), std::move(shutdown_tx), std::move(events_rx)});
}

// A peer that answers every request with a fixed status after a delay, or
// never (silent); it counts the connections it accepted.
class ScriptedPeer {
 public:
  // The socket is already listening when the constructor returns, so a client may connect at once,
  // even before the thread reaches its first accept. With port 0 the system picks a free port.
  ScriptedPeer(const char* address, int status, std::chrono::milliseconds delay = 0ms,
               bool silent = false, std::uint16_t port = 0)
      : status_(status), delay_(delay), silent_(silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd_, 64) != 0) {
      ADD_FAILURE() << "scripted peer cannot listen on " << address;
    }
    // Reads the bound address back, because with port 0 the real number is known only after bind.
    socklen_t size = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
    // Started last, when the members that serve() reads have their values.
    thread_ = std::thread([this] { serve(); });
  }
  // The join comes before the closes: until the thread has ended it may still poll the listening
  // socket or add to the held connections.
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }
  // Counted at accept, before the request is read, so it can be ahead of answered(). A peer in its
  // delay for a second client shows 2 connections and 1 answered; a silent peer stays at 0
  // answered.
  int connections() const { return connections_.load(); }
  int answered() const { return answered_.load(); }

 private:
  // Connections are handled one after another on this thread, so the delay of one also holds up
  // those queued behind it.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit makes the loop look at the stop flag regularly even when no client
      // connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      read_request(fd);
      if (silent_) {
        // Kept open rather than closed, so the client sees a peer that gives no answer and has to
        // run into its own timeout.
        held_.push_back(fd);
        continue;
      }
      std::this_thread::sleep_for(delay_);
      const std::string body = R"({"message":"scripted"})";
      const std::string response = "HTTP/1.1 " + std::to_string(status_) +
                                   " Scripted\r\nContent-Type: application/json\r\n"
                                   "Content-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                   body;
      [[maybe_unused]] auto written = ::write(fd, response.data(), response.size());
      ++answered_;
      ::close(fd);
    }
  }

  // Takes in the request before the answer is sent, since closing a TCP socket with unread input
  // can reset the connection and lose the response. It gives up after 2 seconds without data, or
  // when the client closes.
  static void read_request(int fd) {
    std::string data;
    char buffer[4096];
    // Stands for "length not known yet", which keeps the loop reading until the blank line is
    // found.
    std::size_t wanted = std::string::npos;
    while (data.size() < wanted) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      const auto n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      data.append(buffer, static_cast<std::size_t>(n));
      const auto end = data.find("\r\n\r\n");
      if (end != std::string::npos && wanted == std::string::npos) {
        std::size_t length = 0;
        const auto at = data.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
        // Headers, the 4 bytes of the blank line, then the body: with the headers ending at 100
        // and a Content-Length of 20, reading stops at 124 bytes.
        wanted = end + 4 + length;
      }
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  int status_;
  std::chrono::milliseconds delay_;
  bool silent_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> answered_{0};
  // Filled by the serving thread and read by the destructor after the join, so it needs no lock.
  std::vector<int> held_;
  std::thread thread_;
};

struct Instance {
  trevalin::discovery::DiscoveryHandle handle;
  trevalin::util::ChannelReceiver<trevalin::discovery::DiscoveryEvent> events;
  trevalin::util::OneshotSender<trevalin::discovery::StopSignal> stop;

  // As with the server, the stop signal precedes the wait, and the event receiver outlives both.
  ~Instance() {
    stop.send(trevalin::discovery::StopSignal{});
    trevalin::util::block_on(handle.wait_stopped());
  }
};

// A discovery instance with identity 0 (or another fingerprint) whose
// multicast, when asked for, runs on the loopback interface only.
inline std::unique_ptr<Instance> start_discovery(
    std::optional<trevalin::util::interface::LocalInterfaces> interfaces,
    std::chrono::milliseconds timeout = 2s, std::string fingerprint = identity(0).fingerprint,
    std::uint16_t own_port = 1,
    trevalin::model::discovery::ProtocolType own_protocol =
        trevalin::model::discovery::ProtocolType::Http) {
  namespace discovery = trevalin::discovery;
  auto [tx, rx] = trevalin::util::bounded_channel<discovery::DiscoveryEvent>(64);
  auto [stop_tx, stop_rx] = trevalin::util::oneshot<discovery::StopSignal>();
  discovery::DiscoveryConfig config;
  config.device = trevalin::multicast::MulticastDevice{
      "Own",    "2.2",        std::nullopt, std::nullopt, std::move(fingerprint),
      own_port, own_protocol, false};
  // The certificate is that of identity 0 whatever fingerprint was passed, so a test can announce
  // another fingerprint without making another identity.
  config.identity =
      discovery::DeviceIdentity{identity(0).certificate_pem, identity(0).private_key_pem};
  config.request_timeout = timeout;
  config.events = std::move(tx);
  // Without a list from the caller an empty one is handed over, so the config has a value here
  // either way.
  config.interface_list =
      interfaces ? std::move(interfaces) : trevalin::util::interface::LocalInterfaces {};
  auto handle = trevalin::util::block_on(discovery::start(std::move(config), std::move(stop_rx)));
  return std::unique_ptr<Instance>(
      new Instance{std::move(handle), std::move(rx), std::move(stop_tx)});
}

inline trevalin::util::interface::LocalInterfaces loopback_only() {
  trevalin::util::interface::LocalInterfaces interfaces;
  interfaces.ipv4.push_back({"lo", ip::make_address_v4("127.0.0.1")});
  return interfaces;
}

// Outer nullopt: nothing arrived in time; inner nullopt: the channel ended.
template <typename T>
std::optional<std::optional<T>> next_within(trevalin::util::ChannelReceiver<T>& events,
                                            std::chrono::milliseconds within) {
  using namespace boost::asio::experimental::awaitable_operators;
  return trevalin::util::block_on(
      [](trevalin::util::ChannelReceiver<T>& rx, std::chrono::milliseconds limit)
          -> boost::asio::awaitable<std::optional<std::optional<T>>> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
        // Whichever finishes first wins and the other is cancelled: index 0 is the receive, index
        // 1 the timer.
        auto got = co_await (rx.recv() || timer.async_wait(boost::asio::use_awaitable));
        if (got.index() == 1) co_return std::nullopt;
        // An ended channel gives an empty inner optional, which is wrapped in a filled outer one
        // and so stays distinct from a timeout.
        co_return std::get<0>(std::move(got));
      }(events, within));
}

}  // namespace zelvo_test

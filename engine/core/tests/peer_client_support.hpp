#pragma once

// Test support for the peer client: identities, odd certificates and a
// scripted HTTP(S) server on loopback whose every answer the test chooses
// (including broken ones), recording what it received.

#include <gtest/gtest.h>
#include <zelvo_test/certificates.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <trevalin/crypto/cert.hpp>
#include <trevalin/util/bytes.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/runtime.hpp>

namespace peer_client_test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using net::ip::tcp;

using zelvo_test::Identity;

inline Identity generate_identity() {
  auto generated = trevalin::crypto::cert::generate_self_signed();
  EXPECT_TRUE(generated);
  if (!generated) return {};
  return Identity{generated->certificate_pem, generated->private_key_pem, generated->fingerprint};
}

// Two device identities shared by every test of a binary (prime search is slow).
inline const Identity& identity_a() {
  static const Identity identity = generate_identity();
  return identity;
}
inline const Identity& identity_b() {
  static const Identity identity = generate_identity();
  return identity;
}

// A certificate valid from now + `from` to now + `to` (seconds), its
// signature made by another key when `signed_by_other_key`.
inline Identity make_certificate(long from, long to, bool signed_by_other_key) {
  return zelvo_test::self_signed_identity(from, to, signed_by_other_key);
}

// What the scripted server received in one request.
struct Recorded {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool body_complete = false;  // the body arrived whole (final chunk included)
  std::string body_error;
  std::optional<std::string> client_fingerprint;  // of the TLS client certificate
};

// How the scripted server answers one request.
struct Reply {
  enum class Body {
    ReadAll,   // read the whole body, then answer
    Ignore,    // answer right after the header, then close without reading on
    ReadSome,  // read `read_some_bytes` of the body, signal, then read on to the end
    Hang,      // read the whole body, signal, then wait for the client to close
  };
  std::string raw;  // the answer's bytes as they go on the wire; empty: none
  Body body = Body::ReadAll;
  std::size_t read_some_bytes = 0;
};

inline std::string response(int status, std::string_view reason, std::string_view body = {},
                            std::string_view content_type = "application/json") {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!content_type.empty() && !body.empty()) {
    out += "Content-Type: " + std::string(content_type) + "\r\n";
  }
  if (status != 204 && status != 304) {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

class ScriptedServer {
 public:
  using Handler = std::function<Reply(const Recorded&)>;

  explicit ScriptedServer(Handler handler, const Identity* tls = nullptr,
                          const std::string& address = "127.0.0.1")
      : handler_(std::move(handler)),
        acceptor_(io_, tcp::endpoint(net::ip::make_address(address), 0)) {
    if (tls) {
      tls_.emplace(net::ssl::context::tls_server);
      tls_->use_certificate_chain(net::buffer(tls->cert_pem));
      tls_->use_private_key(net::buffer(tls->key_pem), net::ssl::context::pem);
      // Asks for a client certificate without requiring one; any is taken.
      tls_->set_verify_mode(net::ssl::verify_peer);
      tls_->set_verify_callback([](bool, net::ssl::verify_context&) { return true; });
    }
    thread_ = std::thread([this] { run(); });
  }

  ~ScriptedServer() {
    stopping_ = true;
    if (const int fd = active_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    {
      boost::system::error_code ec;
      tcp::socket wake(io_);
      wake.connect(acceptor_.local_endpoint(), ec);
    }
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return connections_.load(); }

  // Blocks until `count` requests have been handled completely.
  std::vector<Recorded> wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return requests_.size() >= count; });
    return requests_;
  }

  // Blocks until a ReadSome reply has read its bytes.
  bool wait_until_partly_read() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return partly_read_; });
  }

 private:
  void run() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (stopping_ || ec) return;
      ++connections_;
      active_fd_ = socket.native_handle();
      // An answer must leave at once: closing with unread input resets the
      // connection and drops whatever still waits in the send queue.
      socket.set_option(tcp::no_delay(true), ec);
      Recorded recorded;
      if (tls_) {
        beast::ssl_stream<tcp::socket> stream(std::move(socket), *tls_);
        stream.handshake(net::ssl::stream_base::server, ec);
        if (!ec) {
          if (X509* peer = SSL_get1_peer_certificate(stream.native_handle())) {
            unsigned char* der = nullptr;
            const int length = i2d_X509(peer, &der);
            recorded.client_fingerprint = trevalin::crypto::cert::fingerprint_from_cert_der(
                {der, static_cast<std::size_t>(length)});
            OPENSSL_free(der);
            X509_free(peer);
          }
          serve(stream, recorded);
        }
      } else {
        serve(socket, recorded);
      }
      active_fd_ = -1;
    }
  }

  template <typename Stream>
  void serve(Stream& stream, Recorded& recorded) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec) return;
    const auto& header = parser.get();
    recorded.method = std::string(header.method_string());
    recorded.target = std::string(header.target());
    for (const auto& field : header) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      recorded.headers[name] = std::string(field.value());
    }
    const Reply reply = handler_(recorded);
    switch (reply.body) {
      case Reply::Body::ReadAll:
        read_body(stream, buffer, parser, recorded);
        write(stream, reply.raw);
        break;
      case Reply::Body::Ignore:
        write(stream, reply.raw);
        break;
      case Reply::Body::ReadSome:
        while (!parser.is_done() && parser.get().body().size() < reply.read_some_bytes) {
          http::read_some(stream, buffer, parser, ec);
          if (ec) break;
        }
        {
          std::lock_guard lock(mutex_);
          partly_read_ = true;
        }
        changed_.notify_all();
        if (!ec) read_body(stream, buffer, parser, recorded);
        write(stream, reply.raw);
        break;
      case Reply::Body::Hang: {
        read_body(stream, buffer, parser, recorded);
        {
          std::lock_guard lock(mutex_);
          partly_read_ = true;
        }
        changed_.notify_all();
        http::request<http::string_body> next;
        http::read(stream, buffer, next, ec);
        break;
      }
    }
    recorded.body = parser.get().body();
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(recorded));
    }
    changed_.notify_all();
  }

  template <typename Stream>
  void read_body(Stream& stream, beast::flat_buffer& buffer,
                 http::request_parser<http::string_body>& parser, Recorded& recorded) {
    boost::system::error_code ec;
    http::read(stream, buffer, parser, ec);
    recorded.body_complete = !ec && parser.is_done();
    if (ec) recorded.body_error = ec.message();
  }

  template <typename Stream>
  void write(Stream& stream, const std::string& raw) {
    if (raw.empty()) return;
    boost::system::error_code ec;
    net::write(stream, net::buffer(raw), ec);
  }

  Handler handler_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<net::ssl::context> tls_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_fd_{-1};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Recorded> requests_;
  bool partly_read_ = false;
};

// Content that a test pushes itself: `count` chunks of `chunk_size` bytes of
// `fill`, fed from the runtime; stops early when the consumer is gone.
inline trevalin::util::ChannelReceiver<trevalin::util::Bytes> generated_content(
    std::size_t count, std::size_t chunk_size, char fill = 'x') {
  auto [sender, receiver] = trevalin::util::bounded_channel<trevalin::util::Bytes>(4);
  trevalin::util::spawn_detached([](trevalin::util::ChannelSender<trevalin::util::Bytes> tx,
                                    std::size_t n, std::size_t size,
                                    char c) -> net::awaitable<void> {
    for (std::size_t i = 0; i < n; ++i) {
      if (!co_await tx.send(trevalin::util::Bytes(std::string(size, c)))) co_return;
    }
  }(std::move(sender), count, chunk_size, fill));
  return std::move(receiver);
}

}  // namespace peer_client_test

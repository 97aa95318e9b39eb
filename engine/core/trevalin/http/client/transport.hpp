#pragma once

// Internal to the peer client: what the request front end (http_client.cpp)
// and the two connection types (transport_plain.cpp, transport_tls.cpp) share.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <trevalin/http/client/http_client.hpp>
#include <trevalin/http/client/server_cert_verifier.hpp>

namespace trevalin::http::client {

struct HttpClient::Shared {
  std::shared_ptr<boost::asio::ssl::context> tls;
  server_cert_verifier::PinnedServerCertVerifier verifier;
  std::optional<std::chrono::milliseconds> request_timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
};

namespace detail {

// A request made ready for the wire.
struct PreparedRequest {
  bool tls = false;
  std::string url_for_errors;  // the URL without its query
  std::string host_header;     // host and port as the URL has them
  std::string target;          // path and query
  std::string server_name;     // for SNI; empty for IP literals
  // Where to connect: the address for IP literals, else the name to resolve.
  std::optional<boost::asio::ip::tcp::endpoint> address;
  std::string name;
  std::uint16_t port = 0;
};

// The state of one exchange's connection, touched only on its strand.
struct ConnectionState {
  // Closes the connection at once; set as soon as the socket exists. Pending
  // operations then complete with an error.
  std::function<void()> abort;
  bool aborted = false;
  // Why the peer's certificate was refused, when it was.
  std::string tls_rejection;
  // The first failure to send, kept while the answer may still arrive.
  std::optional<std::string> send_error;
  // When the peer last took bytes of the request (or the exchange began), and
  // whether the exchange now waits on its own content rather than the peer:
  // what the quiet limit of a streamed body is measured against.
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  bool awaiting_content = false;

  void abort_now() {
    aborted = true;
    if (abort) abort();
  }
};

// Keeps ConnectionState::abort pointing at a live connection: set for the
// scope of the connection object, cleared when it goes.
class AbortBinding {
 public:
  AbortBinding(ConnectionState& state, std::function<void()> abort) : state_(state) {
    state_.abort = std::move(abort);
  }
  ~AbortBinding() { state_.abort = nullptr; }
  AbortBinding(const AbortBinding&) = delete;
  AbortBinding& operator=(const AbortBinding&) = delete;

 private:
  ConnectionState& state_;
};

// The addresses of `request` (its literal, a scoped host name, or a lookup
// on the blocking pool), with the request's port.
boost::asio::awaitable<util::Expected<std::vector<boost::asio::ip::tcp::endpoint>, ClientError>>
resolve(const PreparedRequest& request);

// Connects, sends `request` and reads its answer, on the calling strand.
boost::asio::awaitable<util::Expected<HttpResponse, ClientError>> exchange_plain(
    const HttpClient::Shared& client, const PreparedRequest& prepared, HttpRequest& request,
    ConnectionState& state);
boost::asio::awaitable<util::Expected<HttpResponse, ClientError>> exchange_tls(
    const HttpClient::Shared& client, const PreparedRequest& prepared, HttpRequest& request,
    ConnectionState& state);

}  // namespace detail
}  // namespace trevalin::http::client

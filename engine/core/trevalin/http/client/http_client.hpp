#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <trevalin/crypto/cert.hpp>
#include <trevalin/http/client/error.hpp>
#include <trevalin/http/client/url.hpp>
#include <trevalin/model/file_content.hpp>
#include <trevalin/util/bytes.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/expected.hpp>

// The HTTP/1.1 machinery under the peer client: one connection per request,
// plain or TLS with our certificate and a pinned server check, no proxy, no
// redirects followed.
namespace trevalin::http::client {

// The TLS side of an answer; present exactly when the answer came over TLS.
struct TlsInfo {
  // The DER of the certificate the peer presented, if it presented one.
  std::optional<std::vector<std::uint8_t>> peer_certificate_der;
  // The same certificate as the handshake parsed it, when at hand: the checks
  // after the answer need not parse the DER again.
  crypto::cert::Certificate peer_certificate;
};

// Called with every chunk of a streamed body before the chunk is sent.
using UploadProgress = std::function<void(const util::Bytes& chunk)>;

// The largest answer body the client reads. The peer decides what it sends,
// and no answer of the API comes near this size.
inline constexpr std::size_t kMaxResponseBodySize = 16 * 1024 * 1024;

struct HttpRequest {
  url::TargetUrl target;
  std::optional<std::string> content_type;
  // A body held whole (sent with Content-Length; empty for none) ...
  std::string body;
  // ... or one streamed with chunked transfer coding. A read error of the
  // content, or a cancel, aborts the connection without the final chunk, so
  // the peer never takes a cut-off body for a whole one.
  std::optional<model::transfer::ContentStream> stream;
  UploadProgress progress;
  // Whether to read the answer's body, decided on its status. Unset: read it.
  std::function<bool(std::uint16_t status)> read_body;
  // A streamed body is given up, failing with ClientError::Http "no progress
  // for {limit}", once the peer has taken none of it for this long (time
  // spent waiting on the content itself does not count). The connection's
  // own retries would otherwise hold a silent peer's upload for many minutes.
  std::optional<std::chrono::milliseconds> quiet_limit;
};

// The text of an exchange given up by its quiet limit: "no progress for 60 s".
std::string no_progress_text(std::chrono::milliseconds quiet_limit);

struct HttpResponse {
  std::uint16_t status = 0;
  std::string content_type;  // the "Content-Type" header, empty when absent
  // The body when it was read: its text (at most kMaxResponseBodySize bytes)
  // or why it could not be read (kind Body).
  std::optional<util::Expected<std::string, HttpError>> body;
  std::optional<TlsInfo> tls;
};

class HttpClient {
 public:
  struct Shared;
  explicit HttpClient(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}

  // Sends one request on a connection of its own and reads the answer.
  // Fails with ClientError::Http (no usable answer, the kind tells which
  // step) or, when `cancel` fires first, ClientError::Cancelled. The token is
  // looked at before anything else: one that has fired already means no
  // connection at all, and one that fires while the answer is being read
  // wins over the answer. Runs on a strand of the engine's runtime.
  boost::asio::awaitable<util::Expected<HttpResponse, ClientError>> execute(
      HttpRequest request, std::optional<util::CancellationToken> cancel = std::nullopt) const;

  const std::optional<std::string>& expected_fingerprint() const;
  std::optional<std::chrono::milliseconds> request_timeout() const;
  std::optional<std::chrono::milliseconds> connect_timeout() const;

 private:
  std::shared_ptr<const Shared> shared_;
};

// Builds the client: our certificate (the first one of `cert_pem`) and key
// as TLS client identity, TLS 1.2 and 1.3, ALPN "http/1.1" only, the peer's
// certificate judged by PinnedServerCertVerifier alone. Unreadable PEM texts
// or a key that does not fit the certificate give ClientError::Other.
util::Expected<HttpClient, ClientError> build_http_client(
    std::string_view private_key_pem, std::string_view cert_pem,
    std::optional<std::string> expected_fingerprint,
    std::optional<std::chrono::milliseconds> request_timeout,
    std::optional<std::chrono::milliseconds> connect_timeout);

}  // namespace trevalin::http::client

#pragma once

#include <trevalin/http/server/app_state.hpp>
#include <trevalin/util/peer_ip.hpp>
#include <trevalin/util/bytes.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/expected.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trevalin::http::server {

// Who sent a request: the context attached to every request of a connection.
struct RequestClientInfo {
  // DER of the first certificate the peer presented in the TLS handshake.
  std::optional<std::vector<std::uint8_t>> client_cert;
  PeerIp peer;
  bool is_tls = false;
  // Where the connection was accepted: the address and port the peer reached.
  std::optional<boost::asio::ip::tcp::endpoint> local;

  // The name under which the version 3 nonce caches know a client: the PEM of
  // its certificate's public key, else the peer address text.
  std::string identifier() const;

  // The fingerprint a sender has: its certificate's; none on TLS without a
  // certificate (nothing to compare a claim with); the claim itself on plain
  // HTTP.
  std::optional<std::string> sender_fingerprint(std::string_view claimed) const;
  // The fingerprint of the certificate the sender presented; none without
  // one, so never a mere claim.
  std::optional<std::string> certificate_fingerprint() const;
};

// Two fingerprints are the same when they are equal with ASCII letters
// compared without regard to case.
bool fingerprints_equal(std::string_view a, std::string_view b);

// A request whose Transfer-Encoding leaves the end of its body in doubt is
// refused before a byte of the body is read: what one reader takes for the
// body another takes for the next request. Gives the status to answer (400
// when the codings do not end in a single chunked, or on HTTP/1.0; 501 when
// they name a coding we do not implement), none when the request may be read.
std::optional<std::uint16_t> transfer_coding_refusal(
    const std::vector<std::pair<std::string, std::string>>& headers, unsigned version);

// Why a request body could not be read.
struct BodyError {
  enum class Kind {
    TooLarge,    // over the limit the route allows
    OverBudget,  // the server's memory for bodies read whole is taken
    Transport,   // the connection failed or the framing was broken
  };
  Kind kind;
  std::string message;
};

using BodyChunk = util::Expected<std::optional<util::Bytes>, BodyError>;

// Where a request's body comes from; the connection implements it. Reading
// the first piece answers an `Expect: 100-continue` first.
class RequestBodySource {
 public:
  virtual ~RequestBodySource() = default;
  // The next piece of the body as it arrives; nullopt after the last.
  virtual boost::asio::awaitable<BodyChunk> next_chunk() = 0;
  // The length the header declares, when it declares one.
  virtual std::optional<std::uint64_t> declared_length() const = 0;
};

// The path and query of a request target. The path is taken as it stands (no
// percent-decoding); a target with a scheme and no path has the path "/".
struct TargetParts {
  std::string path;
  std::optional<std::string> query;
};
TargetParts split_target(std::string_view target);

// One request as the route handlers see it: its head, the context the
// connection attached, and its body to be read on demand.
class Request {
 public:
  std::string method;
  std::string target;  // never logged: its query carries PINs and tokens
  std::string path;
  std::optional<std::string> query;
  unsigned version = 11;  // 10 or 11
  std::vector<std::pair<std::string, std::string>> headers;

  // Attached by the connection for every request.
  std::optional<AppState> state;
  std::optional<RequestClientInfo> client;
  // Cancelling it ends the connection the request came on at once, without
  // an answer (to take back the memory of a body that stopped arriving).
  std::optional<util::CancellationToken> closing;

  explicit Request(RequestBodySource* body = nullptr) : body_(body) {}

  // The first header field of that name (compared without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;

  // The next piece of the body; nullopt at its end (at once without a body).
  boost::asio::awaitable<BodyChunk> next_body_chunk();

  // The whole body, refused with TooLarge as soon as it is known to exceed
  // `limit` (by its declared length before anything is read). With a
  // reservation, the body's bytes are taken from it first: all of a declared
  // length before anything is read, else each piece as it arrives; OverBudget
  // when they do not fit. The reservation learns of each piece that arrives
  // and of the body's end.
  boost::asio::awaitable<util::Expected<std::string, BodyError>> read_body(
      std::size_t limit, body_budget::Reservation* reservation = nullptr);

 private:
  RequestBodySource* body_;
};

}  // namespace trevalin::http::server

#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include <trevalin/util/error.hpp>

namespace trevalin::http::client {

// A peer answered with a status its request does not accept.
struct StatusCodeError {
  std::uint16_t status = 0;
  // What the peer said: the `message` of its error body, or the whole body
  // text; absent when that text is empty.
  std::optional<std::string> message;

  // "StatusCodeError { status: 401, message: Some(\"abc\") }"
  std::string debug_string() const;
};

// Which step of an exchange failed. Callers tell three groups apart: the
// answer's body could not be read (`Body`), the answer did not decode
// (`Decode`), and everything else, which means no usable answer came back.
enum class HttpErrorKind {
  Builder,  // the client or the request could not be built (e.g. an invalid URL)
  Connect,  // name lookup, TCP connection or TLS handshake
  Timeout,  // the request's time-out elapsed
  Request,  // sending the request or reading the answer's header failed
  Body,     // the answer's body (or the upload's own content) could not be read
  Decode,   // the answer's body is not the expected record
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Request;
  std::string message;
};

// A request record that could not be written as JSON.
struct JsonError {
  std::string message;
};

// A failure with a text of its own (client construction, the peer-certificate
// checks after an answer).
struct OtherError {
  std::string message;
};

struct CancelledError {};

// The error of every peer client operation.
class ClientError {
 public:
  enum class Kind { StatusCode, Http, Json, Io, Other, Cancelled };
  using Variant = std::variant<StatusCodeError, HttpError, JsonError, util::error::IoError,
                               OtherError, CancelledError>;

  ClientError() : value_(OtherError{}) {}  // for result types that need one
  ClientError(Variant value) : value_(std::move(value)) {}

  static ClientError status_code(std::uint16_t status, std::optional<std::string> message) {
    return ClientError(StatusCodeError{status, std::move(message)});
  }
  static ClientError http(HttpErrorKind kind, std::string message) {
    return ClientError(HttpError{kind, std::move(message)});
  }
  static ClientError json(std::string message) {
    return ClientError(JsonError{std::move(message)});
  }
  static ClientError io(util::error::IoError error) { return ClientError(std::move(error)); }
  static ClientError other(std::string message) {
    return ClientError(OtherError{std::move(message)});
  }
  static ClientError cancelled() { return ClientError(CancelledError{}); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Variant& value() const { return value_; }
  const StatusCodeError* status_code() const { return std::get_if<StatusCodeError>(&value_); }
  const HttpError* http() const { return std::get_if<HttpError>(&value_); }
  bool is_cancelled() const { return kind() == Kind::Cancelled; }

  // True when the request could not be made or got no answer: an HTTP failure
  // that is neither a body read nor a decode.
  bool is_unreachable() const;

  // The display text: "404;None", "401;Some(\"Invalid PIN\")", "Upload
  // cancelled", or the inner error's own text.
  std::string to_string() const;

  // The same text as an error chain without causes.
  util::error::Error to_error() const { return util::error::Error(to_string()); }

 private:
  Variant value_;
};

std::ostream& operator<<(std::ostream& out, const ClientError& error);

// A text in double quotes, escaped the way a debug view shows a string: "\\"
// and "\"" get a backslash; tab, CR, LF and NUL become \t \r \n \0; other
// control and unprintable characters and combining marks become \u{hex}.
// Bytes that are not UTF-8 are shown as U+FFFD.
std::string debug_quoted(std::string_view text);

}  // namespace trevalin::http::client

namespace trevalin::http {
using client::StatusCodeError;
}  // namespace trevalin::http

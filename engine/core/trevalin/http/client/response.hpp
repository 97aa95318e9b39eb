#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <trevalin/http/client/error.hpp>
#include <trevalin/http/client/http_client.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/expected.hpp>
#include <trevalin/util/json_reader.hpp>

// What the peer client makes of an answer beyond its status: the error body,
// the body's text, and the peer certificate the answer came with.
namespace trevalin::http::client {

// A failing answer's body as the client reads it: `message` is required,
// other members are ignored.
struct ErrorResponse {
  std::string message;
};
std::unique_ptr<util::json_reader::ValueReader> make_json_reader(ErrorResponse& out);

// A body's bytes as text: decoded by the charset of `content_type` (UTF-8
// when it names none or one this client does not know; the Latin-1 family
// as windows-1252), a UTF-8 byte-order mark dropped, invalid sequences
// replaced by U+FFFD.
std::string body_text(std::string_view body, std::string_view content_type);

// The StatusCodeError of a failing answer: the status, and as message the
// `message` of an ErrorResponse body, else the whole body text; no message
// when that is empty (a body that was not or could not be read is empty).
ClientError into_error(const HttpResponse& response);

// The peer certificate of an HTTPS answer, checked (valid now, signed by its
// own key); its public key as PEM. Fails with "TLS info not found" for a plain
// answer, "Certificate not found" when the peer sent none, or the check's
// error.
util::Expected<std::string, util::error::Error> verify_cert_from_res(const HttpResponse& response);

// The fingerprint of the peer certificate of an HTTPS answer (same failures
// as above, without the check).
util::Expected<std::string, util::error::Error> cert_fingerprint_from_res(
    const HttpResponse& response);

}  // namespace trevalin::http::client

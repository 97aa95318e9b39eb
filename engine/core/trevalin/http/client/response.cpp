/*
 * Reads meaning out of a finished HttpResponse: body text, a status error, or facts about the
 * peer's certificate. For text, the charset of the Content-Type picks the decoder in body_text,
 * and into_error builds its message from the result. The certificate functions work on the TLS
 * part alone and return an Error when it or the DER is absent. Nothing is kept between calls.
 */
#include <trevalin/http/client/response.hpp>

#include <array>
#include <cctype>

#include <trevalin/crypto/cert.hpp>
#include <trevalin/util/utf8.hpp>

namespace trevalin::http::client {
namespace {

using util::error::Error;

// Only A to Z change, whatever the locale; bytes of 0x80 and above pass through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The charset parameter of a Content-Type value, lower-cased; empty when none.
std::string charset_of(std::string_view content_type) {
  // Whatever precedes the first semicolon is the media type and is skipped. For `text/plain;
  // Charset="Latin1"` the loop sees the parameter `Charset="Latin1"` and returns `latin1`.
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    content_type.remove_prefix(at + 1);
    const auto next = content_type.find(';');
    auto parameter = trim(content_type.substr(0, next));
    const auto equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        lower_ascii(trim(parameter.substr(0, equals))) == "charset") {
      auto value = trim(parameter.substr(equals + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // The first charset parameter wins, even when its value is empty.
      return lower_ascii(value);
    }
    // `next` is an offset into the already shortened view, which the next round cuts again; npos
    // ends the loop.
    at = next;
  }
  return {};
}

// Matches exactly, so the label must come lower-cased, as charset_of returns it. The ASCII and
// Latin-1 names belong here because the web's encoding rules treat them as windows-1252.
bool is_windows_1252_label(std::string_view label) {
  static constexpr std::array<std::string_view, 17> kLabels = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252"};
  for (auto known : kLabels) {
    if (label == known) return true;
  }
  return false;
}

// Writes one to four bytes by the size of the code point: 0x20AC becomes E2 82 AC. Surrogates and
// values above 0x10FFFF are not checked for, so the caller must not pass them; the largest one
// decode_windows_1252 passes is 0x2122.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string decode_windows_1252(std::string_view bytes) {
  // 0x80 to 0x9F differ from Latin-1; the rest maps to the same code point.
  static constexpr std::array<std::uint16_t, 32> kHigh = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  // The bytes must be unsigned: as negative chars, those from 0x80 up would miss the range test
  // and the table. Byte 0x80 takes entry 0, 0x20AC, while 0xE9 stays U+00E9 and is written as C3
  // A9. Each byte has a mapping, so decoding cannot fail.
  for (unsigned char c : bytes) {
    append_utf8(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
  }
  return out;
}

// The DER must be present even when a parsed certificate is at hand; parsing it is the fallback.
util::Expected<crypto::cert::Certificate, Error> peer_certificate(const HttpResponse& response) {
  if (!response.tls) return util::unexpected(Error("TLS info not found"));
  if (!response.tls->peer_certificate_der) return util::unexpected(Error("Certificate not found"));
  if (response.tls->peer_certificate) return response.tls->peer_certificate;
  return crypto::cert::Certificate::from_der(*response.tls->peer_certificate_der);
}

}  // namespace

std::unique_ptr<util::json_reader::ValueReader> make_json_reader(ErrorResponse& out) {
  auto reader = std::make_unique<util::json_reader::ObjectReader>("ErrorResponse");
  reader->required("message", out.message);
  return reader;
}

// A charset that is missing or not in the windows-1252 list is read as UTF-8.
std::string body_text(std::string_view body, std::string_view content_type) {
  if (is_windows_1252_label(charset_of(content_type))) return decode_windows_1252(body);
  // The byte order mark would otherwise stay in the text as a leading U+FEFF.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  return util::utf8_lossy(body);
}

ClientError into_error(const HttpResponse& response) {
  std::string text;
  // A body that was skipped or could not be read leaves the text empty, so the error still carries
  // the status.
  if (response.body && response.body->has_value()) {
    text = body_text(response.body->value(), response.content_type);
  }
  std::string message;
  // A body of `{"message":"Busy"}` gives Busy; one that does not parse as an ErrorResponse becomes
  // the message whole.
  if (auto parsed = util::json_reader::read<ErrorResponse>(text)) {
    message = std::move(parsed->message);
  } else {
    message = std::move(text);
  }
  std::optional<std::string> kept;
  // An empty message is passed on as no message, whether the body was empty or its JSON field was.
  if (!message.empty()) kept = std::move(message);
  return ClientError::status_code(response.status, std::move(kept));
}

util::Expected<std::string, Error> verify_cert_from_res(const HttpResponse& response) {
  auto certificate = peer_certificate(response);
  if (!certificate) return util::unexpected(std::move(certificate.error()));
  // The check comes before the key is extracted, so a caller gets a public key only from a
  // certificate that passed it.
  auto valid = crypto::cert::verify_cert_from_cert(*certificate, std::nullopt);
  if (!valid) return util::unexpected(std::move(valid.error()));
  return crypto::cert::public_key_from_cert(*certificate);
}

// Works from the DER bytes directly, so no parsed certificate is needed. Unlike
// verify_cert_from_res it does not call verify_cert_from_cert, so a fingerprint says nothing about
// that check.
util::Expected<std::string, Error> cert_fingerprint_from_res(const HttpResponse& response) {
  if (!response.tls) return util::unexpected(Error("TLS info not found"));
  if (!response.tls->peer_certificate_der) return util::unexpected(Error("Certificate not found"));
  return crypto::cert::fingerprint_from_cert_der(*response.tls->peer_certificate_der);
}

}  // namespace trevalin::http::client

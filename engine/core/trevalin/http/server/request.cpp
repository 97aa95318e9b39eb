/*
 * Turns a request's raw parts into what route handlers use: the client's identity, the path and
 * query of the target, a verdict on the transfer codings, and the body. The body is pulled piece
 * by piece from the source the request points to, either by the handler itself or gathered whole
 * under a size limit and an optional memory reservation. Both ways drain the same source, so a
 * piece taken by one is gone for the other.
 */
#include <trevalin/http/server/request.hpp>

#include <trevalin/crypto/cert.hpp>
#include <trevalin/util/log.hpp>

#include <algorithm>
#include <cctype>

namespace trevalin::http::server {

namespace {

// Independent of the locale; bytes other than A to Z pass through unchanged.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

bool fingerprints_equal(std::string_view a, std::string_view b) {
  // The sizes must be compared first, since std::equal takes its length from the first range alone
  // and would read past a shorter second one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string RequestClientInfo::identifier() const {
  if (client_cert) {
    auto certificate = crypto::cert::Certificate::from_der(*client_cert);
    // A certificate that does not parse is only logged, and the client is then known by its peer
    // address like one without a certificate.
    if (certificate) return crypto::cert::public_key_from_cert(*certificate);
    log::warn("Failed to extract public key from certificate: {}",
              util::error::ErrorChain(certificate.error()));
  }
  return peer.to_string();
}

std::optional<std::string> RequestClientInfo::sender_fingerprint(std::string_view claimed) const {
  if (client_cert) return crypto::cert::fingerprint_from_cert_der(*client_cert);
  // The order of the checks matters: a certificate outranks the claim, and only a plain HTTP peer
  // gets as far as having its claim believed.
  if (is_tls) return std::nullopt;
  return std::string(claimed);
}

std::optional<std::string> RequestClientInfo::certificate_fingerprint() const {
  if (client_cert) return crypto::cert::fingerprint_from_cert_der(*client_cert);
  return std::nullopt;
}

TargetParts split_target(std::string_view target) {
  // A fragment is not part of a request target; whatever follows "#" is
  // ignored rather than routed.
  target = target.substr(0, target.find('#'));

  std::string_view path_and_query = target;
  bool absolute = false;
  // A target that neither starts with a slash nor has a scheme, such as "*", is kept whole as the
  // path.
  if (!target.starts_with('/')) {
    // Absolute form: scheme "://" authority, then the path.
    const auto scheme_end = target.find("://");
    if (scheme_end != std::string_view::npos && is_scheme(target.substr(0, scheme_end))) {
      absolute = true;
      const std::string_view rest = target.substr(scheme_end + 3);
      const auto path_start = rest.find_first_of("/?");
      path_and_query =
          path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    }
  }

  TargetParts parts;
  const auto question = path_and_query.find('?');
  parts.path = std::string(path_and_query.substr(0, question));
  // "/a?" gives an empty query, while "/a" gives none.
  if (question != std::string_view::npos) {
    parts.query = std::string(path_and_query.substr(question + 1));
  }
  if (absolute && parts.path.empty()) parts.path = "/";
  return parts;
}

std::optional<std::uint16_t> transfer_coding_refusal(
    const std::vector<std::pair<std::string, std::string>>& headers, unsigned version) {
  constexpr std::string_view kField = "transfer-encoding";
  constexpr std::string_view kChunked = "chunked";
  const auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return ascii_lower(x) == ascii_lower(y);
           });
  };
  const auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };

  bool present = false;
  // The codings of every field line in order, as one list.
  std::vector<std::string_view> codings;
  // A chunked with parameters is no chunked this server can read.
  bool chunked_with_parameters = false;
  // Repeated fields are joined in order, so "gzip" on one line and "chunked" on the next are
  // judged like "gzip, chunked".
  for (const auto& [name, value] : headers) {
    if (!same(name, kField)) continue;
    present = true;
    std::string_view rest = value;
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view element = trim(rest.substr(0, comma));
      // Empty list elements are skipped: ", chunked" still reads as a single chunked.
      if (!element.empty()) {
        const auto semicolon = element.find(';');
        const std::string_view coding = trim(element.substr(0, semicolon));
        if (semicolon != std::string_view::npos && same(coding, kChunked)) {
          chunked_with_parameters = true;
        }
        codings.push_back(coding);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (!present) return std::nullopt;

  // HTTP/1.0 has no transfer codings: its framing is faulty.
  if (version < 11) return 400;
  // A field with nothing but commas or blanks leaves the list empty, which has to be tested before
  // back() may be called.
  if (codings.empty() || !same(codings.back(), kChunked) || chunked_with_parameters) return 400;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    // Chunked applied twice cannot be taken apart as one framing.
    if (same(codings[i], kChunked)) return 400;
  }
  // By now the last coding is the only chunked, so a longer list names some other coding before
  // it: "gzip, chunked" gets 501, whereas "chunked, gzip" and "gzip, chunked, chunked" have
  // already been refused with 400.
  if (codings.size() > 1) return 501;
  return std::nullopt;
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (field.size() == name.size() &&
        std::equal(field.begin(), field.end(), name.begin(),
                   [](char x, char y) { return ascii_lower(x) == ascii_lower(y); })) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

boost::asio::awaitable<BodyChunk> Request::next_body_chunk() {
  if (body_ == nullptr) co_return BodyChunk(std::optional<util::Bytes>());
  co_return co_await body_->next_chunk();
}

boost::asio::awaitable<util::Expected<std::string, BodyError>> Request::read_body(
    std::size_t limit, body_budget::Reservation* reservation) {
  using Result = util::Expected<std::string, BodyError>;
  if (body_ == nullptr) co_return Result(std::string());
  const auto over_budget = [] {
    return util::unexpected(
        BodyError{BodyError::Kind::OverBudget, "no memory left for request bodies"});
  };
  std::string text;
  const auto declared = body_->declared_length();
  if (declared) {
    // Compared at full 64-bit width before the cast; a length within the limit also fits
    // std::size_t, so the cast loses nothing.
    if (*declared > limit) {
      co_return util::unexpected(BodyError{BodyError::Kind::TooLarge, "body exceeds the limit"});
    }
    const auto length = static_cast<std::size_t>(*declared);
    // The reservation must grow before the string does, so that memory is granted before it is
    // allocated.
    if (reservation != nullptr && !reservation->grow(length)) co_return over_budget();
    // One block of the declared size: it goes back to the system whole.
    text.reserve(length);
  }
  for (;;) {
    auto chunk = co_await body_->next_chunk();
    if (!chunk) co_return util::unexpected(std::move(chunk).error());
    if (!chunk->has_value()) break;
    if (reservation != nullptr) reservation->progress();
    // Written as a subtraction so that no sum can overflow; the text never exceeds the limit, so
    // the difference cannot wrap either. With a limit of 10 and 8 bytes held, a piece of 3 is
    // refused.
    if ((*chunk)->size() > limit - text.size()) {
      co_return util::unexpected(BodyError{BodyError::Kind::TooLarge, "body exceeds the limit"});
    }
    // A declared length was reserved in full above; growing here as well would count those bytes
    // twice.
    if (!declared && reservation != nullptr && !reservation->grow((*chunk)->size())) {
      co_return over_budget();
    }
    text.append((*chunk)->view());
  }
  // Reached only when the source has reported its end; every failure returns earlier, without
  // marking the reservation complete.
  if (reservation != nullptr) reservation->complete();
  co_return Result(std::move(text));
}

}  // namespace trevalin::http::server

/*
 * Takes the framing of a chunked body apart piece by piece, keeping a state and counters but none
 * of the input. `take_frame` consumes one framing element and `took_payload` counts down the
 * current chunk; `decode` alternates between them for a caller that holds the bytes in memory. The
 * state goes round Size, Data and DataEnd until a chunk of size zero leads to Trailers, where an
 * empty line gives Done. Since no input is kept, bytes not reported as used must be handed in
 * again.
 */
#include <trevalin/http/server/transport/chunked_decoder.hpp>

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace trevalin::http::server {

namespace {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Visible characters, spaces and tabs, and bytes from 0x80 on.
bool is_text_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7f);
}

// -1 marks a character that is no hex digit, which is where `parse_chunk_size` stops reading the
// size.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// *( spaces ";" spaces name [ spaces "=" spaces ( token / quoted-string ) ] )
bool are_chunk_extensions(std::string_view s) {
  std::size_t i = 0;
  const auto skip_spaces = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  const auto skip_token = [&] {
    const std::size_t start = i;
    while (i < s.size() && is_token_char(s[i])) ++i;
    return i > start;
  };
  while (i < s.size()) {
    skip_spaces();
    if (i == s.size() || s[i] != ';') return false;
    ++i;
    skip_spaces();
    if (!skip_token()) return false;
    const std::size_t before_value = i;
    skip_spaces();
    if (i == s.size() || s[i] != '=') {
      // Going back before the spaces makes the loop judge them again, so trailing spaces are
      // refused: for ";a " the next round skips to the end, finds no ';' and returns false.
      i = before_value;
      continue;
    }
    ++i;
    skip_spaces();
    if (i < s.size() && s[i] == '"') {
      for (++i;; ++i) {
        if (i == s.size()) return false;
        if (s[i] == '"') break;
        // Steps onto the escaped character, so that an escaped quote does not end the string; a
        // backslash at the very end fails the size check below.
        if (s[i] == '\\') ++i;
        if (i == s.size() || !is_text_char(s[i])) return false;
      }
      ++i;
    } else if (!skip_token()) {
      return false;
    }
  }
  return true;
}

// A trailer field line: a name, a colon, a value of text.
bool is_field_line(std::string_view line, error_code& ec) {
  std::size_t i = 0;
  while (i < line.size() && is_token_char(line[i])) ++i;
  if (i == 0 || i == line.size() || line[i] != ':') {
    ec = bhttp::error::bad_field;
    return false;
  }
  // An empty value passes, but a control character other than a tab does not, a stray '\r' inside
  // the line included.
  for (++i; i < line.size(); ++i) {
    if (!is_text_char(line[i])) {
      ec = bhttp::error::bad_value;
      return false;
    }
  }
  return true;
}

}  // namespace

// A chunk of size zero never enters State::Data, so there is always payload left when that state
// begins.
void ChunkedDecoder::took_payload(std::uint64_t n) {
  assert(state_ == State::Data && n <= payload_left_);
  payload_left_ -= n;
  if (payload_left_ == 0) state_ = State::DataEnd;
}

std::size_t ChunkedDecoder::take_frame(std::string_view input, error_code& ec) {
  assert(state_ != State::Data && state_ != State::Done);
  if (state_ == State::DataEnd) {
    // A lone '\r' could still become a line end, so it waits for more; any other first byte is
    // refused at once.
    if (input.empty() || (input[0] == '\r' && input.size() < 2)) return 0;
    if (input[0] != '\r' || input[1] != '\n') {
      ec = bhttp::error::bad_chunk;
      return 0;
    }
    state_ = State::Size;
    return 2;
  }
  const auto eol = input.find('\n');
  if (eol == std::string_view::npos) {
    // `line_bytes_` stays unchanged here because the same bytes come in again; adding them now
    // would count them twice. The check still stops a line that never ends.
    if (line_bytes_ + input.size() > line_limit_) ec = bhttp::error::header_limit;
    return 0;
  }
  line_bytes_ += eol + 1;
  if (line_bytes_ > line_limit_) {
    ec = bhttp::error::header_limit;
    return 0;
  }
  // A bare '\n' is not accepted as a line end.
  if (eol == 0 || input[eol - 1] != '\r') {
    ec = state_ == State::Size ? bhttp::error::bad_chunk : bhttp::error::bad_field;
    return 0;
  }
  const auto line = input.substr(0, eol - 1);
  if (state_ == State::Size) {
    if (!parse_chunk_size(line, ec)) return 0;
    state_ = payload_left_ == 0 ? State::Trailers : State::Data;
    // Each chunk-size line gets the full limit, and the trailer section starts from zero. Trailer
    // lines do not reset the count, so they share one limit.
    line_bytes_ = 0;
  } else if (line.empty()) {
    state_ = State::Done;
  } else if (!is_field_line(line, ec)) {
    return 0;
  }
  return eol + 1;
}

std::size_t ChunkedDecoder::decode(std::string_view input, std::string& payload, error_code& ec) {
  std::size_t used = 0;
  while (!done()) {
    const auto rest = input.substr(used);
    if (state_ == State::Data) {
      // Compared in 64 bits, as a chunk may be larger than `std::size_t` can hold; the result
      // never exceeds `rest.size()`, so the cast loses nothing.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), payload_left_));
      if (n == 0) break;
      payload.append(rest.data(), n);
      took_payload(n);
      used += n;
      continue;
    }
    const std::size_t n = take_frame(rest, ec);
    // Either more input is needed or `ec` is set; payload appended before a fault stays in
    // `payload`.
    if (n == 0) break;
    used += n;
  }
  return used;
}

// A chunk-size line without its line end: hexadecimal digits, then chunk
// extensions (ignored, but they must be well formed).
bool ChunkedDecoder::parse_chunk_size(std::string_view line, error_code& ec) {
  std::uint64_t size = 0;
  std::size_t at = 0;
  for (; at < line.size(); ++at) {
    const int digit = hex_value(line[at]);
    if (digit < 0) break;
    // The shift needs the top four bits clear. Sixteen 'f' digits still pass, giving UINT64_MAX,
    // while a seventeenth is refused; leading zeros do not count towards this.
    if (size > (UINT64_MAX >> 4)) {
      ec = bhttp::error::bad_chunk;
      return false;
    }
    size = (size << 4) | static_cast<std::uint64_t>(digit);
  }
  if (at == 0) {
    ec = bhttp::error::bad_chunk;
    return false;
  }
  if (!are_chunk_extensions(line.substr(at))) {
    ec = bhttp::error::bad_chunk_extension;
    return false;
  }
  payload_left_ = size;
  return true;
}

}  // namespace trevalin::http::server

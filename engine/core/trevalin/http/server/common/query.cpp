/*
 * Turns a query string into a map of decoded names and values. parse_query splits at the
 * separators first and decodes each part afterwards, so an escaped "&" or "=" stays data:
 * "a%26b=1" gives the name "a&b".
 */
#include <trevalin/http/server/common/query.hpp>
#include <trevalin/util/utf8.hpp>

#include <cstdint>

namespace trevalin::http::server::common::query {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string decode_form_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      // Only a literal plus becomes a blank; "%2B" decodes to a plus that stays.
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      // Incomplete or malformed escapes such as "%4" or "%zz" are kept as written.
      bytes += c;
    }
  }
  // Repair waits for all bytes because one character may span several escapes.
  return util::utf8_lossy(bytes);
}

QueryMap parse_query(std::optional<std::string_view> query) {
  QueryMap map;
  if (!query) return map;
  std::string_view rest = *query;
  for (;;) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      std::string name = decode_form_component(pair.substr(0, eq));
      std::string value =
          eq == std::string_view::npos ? std::string() : decode_form_component(pair.substr(eq + 1));
      map.insert_or_assign(std::move(name), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return map;
}

}  // namespace trevalin::http::server::common::query

// The form-style query reader: any bytes after "?" in a request target.
#include <trevalin/http/server/common/query.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/util/utf8.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace query = trevalin::http::server::common::query;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Well-formed UTF-8 (what the repair promises).
bool is_utf8(std::string_view text) {
  // Index of the next sequence's first byte; it moves by whole sequences, so each pass starts on a
  // lead byte or fails.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      // The lead byte gives the length and the top bits of the code point: C3 A9 starts with 0x03,
      // then (0x03 << 6) | 0x29 gives 0xE9.
      length = 2;
      code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3;
      code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4;
      code = c & 0x07;
    } else {
      // A continuation byte without a lead (0x80 to 0xBF), or 0xF8 and above.
      return false;
    }
    // A sequence cut off by the end is invalid; this also keeps the loop below within the text.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      code = (code << 6) | (d & 0x3f);
    }
    // Right bit patterns are not enough: C0 80 decodes to 0, which is overlong, ED A0 80 to the
    // surrogate 0xD800, and F4 90 80 80 to 0x110000, past the last code point.
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
        (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto map = query::parse_query(text);
  for (const auto& [name, value] : map) {
    if (!is_utf8(name) || !is_utf8(value)) fail("a query pair is not UTF-8");
  }
  // An absent query is a separate input from an empty one, and must give no pairs.
  if (!query::parse_query(std::nullopt).empty()) fail("an absent query gives pairs");

  const std::string repaired = trevalin::util::utf8_lossy(text);
  if (!is_utf8(repaired)) fail("utf8_lossy left invalid UTF-8");
  // Repair has to leave valid text byte for byte as it was.
  if (is_utf8(text) && repaired != text) fail("utf8_lossy changed valid UTF-8");
  if (!is_utf8(query::decode_form_component(text))) fail("a decoded component is not UTF-8");

  // The same bytes as a whole request target.
  const auto parts = trevalin::http::server::split_target(text);
  // The path may be one byte longer than the input, so an empty target may still give a path of
  // one byte.
  if (parts.path.size() > text.size() + 1) fail("a split target grew");
  return 0;
}

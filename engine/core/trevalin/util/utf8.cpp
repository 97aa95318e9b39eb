/*
 * Checks the bytes in one pass without decoding them to code points: a lead byte sets how many
 * continuation bytes are `needed`, and `lower` and `upper` bound the next one. A sequence is
 * copied from `sequence_start` once it is complete.
 */
#include <trevalin/util/utf8.hpp>

#include <cstdint>

namespace trevalin::util {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t needed = 0;
  std::size_t seen = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  std::size_t sequence_start = 0;

  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (needed == 0) {
      sequence_start = i;
      ++i;
      if (byte <= 0x7F) {
        // A run of ASCII (most texts are nothing else) is copied at once.
        std::size_t end = i;
        while (end < bytes.size() && static_cast<std::uint8_t>(bytes[end]) <= 0x7F) ++end;
        out.append(bytes.data() + sequence_start, end - sequence_start);
        i = end;
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // The narrowed range holds for the first continuation byte alone. It bars overlong forms
        // after E0 and F0, surrogates after ED and values above U+10FFFF after F4: ED A0 80 gives
        // three replacements, as A0 is refused and then neither A0 nor 80 can lead.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
      } else {
        out += kReplacement;
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The broken sequence becomes one replacement; this byte starts anew.
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += kReplacement;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    ++i;
    if (++seen == needed) {
      out.append(bytes.substr(sequence_start, i - sequence_start));
      needed = seen = 0;
    }
  }
  // Input that ends inside a sequence, such as E2 82, gets one replacement.
  if (needed != 0) out += kReplacement;
  return out;
}

}  // namespace trevalin::util

#include <trevalin/model/limits.hpp>

#include <trevalin/util/format.hpp>

namespace trevalin::model::limits {

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // Back to the first byte of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string too_long_message(std::string_view what, std::size_t max_bytes) {
  return util::format("{} is longer than {} bytes", what, max_bytes);
}

}  // namespace trevalin::model::limits

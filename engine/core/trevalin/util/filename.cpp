/*
 * Composes a UTF-8 name into canonical form with utf8proc and falls back to the original bytes
 * when the library reports an error.
 */
#include <trevalin/util/filename.hpp>

#include <cstdlib>
#include <memory>

#include <utf8proc.h>

namespace trevalin::util::filename {

std::string normalize(std::string_view name) {
  if (name.empty()) return {};
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                   static_cast<utf8proc_ssize_t>(name.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // utf8proc allocates the result with malloc, so free releases it on both return paths below.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  if (length < 0 || mapped == nullptr) return std::string(name);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

}  // namespace trevalin::util::filename

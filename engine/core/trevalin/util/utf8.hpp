#pragma once

#include <string>
#include <string_view>

namespace trevalin::util {

// The bytes as UTF-8, each maximal invalid part replaced by one U+FFFD, as the
// WHATWG Encoding Standard's decoder does. Valid UTF-8 comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace trevalin::util

#pragma once

#include <string>
#include <string_view>

namespace trevalin::util::filename {

// Unicode Normalization Form C of a file name, so that a name typed on one
// system matches the same name typed on another. Nothing else changes: no case
// folding, no trimming, separators stay. A text that is not valid UTF-8 comes
// back unchanged.
std::string normalize(std::string_view name);

}  // namespace trevalin::util::filename

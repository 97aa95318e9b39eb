#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trevalin::http::server::common::query {

using QueryMap = std::unordered_map<std::string, std::string>;

// Reads a request's query the way browsers write forms
// (application/x-www-form-urlencoded): pairs split at "&", empty pairs
// skipped, name and value split at the first "=", "+" read as a blank, percent
// escapes decoded, invalid UTF-8 replaced by U+FFFD. A later pair with the same
// name replaces the earlier value. An absent query gives an empty map.
QueryMap parse_query(std::optional<std::string_view> query);

// The percent-decoding and UTF-8 repair of one name or value.
std::string decode_form_component(std::string_view text);

}  // namespace trevalin::http::server::common::query

#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace trevalin::util {

namespace detail {

inline void format_rest(std::ostringstream& out, std::string_view tpl) { out << tpl; }

template <typename Arg, typename... Rest>
void format_rest(std::ostringstream& out, std::string_view tpl, const Arg& arg,
                 const Rest&... rest) {
  const auto at = tpl.find("{}");
  if (at == std::string_view::npos) {
    out << tpl;
    return;
  }
  out << tpl.substr(0, at);
  if constexpr (std::is_same_v<Arg, bool>) {
    out << (arg ? "true" : "false");
  } else {
    out << arg;
  }
  format_rest(out, tpl.substr(at + 2), rest...);
}

}  // namespace detail

// Fills each "{}" of a message template with the next argument, in order.
template <typename... Args>
std::string format(std::string_view tpl, const Args&... args) {
  std::ostringstream out;
  detail::format_rest(out, tpl, args...);
  return out.str();
}

// The text in double quotes with backslash, quote and control characters
// escaped, for messages that show a value exactly as it arrived.
std::string quoted(std::string_view text);

}  // namespace trevalin::util

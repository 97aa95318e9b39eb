/*
 * Assembles the text of a request URL in two steps: everything up to the route, then the encoded
 * query. The full form is built on the one without a query, so both agree on scheme, host, port
 * and path. The host is rewritten before the port is joined on, because the bare colons of an IPv6
 * address would run into the port.
 */
#include <trevalin/http/client/url.hpp>

#include <trevalin/http/client/scoped_host.hpp>

namespace trevalin::http::client::url {

std::string host_text(std::string_view host) {
  if (const auto percent = host.find('%'); percent != std::string_view::npos) {
    // "fe80::1%3" is split into "fe80::1" and "3". When either part does not parse, the whole
    // text, zone included, falls through to the colon test below.
    const auto address = scoped_host::parse_ipv6(host.substr(0, percent));
    const auto zone = scoped_host::parse_zone(host.substr(percent + 1));
    if (address && zone) {
      // A dotted tail (IPv4-mapped) cannot become a scoped name: its dots
      // would split the name's label.
      if (scoped_host::format_ipv6(*address).find('.') == std::string::npos) {
        return scoped_host::encode(*address, *zone);
      }
    }
  }
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]";
  return std::string(host);
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const auto append = [&out](std::string_view text) {
    for (unsigned char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
          c == '-' || c == '.' || c == '_') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        // Byte 0xC3 gives the digits C and 3, so "%C3". Reading bytes as unsigned char keeps the
        // table index within 0 to 15 for values above 0x7F.
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0f]);
      }
    }
  };
  bool first = true;
  for (const auto& [key, value] : pairs) {
    if (!first) out.push_back('&');
    first = false;
    append(key);
    out.push_back('=');
    append(value);
  }
  return out;
}

std::string TargetUrl::to_string_without_query() const {
  std::string out;
  out.reserve(64 + host.size());
  out += scheme;
  out += "://";
  out += host_text(host);
  out += ':';
  out += std::to_string(port);
  out += "/api/trevalin/";
  out += version == ApiVersion::V2 ? "v2" : "v3";
  out += path;
  return out;
}

std::string TargetUrl::to_string() const {
  std::string out = to_string_without_query();
  if (!query.empty()) {
    out += '?';
    out += form_urlencode(query);
  }
  return out;
}

}  // namespace trevalin::http::client::url

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trevalin::http::client::url {

enum class ApiVersion { V2, V3 };

// The parts of one request URL to a peer's API.
struct TargetUrl {
  // The peer's address as the caller gave it: dotted IPv4, IPv6 (optionally
  // with "%" and a zone index) or a host name.
  std::string host;
  std::string_view scheme;  // "http" or "https"
  std::string_view path;    // route under the version segment, e.g. "/upload"
  std::vector<std::pair<std::string, std::string>> query;
  std::uint16_t port = 0;
  ApiVersion version = ApiVersion::V2;

  // The URL text.
  std::string to_string() const;

  // The URL without its query: the text that error messages and logs may
  // name, since the query carries PINs and upload tokens.
  std::string to_string_without_query() const;
};

inline std::string_view scheme_for(bool https) {
  return https ? "https" : "http";
}

// The host as it goes into a URL: a link-local IPv6 address with a numeric
// zone becomes its scoped host name, other IPv6 texts go in brackets, and
// anything else stays as it is.
std::string host_text(std::string_view host);

// application/x-www-form-urlencoded serialisation of the pairs, in order.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace trevalin::http::client::url

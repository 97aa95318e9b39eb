#pragma once

#include <trevalin/http/server/common/error.hpp>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which requests are meant for this server. A web page that a person on the
// network opens may send requests to the server (a plain cross-site form
// post), and through a name that it re-points at this machine (DNS
// rebinding) even read the answers. Such requests give themselves away: the
// Host names something other than this machine, or the Origin is another
// site. Peers send an address as Host and no Origin; the share page's own
// requests carry our own origin.
namespace trevalin::http::server::common::host_check {

// The authority of a Host header or of an origin: an IP literal (IPv6 in
// brackets, a zone after "%" dropped) or a name, and an optional port.
struct Authority {
  std::optional<boost::asio::ip::address> ip;  // IPv4-mapped addresses folded to IPv4
  std::string name;                            // lower case; empty for an IP literal
  std::optional<std::uint16_t> port;

  bool operator==(const Authority&) const = default;
};

// Nothing for a text that is no authority (empty, a path or user part, a bad
// port, an IPv6 literal without brackets).
std::optional<Authority> parse_authority(std::string_view text);

// What this machine answers to.
struct OwnNames {
  // The address the connection was accepted on.
  std::optional<boost::asio::ip::address> local;
  // The device's announced name (its alias); compared without regard to
  // ASCII case.
  std::string alias;
  // The kernel's host name, by which the local resolver or multicast DNS
  // (with ".local") may name this machine when a person types it.
  std::string host_name;
  // The addresses of the local interfaces, asked for only when neither the
  // connection's own address nor a name decides.
  std::function<std::vector<boost::asio::ip::address>()> interface_addresses;
};

// Whether `host` names this machine: "localhost", the alias, the host name
// (also with ".local"), an address of this machine, or the scoped name under
// which the peer client reaches a link-local address of ours.
bool is_own_host(const Authority& host, const OwnNames& own);

// Whether an Origin header names this server as the request's Host does:
// same scheme as the connection, same host, same port (the scheme's default
// when left out).
bool is_own_origin(std::string_view origin, const Authority& host, bool tls);

// The refusal of a request whose Host is missing or foreign (421), or whose
// Origin is another site's (403); nothing when it may be served.
std::optional<AppError> check_request(std::optional<std::string_view> host_header,
                                      std::optional<std::string_view> origin_header, bool tls,
                                      const OwnNames& own);

}  // namespace trevalin::http::server::common::host_check

#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace trevalin::http::server::peer_ip {

// A peer's address as a socket reported it, with the IPv6 zone kept apart so
// that two peers compare by address and zone. An IPv4-mapped IPv6 address
// stays IPv6; only the connection limiter folds it.
struct PeerIp {
  // Always without a zone: the zone lives in `scope_id`.
  boost::asio::ip::address ip;
  // Present only for an IPv6 address with a zone other than 0.
  std::optional<std::uint32_t> scope_id;

  PeerIp() = default;
  explicit PeerIp(boost::asio::ip::address address,
                  std::optional<std::uint32_t> scope = std::nullopt);

  static PeerIp from_endpoint(const boost::asio::ip::tcp::endpoint& endpoint);

  // Dotted decimal, or the compressed lower-case IPv6 form (RFC 5952),
  // followed by "%" and the zone number when there is one ("fe80::1%4").
  std::string to_string() const;

  friend bool operator==(const PeerIp& a, const PeerIp& b) {
    return a.ip == b.ip && a.scope_id == b.scope_id;
  }
};

std::ostream& operator<<(std::ostream& out, const PeerIp& peer);

// The address alone in the same text form, without a zone. Built by hand:
// the resolver library prints interface names for link-local zones and its
// IPv6 forms vary between platforms.
std::string address_text(const boost::asio::ip::address& address);

}  // namespace trevalin::http::server::peer_ip

namespace trevalin::http::server {
using peer_ip::PeerIp;
}  // namespace trevalin::http::server

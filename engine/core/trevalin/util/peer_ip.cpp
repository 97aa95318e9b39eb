/*
 * Normalises peer addresses and renders them as text. The constructor splits an IPv6 zone from the
 * address bytes, to_string formats the bare address through address_text and puts the zone back as
 * a numeric suffix, and address_text picks the IPv4 or IPv6 formatter.
 */
#include <trevalin/util/peer_ip.hpp>

#include <array>
#include <cstdio>

namespace trevalin::http::server::peer_ip {

namespace ip = boost::asio::ip;

namespace {

std::string v4_text(const ip::address_v4::bytes_type& b, std::size_t offset = 0) {
  std::array<char, 16> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%u.%u.%u.%u", unsigned{b[offset]},
                unsigned{b[offset + 1]}, unsigned{b[offset + 2]}, unsigned{b[offset + 3]});
  return buffer.data();
}

std::string v6_text(const ip::address_v6::bytes_type& b) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];

  // ::ffff:a.b.c.d keeps its embedded IPv4 form (RFC 5952, section 5).
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xffff;
  // Returned before the zero-run search, which would otherwise give ::ffff:c000:201 for
  // ::ffff:192.0.2.1.
  if (mapped) return "::ffff:" + v4_text({b[12], b[13], b[14], b[15]});

  // The longest run of two or more zero groups is shortened to "::"; the
  // first one wins a tie.
  int best_start = -1;
  int best_length = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly greater keeps the earlier run: in 2001:db8:0:0:1:0:0:1 both runs have length 2,
    // best_start stays 2, and the text is 2001:db8::1:0:0:1.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  if (best_length < 2) best_start = -1;

  std::string text;
  std::array<char, 8> buffer{};
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      // The loop's own increment skips the last group of the run: start 2 and length 2 move i to
      // 3, then 4.
      i += best_length - 1;
      continue;
    }
    // No separator is due after "::", which already ends in a colon.
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(buffer.data(), buffer.size(), "%x", groups[i]);
    text += buffer.data();
  }
  return text;
}

}  // namespace

PeerIp::PeerIp(ip::address address, std::optional<std::uint32_t> scope) {
  if (address.is_v6()) {
    // The zone of an address_v6 is moved into `scope_id` so that equality
    // and hashing of `ip` never depend on it.
    const auto v6 = address.to_v6();
    // An explicit scope wins over the address's own, so an explicit 0 leaves scope_id empty.
    if (!scope && v6.scope_id() != 0) scope = static_cast<std::uint32_t>(v6.scope_id());
    ip = ip::address_v6(v6.to_bytes());
    if (scope && *scope != 0) scope_id = scope;
  } else {
    ip = address;
  }
}

PeerIp PeerIp::from_endpoint(const ip::tcp::endpoint& endpoint) {
  return PeerIp(endpoint.address());
}

std::string PeerIp::to_string() const {
  std::string text = address_text(ip);
  if (scope_id) text += "%" + std::to_string(*scope_id);
  return text;
}

std::ostream& operator<<(std::ostream& out, const PeerIp& peer) {
  return out << peer.to_string();
}

std::string address_text(const ip::address& address) {
  if (address.is_v4()) return v4_text(address.to_v4().to_bytes());
  return v6_text(address.to_v6().to_bytes());
}

}  // namespace trevalin::http::server::peer_ip

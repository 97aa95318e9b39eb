/*
 * Turns an IPv6 address plus zone index into a host name and back, so that both survive inside a
 * URL. Encoding formats the address, swaps its colons for dashes and appends the zone and the
 * suffix; decoding undoes these steps in reverse and gives nothing as soon as one part does not
 * parse. The functions keep no state, and the two parsers report bad input as an empty optional,
 * without throwing.
 */
#include <trevalin/http/client/scoped_host.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

namespace trevalin::http::client::scoped_host {

std::optional<std::uint32_t> parse_zone(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value is below 2^32 before the next multiplication and the
    // 64-bit sum cannot wrap, however long the text: 4294967295 passes, 4294967296 is refused.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<boost::asio::ip::address_v6> parse_ipv6(std::string_view text) {
  // The system parser would take a "%zone" suffix (even an interface name) on
  // its own; zones are handled by the callers, so none may slip in here.
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address_v6(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

std::string format_ipv6(const boost::asio::ip::address_v6& address) {
  const auto bytes = address.to_bytes();
  if (address.is_v4_mapped()) {
    return "::ffff:" + std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." +
           std::to_string(bytes[14]) + "." + std::to_string(bytes[15]);
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // A start of 8 matches no group index and so means that nothing is compressed.
  std::size_t best_start = 8, best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  if (best_length < 2) best_start = 8;
  std::string text;
  char group[8];
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      // The loop's own increment takes the last step: for fe80::1 the run starts at 1 with length
      // 6, so i goes to 6 and then to 7, the group holding 1.
      i += best_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(group, sizeof group, "%x", groups[i]);
    text += group;
  }
  return text;
}

std::string encode(const boost::asio::ip::address_v6& address, std::uint32_t zone) {
  std::string text = format_ipv6(address);
  std::replace(text.begin(), text.end(), ':', '-');
  text += 's';
  text += std::to_string(zone);
  text += kSuffix;
  return text;
}

std::optional<boost::asio::ip::tcp::endpoint> decode(std::string_view name) {
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  const auto label = name.substr(0, name.size() - kSuffix.size());
  // No hexadecimal digit is an "s", so the first one ends the address: "fe80--1s4" splits into
  // "fe80--1" and "4".
  const auto split = label.find('s');
  if (split == std::string_view::npos) return std::nullopt;
  std::string address_text(label.substr(0, split));
  std::replace(address_text.begin(), address_text.end(), '-', ':');
  auto address = parse_ipv6(address_text);
  if (!address) return std::nullopt;
  const auto zone = parse_zone(label.substr(split + 1));
  if (!zone) return std::nullopt;
  address->scope_id(*zone);
  return boost::asio::ip::tcp::endpoint(*address, 0);
}

}  // namespace trevalin::http::client::scoped_host

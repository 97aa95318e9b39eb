/*
 * Decides whether a request is meant for this machine: the Host is parsed into an Authority and
 * matched against the machine's own names and addresses, then an Origin, if sent, must name the
 * same host and port under the connection's scheme. check_request keeps that order because the
 * Origin is measured against a Host already accepted. Parsing lowers names and folds IPv4-mapped
 * addresses, so later comparisons are plain equality. No state is kept between calls.
 */
#include <trevalin/http/server/common/host_check.hpp>

#include <algorithm>
#include <array>

namespace trevalin::http::server::common::host_check {

namespace {

namespace ip = boost::asio::ip;

// The peer client reaches a link-local peer under a name that carries the
// address and its zone ("fe80--1s4" for fe80::1 on zone 4) followed by this.
constexpr std::string_view kScopedSuffix = ".scoped.trevalin.internal";

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Asio treats an IPv4-mapped IPv6 address and its IPv4 form as different, so both sides of an
// address comparison must pass through here.
ip::address folded(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Five characters bound the value at 99999, so the 32-bit sum cannot overflow before the range
  // check. Leading zeros pass: "00080" gives 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_';
}

// The address a scoped name stands for, zone left out.
std::optional<ip::address> scoped_address(std::string_view name) {
  if (name.size() <= kScopedSuffix.size() || !name.ends_with(kScopedSuffix)) return std::nullopt;
  const std::string_view label = name.substr(0, name.size() - kScopedSuffix.size());
  // Hexadecimal digits contain no "s", so the last one ends the address: "fe80--1s4" is cut to
  // "fe80--1", which becomes "fe80::1".
  const auto zone_mark = label.rfind('s');
  if (zone_mark == std::string_view::npos || zone_mark == 0) return std::nullopt;
  std::string text(label.substr(0, zone_mark));
  std::replace(text.begin(), text.end(), '-', ':');
  boost::system::error_code ec;
  const auto address = ip::make_address_v6(text, ec);
  if (ec) return std::nullopt;
  return folded(ip::address(address));
}

}  // namespace

std::optional<Authority> parse_authority(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Authority authority;
  std::string_view rest;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view literal = text.substr(1, close - 1);
    // A zone is no part of the address it qualifies ("%25" is its URL form).
    literal = literal.substr(0, literal.find('%'));
    boost::system::error_code ec;
    const auto address = ip::make_address_v6(std::string(literal), ec);
    if (ec) return std::nullopt;
    authority.ip = folded(ip::address(address));
    rest = text.substr(close + 1);
  } else {
    const auto colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    // An IPv6 literal without brackets fails here or at the port: "::1" leaves an empty host,
    // while "fe80::1" leaves the name "fe80" and the port text ":1".
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_name_character)) {
      return std::nullopt;
    }
    boost::system::error_code ec;
    const auto address = ip::make_address_v4(std::string(host), ec);
    // Failing to parse as IPv4 is no refusal; the text is then taken as a name.
    if (ec) {
      authority.name = lower(host);
    } else {
      authority.ip = ip::address(address);
    }
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    authority.port = parse_port(rest.substr(1));
    // A colon must be followed by a valid port, so "host:" is refused although "host" is accepted
    // without one.
    if (!authority.port) return std::nullopt;
  }
  return authority;
}

bool is_own_host(const Authority& host, const OwnNames& own) {
  std::optional<ip::address> address = host.ip;
  if (!address) {
    if (host.name == "localhost") return true;
    if (!own.alias.empty() && host.name == lower(own.alias)) return true;
    // Without the empty check, an unset host name would make ".local" count as ours.
    if (!own.host_name.empty() &&
        (host.name == lower(own.host_name) || host.name == lower(own.host_name) + ".local")) {
      return true;
    }
    address = scoped_address(host.name);
    if (!address) return false;
  }
  if (own.local && folded(*own.local) == *address) return true;
  // Calling an empty std::function throws, so without a callback the address is simply not ours.
  if (!own.interface_addresses) return false;
  const auto addresses = own.interface_addresses();
  return std::any_of(addresses.begin(), addresses.end(),
                     [&](const ip::address& candidate) { return folded(candidate) == *address; });
}

bool is_own_origin(std::string_view origin, const Authority& host, bool tls) {
  const std::string_view scheme = tls ? "https" : "http";
  const auto separator = origin.find("://");
  // An opaque origin, sent as "null", has no separator and is refused here.
  if (separator == std::string_view::npos || lower(origin.substr(0, separator)) != scheme) {
    return false;
  }
  const auto authority = parse_authority(origin.substr(separator + 3));
  if (!authority) return false;
  const std::uint16_t default_port = tls ? 443 : 80;
  // Default ports are filled in on both sides: over plain HTTP, an Origin without a port matches a
  // Host ending in ":80".
  return authority->ip == host.ip && authority->name == host.name &&
         authority->port.value_or(default_port) == host.port.value_or(default_port);
}

std::optional<AppError> check_request(std::optional<std::string_view> host_header,
                                      std::optional<std::string_view> origin_header, bool tls,
                                      const OwnNames& own) {
  const auto host = host_header ? parse_authority(*host_header) : std::nullopt;
  if (!host || !is_own_host(*host, own)) {
    return AppError::message(421, "This server does not serve that host");
  }
  // A missing Origin passes, but one that is present and cannot be parsed is refused.
  if (origin_header && !is_own_origin(*origin_header, *host, tls)) {
    return AppError::message(403, "Cross-origin request refused");
  }
  return std::nullopt;
}

}  // namespace trevalin::http::server::common::host_check

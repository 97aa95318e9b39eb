#pragma once

#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Link-local IPv6 peers need a zone index to be reachable, and URLs cannot
// carry one. Such a peer is therefore addressed by a synthetic host name that
// holds the address and the zone, and that only the peer client's own resolver
// understands: fe80::1%4 becomes fe80--1s4.scoped.trevalin.internal.
namespace trevalin::http::client::scoped_host {

inline constexpr std::string_view kSuffix = ".scoped.trevalin.internal";

// The scoped host name of `address` (its standard text form, "::" compressed,
// lower case) with the zone index `zone`.
std::string encode(const boost::asio::ip::address_v6& address, std::uint32_t zone);

// The socket address a scoped host name stands for (port 0, flow label 0, the
// zone as scope id), or nothing when `name` is not one.
std::optional<boost::asio::ip::tcp::endpoint> decode(std::string_view name);

// An unsigned 32-bit decimal number: at least one digit, one leading "+"
// allowed, nothing else, no overflow.
std::optional<std::uint32_t> parse_zone(std::string_view text);

// An IPv6 address without zone; nothing for any other text.
std::optional<boost::asio::ip::address_v6> parse_ipv6(std::string_view text);

// The RFC 5952 text of an address, without its scope: lower-case hexadecimal,
// the longest run of two or more zero groups (the first of equal runs)
// compressed to "::", IPv4-mapped addresses ending in dotted decimal.
std::string format_ipv6(const boost::asio::ip::address_v6& address);

}  // namespace trevalin::http::client::scoped_host

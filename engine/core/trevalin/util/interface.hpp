#pragma once

#include <trevalin/util/error.hpp>
#include <trevalin/util/expected.hpp>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The local network interfaces that multicast discovery may use, and the
// address patterns that confine it.
namespace trevalin::util::interface {

// Address patterns from the discovery configuration. An absent list does not
// filter; a present but empty whitelist matches nothing.
struct InterfaceFilter {
  std::optional<std::vector<std::string>> whitelist;
  std::optional<std::vector<std::string>> blacklist;
};

// IPv4 sockets are bound per address.
struct LocalInterfaceV4 {
  std::string name;
  boost::asio::ip::address_v4 address;
  bool operator==(const LocalInterfaceV4&) const = default;
};

// IPv6 group membership and the outgoing interface are chosen by index.
struct LocalInterfaceV6 {
  std::string name;
  std::uint32_t index = 0;
  bool operator==(const LocalInterfaceV6&) const = default;
};

struct LocalInterfaces {
  std::vector<LocalInterfaceV4> ipv4;
  std::vector<LocalInterfaceV6> ipv6;
};

// One address of one interface as the platform lists it; an interface with
// several addresses appears several times. IPv6 addresses carry no zone.
struct InterfaceAddress {
  std::string name;
  boost::asio::ip::address address;
  std::optional<std::uint32_t> index;
};

// The host's interface addresses (getifaddrs), in the platform's order.
Expected<std::vector<InterfaceAddress>, error::IoError> enumerate_interface_addresses();

// Drops loopback addresses, groups by interface, applies the filter and
// splits into the IPv4 and IPv6 lists.
LocalInterfaces select_interfaces(const std::vector<InterfaceAddress>& items,
                                  const InterfaceFilter& filter);

// Enumerates afresh and selects; an enumeration failure is returned unchanged.
Expected<LocalInterfaces, error::IoError> local_interfaces(const InterfaceFilter& filter);

// True when one address, in its standard text form, matches one pattern.
bool any_address_matches(const std::vector<boost::asio::ip::address>& addresses,
                         const std::vector<std::string>& patterns);

// A star stands for one or more characters inside one dot-separated part.
bool matches_ip_filter(std::string_view pattern, std::string_view address);

// Standard text form: dotted decimal, or compressed lower-case IPv6 (RFC 5952)
// without a zone.
std::string address_text(const boost::asio::ip::address& address);

}  // namespace trevalin::util::interface

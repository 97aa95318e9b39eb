/*
 * Lists the host's network addresses and narrows them to the interfaces multicast may use.
 * local_interfaces chains the two steps: enumerate_interface_addresses copies the platform's list
 * into owned values, then select_interfaces groups them by name and keeps or drops each interface
 * as a whole. Patterns are compared with the output of address_text, so a configured pattern has
 * to follow that spelling.
 */
#include <trevalin/util/interface.hpp>

#include <trevalin/util/log.hpp>

#include <boost/asio/ip/address_v6.hpp>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace trevalin::util::interface {

namespace ip = boost::asio::ip;

namespace {

struct InterfaceEntry {
  std::string name;
  std::vector<ip::address> addresses;
  std::optional<std::uint32_t> index;
};

bool is_loopback(const ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == ip::address_v6::loopback();
}

std::string address_list_text(const std::vector<ip::address>& addresses) {
  std::string text = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i != 0) text += ", ";
    text += address_text(addresses[i]);
  }
  return text + "]";
}

}  // namespace

std::string address_text(const ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_string();
  // Drop any zone: filters and logs compare the bare address.
  return ip::address_v6(address.to_v6().to_bytes()).to_string();
}

Expected<std::vector<InterfaceAddress>, error::IoError> enumerate_interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return unexpected(error::IoError::from_errno(errno));
  std::vector<InterfaceAddress> items;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs reports an interface without an address with a null ifa_addr.
    if (it->ifa_addr == nullptr || it->ifa_name == nullptr) continue;
    InterfaceAddress item;
    item.name = it->ifa_name;
    if (it->ifa_addr->sa_family == AF_INET) {
      sockaddr_in sin{};
      std::memcpy(&sin, it->ifa_addr, sizeof sin);
      // s_addr is in network byte order while address_v4 takes a host-order integer, hence ntohl.
      item.address = ip::address_v4(ntohl(sin.sin_addr.s_addr));
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 sin6{};
      std::memcpy(&sin6, it->ifa_addr, sizeof sin6);
      ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &sin6.sin6_addr, bytes.size());
      item.address = ip::address_v6(bytes);
    } else {
      continue;
    }
    // if_nametoindex returns 0 on failure; the index then stays absent, and the interface can
    // still be used for IPv4.
    if (const unsigned index = ::if_nametoindex(it->ifa_name); index != 0) item.index = index;
    items.push_back(std::move(item));
  }
  ::freeifaddrs(list);
  return items;
}

LocalInterfaces select_interfaces(const std::vector<InterfaceAddress>& items,
                                  const InterfaceFilter& filter) {
  std::vector<InterfaceEntry> entries;
  for (const auto& item : items) {
    // Only the address is judged: a loopback interface may still carry a
    // usable link-local IPv6 address.
    if (is_loopback(item.address)) continue;
    // A linear search over a vector keeps the interfaces in the order in which they were first
    // listed.
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const InterfaceEntry& e) { return e.name == item.name; });
    if (entry == entries.end()) {
      entries.push_back(InterfaceEntry{item.name, {item.address}, item.index});
    } else {
      entry->addresses.push_back(item.address);
      if (!entry->index) entry->index = item.index;
    }
  }

  LocalInterfaces result;
  for (const auto& entry : entries) {
    const bool ignored =
        (filter.whitelist && !any_address_matches(entry.addresses, *filter.whitelist)) ||
        (filter.blacklist && any_address_matches(entry.addresses, *filter.blacklist));
    if (ignored) {
      log::debug("Ignoring network interface {} ({})", entry.name,
                 address_list_text(entry.addresses));
      continue;
    }
    // An interface gets one IPv6 entry however many IPv6 addresses it has, because it is chosen by
    // index, whereas each IPv4 address gets its own.
    bool has_v6 = false;
    for (const auto& address : entry.addresses) {
      if (address.is_v4()) {
        result.ipv4.push_back(LocalInterfaceV4{entry.name, address.to_v4()});
      } else {
        has_v6 = true;
      }
    }
    if (has_v6) {
      if (entry.index) {
        result.ipv6.push_back(LocalInterfaceV6{entry.name, *entry.index});
      } else {
        log::debug("Interface {} has no index, not using it for IPv6 multicast", entry.name);
      }
    }
  }
  return result;
}

Expected<LocalInterfaces, error::IoError> local_interfaces(const InterfaceFilter& filter) {
  auto items = enumerate_interface_addresses();
  if (!items) return unexpected(std::move(items).error());
  return select_interfaces(*items, filter);
}

bool any_address_matches(const std::vector<ip::address>& addresses,
                         const std::vector<std::string>& patterns) {
  for (const auto& address : addresses) {
    const std::string text = address_text(address);
    for (const auto& pattern : patterns) {
      if (matches_ip_filter(pattern, text)) return true;
    }
  }
  return false;
}

// Matches the text before the first star literally, then tries each length the star could take and
// recurses on the rest. For "10.*.5" and "10.12.5", taking "1" leaves "2.5", which fails against
// ".5"; taking "12" leaves ".5", which matches.
bool matches_ip_filter(std::string_view pattern, std::string_view address) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == address;
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view rest = pattern.substr(star + 1);
  if (!address.starts_with(prefix)) return false;
  const std::string_view remaining = address.substr(prefix.size());
  // Without a further dot, find returns npos and the minimum makes the star's reach the whole
  // remainder. IPv6 text has no dots in its usual form, so there a star can run across colons:
  // "fe80::*" matches "fe80::1:2".
  const std::size_t segment = std::min(remaining.find('.'), remaining.size());
  // Starting at 1 makes an empty match impossible: "10.0.0.*" does not match "10.0.0.".
  for (std::size_t consumed = 1; consumed <= segment; ++consumed) {
    if (matches_ip_filter(rest, remaining.substr(consumed))) return true;
  }
  return false;
}

}  // namespace trevalin::util::interface

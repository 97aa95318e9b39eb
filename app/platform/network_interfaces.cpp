#include "network_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

namespace zelvo::platform {

std::optional<QList<InterfaceAddress>> systemInterfaceAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  QList<InterfaceAddress> entries;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    InterfaceAddress address;
    address.name = QString::fromLocal8Bit(entry->ifa_name);
    address.up = (entry->ifa_flags & IFF_UP) != 0;
    address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    const sockaddr* socketAddress = entry->ifa_addr;
    if (socketAddress != nullptr) {
      const int family = socketAddress->sa_family;
      address.ipv4 = family == AF_INET;
      if (family == AF_INET || family == AF_INET6) {
        const socklen_t length =
            family == AF_INET ? socklen_t(sizeof(sockaddr_in)) : socklen_t(sizeof(sockaddr_in6));
        char host[1025] = {};
        if (::getnameinfo(socketAddress, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) ==
            0) {
          address.address = QString::fromLatin1(host);
        }
      }
    }
    entries.append(address);
  }
  ::freeifaddrs(list);
  return entries;
}

}  // namespace zelvo::platform

// The machine's interface addresses, as a list that tests can replace.
#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace zelvo::platform {

struct InterfaceAddress {
  QString name;
  bool up = false;
  bool loopback = false;
  bool ipv4 = false;
  // Numeric text of the address; empty when the entry has no address or it
  // could not be converted.
  QString address;
};

// nullopt when the system's enumeration fails.
using InterfaceEnumerator = std::function<std::optional<QList<InterfaceAddress>>()>;

// getifaddrs in system order.
std::optional<QList<InterfaceAddress>> systemInterfaceAddresses();

}  // namespace zelvo::platform

#pragma once

#include <trevalin/util/error.hpp>
#include <trevalin/util/expected.hpp>
#include <trevalin/util/interface.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace trevalin::multicast {

// One datagram read from a socket, or the error the read ended with.
struct ReceivedDatagram {
  boost::system::error_code error;
  std::size_t size = 0;
  boost::asio::ip::udp::endpoint source;
  // Arrived on another interface than the socket serves: not ours to read.
  bool foreign = false;
};

// Reads the next datagram into the buffer. The real one reads the socket;
// tests may script one to drive the receive loop through errors.
using DatagramSource =
    std::function<boost::asio::awaitable<ReceivedDatagram>(std::span<std::uint8_t>)>;

// One bound socket; owned by its receive loop, shared with the send list.
struct MulticastSocket {
  // "{name} ({address})" or "{name} (IPv6, if-index {index})"
  std::string label;
  // Where announcements go: the group and port (IPv6: with the interface as
  // scope id).
  boost::asio::ip::udp::endpoint target;
  std::shared_ptr<boost::asio::ip::udp::socket> socket;
  DatagramSource source;
};

}  // namespace trevalin::multicast

namespace trevalin::multicast::socket {

// One socket per usable IPv4 address and, when an IPv6 group is given, one
// per usable IPv6 interface; IPv4 sockets first. Per-socket failures are
// logged and skipped; only a failed interface enumeration is an error.
// `interfaces`, when given, replaces the enumeration and the filter (callers
// that confine discovery to interfaces of their own choosing, such as tests).
util::Expected<std::vector<MulticastSocket>, util::error::IoError> bind_multicast_sockets(
    const boost::asio::ip::address_v4& group,
    const std::optional<boost::asio::ip::address_v6>& group_v6, std::uint16_t port,
    const util::interface::InterfaceFilter& filter,
    const std::optional<util::interface::LocalInterfaces>& interfaces = std::nullopt);

// Sends one datagram without waiting; false with `error` set on failure.
bool send_datagram(boost::asio::ip::udp::socket& socket,
                   const boost::asio::ip::udp::endpoint& target,
                   std::span<const std::uint8_t> bytes, boost::system::error_code& error);

}  // namespace trevalin::multicast::socket

/*
 * Sets up, reads and writes the UDP sockets of multicast discovery. bind_multicast_sockets walks
 * the interfaces and has bind_v4 or bind_v6 run an ordered list of set-up steps for each, dropping
 * the sockets that fail. Every socket it returns carries a source function that leads to
 * receive_datagram, while send_datagram serves the sending side. Both directions use non-blocking
 * system calls; only receiving waits, by suspending until the socket is readable.
 */
#include <trevalin/multicast/socket.hpp>

#include <trevalin/util/format.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace trevalin::multicast::socket {

namespace ip = boost::asio::ip;
using boost::asio::awaitable;
using boost::system::error_code;

namespace {

// Must be called right after the failing system call, before another call can overwrite errno.
error_code last_error() {
  return error_code(errno, boost::system::system_category());
}

ReceivedDatagram failed_read(error_code error) {
  ReceivedDatagram datagram;
  datagram.error = error;
  return datagram;
}

// Passes the size of T to the system, so the value must have exactly the type the option expects,
// such as an int or a membership struct.
template <typename T>
error_code set_option(ip::udp::socket& socket, int level, int name, const T& value) {
  if (::setsockopt(socket.native_handle(), level, name, &value, sizeof value) != 0) {
    return last_error();
  }
  return {};
}

error_code set_int(ip::udp::socket& socket, int level, int name, int value) {
  return set_option(socket, level, name, value);
}

// Room for announcements waiting to be read: a LAN of a hundred devices that
// start together sends a few hundred datagrams within a second or two, more
// than the system's default buffer holds while a busy machine keeps the
// receive loop waiting. The system caps it at its own maximum; a smaller
// buffer is no reason to give up the socket.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

void enlarge_receive_buffer(ip::udp::socket& socket) {
  if (const error_code error = set_int(socket, SOL_SOCKET, SO_RCVBUF, kReceiveBufferBytes)) {
    log::debug("Could not enlarge the multicast receive buffer: {}", error.message());
  }
}

// Runs the set-up steps in order; the first failure ends them.
template <typename... Steps>
error_code first_failure(Steps&&... steps) {
  // The comma fold runs the steps from left to right. Once error is set, the remaining steps take
  // the empty branch: if the second step fails, the third is not called and the second one's error
  // is returned.
  error_code error;
  ((error ? void() : void(error = steps())), ...);
  return error;
}

// Tries to read first and waits only when nothing is pending, so queued datagrams are taken
// without suspending. Holding the socket by shared pointer keeps it open during the wait; the
// buffer belongs to the caller and must outlive the call.
awaitable<ReceivedDatagram> receive_datagram(std::shared_ptr<ip::udp::socket> socket,
                                             std::optional<std::uint32_t> arrival_index,
                                             std::span<std::uint8_t> buffer) {
  for (;;) {
    // Set up afresh on each turn, because recvmsg writes the actual lengths back into the message
    // header.
    sockaddr_storage from{};
    iovec chunk{buffer.data(), buffer.size()};
    // Aligned for cmsghdr because the CMSG macros read headers straight from this storage; it has
    // room for one packet-info item and 64 bytes more.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) + 64];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &chunk;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(socket->native_handle(), &message, MSG_DONTWAIT);
    if (received >= 0) {
      ReceivedDatagram datagram;
      datagram.size = static_cast<std::size_t>(received);
      // msg_namelen now holds the length of the sender's address, 16 bytes for IPv4 or 28 for IPv6
      // on Linux. The endpoint has to be resized to it after its raw bytes are filled in.
      std::memcpy(datagram.source.data(), &from, message.msg_namelen);
      datagram.source.resize(message.msg_namelen);
      // IPv4 sockets pass no index, so their datagrams are never marked foreign.
      if (arrival_index) {
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr;
             item = CMSG_NXTHDR(&message, item)) {
          if (item->cmsg_level != IPPROTO_IPV6 || item->cmsg_type != IPV6_PKTINFO) continue;
          // Copied out instead of cast, since the payload of a control item need not be aligned
          // for this struct.
          in6_pktinfo info{};
          std::memcpy(&info, CMSG_DATA(item), sizeof info);
          // A socket serving interface 3 marks a datagram that came in on interface 2 as foreign,
          // and receive_loop drops it; the socket joined on interface 2 reads its own copy.
          datagram.foreign = info.ipi6_ifindex != *arrival_index;
        }
      }
      co_return datagram;
    }
    // An interrupted call is repeated and never reaches the receive loop's error count.
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return failed_read(last_error());
    error_code error;
    // Being readable is only a hint, so the loop goes back to recvmsg, which may find nothing and
    // wait again. redirect_error stores a failed wait in error instead of throwing.
    co_await socket->async_wait(ip::udp::socket::wait_read,
                                boost::asio::redirect_error(boost::asio::use_awaitable, error));
    if (error) co_return failed_read(error);
  }
}

DatagramSource socket_source(std::shared_ptr<ip::udp::socket> socket,
                             std::optional<std::uint32_t> arrival_index) {
  // The function object shares ownership of the socket, and each call hands the coroutine its own
  // share, so a read in progress does not depend on the function object for the socket's life.
  return [socket = std::move(socket), arrival_index](std::span<std::uint8_t> buffer) {
    return receive_datagram(socket, arrival_index, buffer);
  };
}

// Ties one socket to one interface for both joining and sending, although it is bound to the
// wildcard address. Loopback lets other programs on this host hear the announcements, and a TTL of
// 1 keeps them from being routed beyond the local network.
std::optional<MulticastSocket> bind_v4(const util::interface::LocalInterfaceV4& interface,
                                       const ip::address_v4& group, std::uint16_t port) {
  const std::string label = util::format("{} ({})", interface.name, interface.address.to_string());
  auto socket = std::make_shared<ip::udp::socket>(util::runtime());
  // to_uint gives host byte order, hence the htonl wherever these two values go into a system
  // struct.
  const auto group_bytes = group.to_uint();
  const auto interface_bytes = interface.address.to_uint();
  const error_code error = first_failure(
      [&] {
        error_code e;
        socket->open(ip::udp::v4(), e);
        return e;
      },
      [&] { return set_int(*socket, SOL_SOCKET, SO_REUSEADDR, 1); },
      [&] { return set_int(*socket, SOL_SOCKET, SO_REUSEPORT, 1); },
      [&] {
        // All sockets bind the same wildcard address and port, so the two reuse options have to be
        // set before this step; without them the bind for a second interface would fail with the
        // address in use.
        error_code e;
        socket->bind(ip::udp::endpoint(ip::address_v4::any(), port), e);
        return e;
      },
      [&] {
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = htonl(group_bytes);
        membership.imr_interface.s_addr = htonl(interface_bytes);
        return set_option(*socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, membership);
      },
      // A wildcard-bound socket would otherwise receive the group from every
      // interface joined by any socket of the host, so each datagram would
      // arrive once per socket.
      [&] { return set_int(*socket, IPPROTO_IP, IP_MULTICAST_ALL, 0); },
      [&] {
        // Without this the routing table would choose the way out, and the sockets of several
        // interfaces could all send through the same one.
        in_addr outgoing{};
        outgoing.s_addr = htonl(interface_bytes);
        return set_option(*socket, IPPROTO_IP, IP_MULTICAST_IF, outgoing);
      },
      [&] { return set_int(*socket, IPPROTO_IP, IP_MULTICAST_LOOP, 1); },
      [&] { return set_int(*socket, IPPROTO_IP, IP_MULTICAST_TTL, 1); },
      [&] {
        error_code e;
        socket->non_blocking(true, e);
        return e;
      });
  if (error) {
    // Kept apart from error, so the message logged below names the step that failed and not the
    // result of closing.
    error_code ignored;
    socket->close(ignored);
    log::warn("Could not bind UDP multicast socket (interface: {}, group: {}, port: {}): {}", label,
              group.to_string(), port, error.message());
    return std::nullopt;
  }
  // Runs outside the list of steps, so its failure does not cost the socket.
  enlarge_receive_buffer(*socket);
  log::info("Bound UDP multicast socket (interface: {}, group: {}, port: {})", label,
            group.to_string(), port);
  return MulticastSocket{label, ip::udp::endpoint(group, port), socket,
                         socket_source(socket, std::nullopt)};
}

// Follows the same order as bind_v4, but names the interface by index instead of by address, and
// has the arrival interface reported with each datagram.
std::optional<MulticastSocket> bind_v6(const util::interface::LocalInterfaceV6& interface,
                                       const ip::address_v6& group, std::uint16_t port) {
  const std::string label = util::format("{} (IPv6, if-index {})", interface.name, interface.index);
  auto socket = std::make_shared<ip::udp::socket>(util::runtime());
  const auto group_bytes = group.to_bytes();
  const error_code error = first_failure(
      [&] {
        error_code e;
        socket->open(ip::udp::v6(), e);
        return e;
      },
      [&] { return set_int(*socket, IPPROTO_IPV6, IPV6_V6ONLY, 1); },
      [&] { return set_int(*socket, SOL_SOCKET, SO_REUSEADDR, 1); },
      [&] { return set_int(*socket, SOL_SOCKET, SO_REUSEPORT, 1); },
      [&] {
        // With IPV6_V6ONLY set beforehand, this wildcard bind leaves the IPv4 side of the port to
        // the sockets of bind_v4.
        error_code e;
        socket->bind(ip::udp::endpoint(ip::address_v6::any(), port), e);
        return e;
      },
      [&] {
        ipv6_mreq membership{};
        // The address bytes are already in network order, so they are copied without conversion.
        std::memcpy(&membership.ipv6mr_multiaddr, group_bytes.data(), group_bytes.size());
        membership.ipv6mr_interface = interface.index;
        return set_option(*socket, IPPROTO_IPV6, IPV6_JOIN_GROUP, membership);
      },
      [&] { return set_int(*socket, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0); },
      // Even then an IPv6 socket hears the group on every interface where it
      // is joined; the arrival interface tells the copies apart.
      [&] { return set_int(*socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1); },
      [&] {
        // A local of this type fixes the size that set_option passes on, whatever type the
        // interface record uses for its index.
        const unsigned int index = interface.index;
        return set_option(*socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, index);
      },
      [&] { return set_int(*socket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1); },
      [&] { return set_int(*socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 1); },
      [&] {
        error_code e;
        socket->non_blocking(true, e);
        return e;
      });
  if (error) {
    error_code ignored;
    socket->close(ignored);
    log::warn("Could not bind UDP multicast socket (interface: {}, group: {}, port: {}): {}", label,
              group.to_string(), port, error.message());
    return std::nullopt;
  }
  enlarge_receive_buffer(*socket);
  log::info("Bound UDP multicast socket (interface: {}, group: {}, port: {})", label,
            group.to_string(), port);
  // The target is rebuilt with this interface's index as scope id, replacing any scope the
  // configured group had. The same index goes to the source, which compares it with the arrival
  // interface.
  return MulticastSocket{label,
                         ip::udp::endpoint(ip::address_v6(group_bytes, interface.index), port),
                         socket, socket_source(socket, interface.index)};
}

}  // namespace

// An empty result is still a success here, for example when every bind failed; start_with_sockets
// turns it into an error.
util::Expected<std::vector<MulticastSocket>, util::error::IoError> bind_multicast_sockets(
    const ip::address_v4& group, const std::optional<ip::address_v6>& group_v6, std::uint16_t port,
    const util::interface::InterfaceFilter& filter,
    const std::optional<util::interface::LocalInterfaces>& interfaces) {
  util::interface::LocalInterfaces local;
  if (interfaces) {
    local = *interfaces;
  } else {
    auto found = util::interface::local_interfaces(filter);
    if (!found) return util::unexpected(std::move(found).error());
    local = std::move(*found);
  }
  std::vector<MulticastSocket> sockets;
  for (const auto& interface : local.ipv4) {
    if (auto socket = bind_v4(interface, group, port)) sockets.push_back(std::move(*socket));
  }
  if (group_v6) {
    for (const auto& interface : local.ipv6) {
      if (auto socket = bind_v6(interface, *group_v6, port)) sockets.push_back(std::move(*socket));
    }
  }
  return sockets;
}

// Gives up at once when the send buffer is full, returning false with the system's would-block
// error; only an interrupted call is repeated. UDP sends a datagram whole or not at all, so there
// is no partial send to continue.
bool send_datagram(ip::udp::socket& socket, const ip::udp::endpoint& target,
                   std::span<const std::uint8_t> bytes, error_code& error) {
  for (;;) {
    // MSG_DONTWAIT keeps the calling thread from blocking, and MSG_NOSIGNAL asks for an error code
    // where a broken connection could raise SIGPIPE.
    const ssize_t sent = ::sendto(socket.native_handle(), bytes.data(), bytes.size(),
                                  MSG_DONTWAIT | MSG_NOSIGNAL, target.data(), target.size());
    if (sent >= 0) return true;
    if (errno == EINTR) continue;
    error = last_error();
    return false;
  }
}

}  // namespace trevalin::multicast::socket

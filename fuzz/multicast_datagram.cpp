// One incoming multicast datagram through the real receive loop: the loop
// reads it from a scripted socket, parses it, drops our own, and hands the
// rest on as an event with the sender's address. The first byte picks the
// sender address (IPv4 or IPv6 with a scope id); the rest is the datagram.
#include <trevalin/multicast/multicast.hpp>
#include <trevalin/multicast/socket.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/json_reader.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

namespace {

namespace multicast = trevalin::multicast;
namespace net = boost::asio;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

net::ip::udp::endpoint source_of(std::uint8_t selector) {
  if ((selector & 1) == 0) {
    return {net::ip::address_v4(0xC0000200u | selector), 53317};
  }
  net::ip::address_v6::bytes_type bytes{};
  bytes[0] = 0xfe;
  bytes[1] = 0x80;
  bytes[15] = selector;
  // Scope ids 0 (no zone) and small interface indexes.
  return {net::ip::address_v6(bytes, (selector >> 1) & 3), 53317};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::span<const std::uint8_t> datagram(data + 1, size - 1);

  auto state = std::make_shared<multicast::MulticastState>();
  state->device.fingerprint = "OWN-FINGERPRINT";
  auto [sender, receiver] = trevalin::util::bounded_channel<multicast::MulticastEvent>(4);
  trevalin::util::CancellationToken cancel;

  // The first read yields the datagram; the next one stops the loop (and
  // fails, should it still be looked at).
  auto calls = std::make_shared<int>(0);
  multicast::MulticastSocket socket;
  socket.label = "fuzz (192.0.2.1)";
  socket.source =
      [calls, datagram, selector,
       cancel](std::span<std::uint8_t> buffer) -> net::awaitable<multicast::ReceivedDatagram> {
    multicast::ReceivedDatagram received;
    if ((*calls)++ > 0) {
      cancel.cancel();
      received.error = net::error::connection_refused;
      co_return received;
    }
    const std::size_t n = std::min(buffer.size(), datagram.size());
    if (n > 0) std::memcpy(buffer.data(), datagram.data(), n);
    received.size = n;
    received.source = source_of(selector);
    received.foreign = (selector & 0x80) != 0 && (selector & 0x40) != 0;
    co_return received;
  };

  // On this thread: no hand-over to the runtime's workers per input.
  trevalin::util::block_on_this_thread(
      multicast::receive_loop(std::move(socket), state, std::move(sender), cancel));

  // An event comes out exactly when the datagram is a message of another
  // device that arrived on the socket's own interface.
  const std::string_view text(reinterpret_cast<const char*>(datagram.data()),
                              std::min<std::size_t>(datagram.size(), 65536));
  auto parsed = trevalin::util::json_reader::read<multicast::MulticastMessageV2>(text);
  const bool expected = !((selector & 0x80) != 0 && (selector & 0x40) != 0) && parsed &&
                        parsed->fingerprint != state->device.fingerprint;
  auto event = receiver.try_recv();
  if (event.has_value() != expected) fail("the receive loop's event does not match the datagram");
  if (event) {
    const auto* message = std::get_if<multicast::MulticastEvent::Message>(&event->value);
    if (message == nullptr) fail("the receive loop sent something other than a message");
    if (!(message->message == *parsed)) fail("the event's message is not the datagram's");
    (void)message->source.to_string();
  }
  return 0;
}

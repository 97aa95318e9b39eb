// Multicast sockets, receive loops, supervisor and announcement bursts. Every
// test runs in a network namespace of its own (see private_network.hpp): the
// sockets sit on its loopback interface or on a veth pair made inside it.

#include <zelvo_test/private_network.hpp>

#include <trevalin/model/limits.hpp>
#include <trevalin/multicast/multicast.hpp>
#include <trevalin/util/runtime.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

ZELVO_TEST_IN_PRIVATE_NETWORK();

namespace {

namespace ip = boost::asio::ip;
using namespace trevalin::multicast;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;
using trevalin::util::block_on;
using trevalin::util::interface::LocalInterfaces;
using trevalin::util::interface::LocalInterfaceV4;
using trevalin::util::interface::LocalInterfaceV6;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 53317;
// Both groups have link-local scope: their datagrams stay on one link. For the IPv6 group this
// means that a target address also needs the index of an interface.
const auto kGroup = ip::make_address_v4("224.0.0.167");
const auto kGroupV6 = ip::make_address_v6("ff12::fd3a:e420");

// The two nulls are the device model and type. The port differs from kPort on purpose of telling
// the announced port and the multicast port apart in a datagram.
MulticastDevice own_device() {
  return MulticastDevice{"Tester", "2.2", std::nullopt,        std::nullopt,
                         "OWN",    3333,  ProtocolType::Https, false};
}

// The exact text own_device() has to produce, with the null members left out and announce at the
// end. Tests compare sent bytes with it, and also send it themselves to see it dropped.
const std::string kOwnDatagram =
    R"({"alias":"Tester","version":"2.2","fingerprint":"OWN","port":3333,"protocol":"https","download":false,"announce":true})";

// Unlike the own datagram it sets the optional members too, so the tests can check that they
// arrive.
const std::string kPeerDatagram =
    R"({"alias":"Peer","version":"2.1","deviceModel":"Phone","deviceType":"mobile","fingerprint":"PEER","port":53317,"protocol":"http","download":true,"announce":true})";

// A plain socket of the test: joins the group and records what arrives.
struct RawSocket {
  // Stays -1 until a socket is opened, and the destructor then closes nothing. A copy would close
  // the same descriptor twice, so the struct is passed on by pointer or reference.
  int fd = -1;
  ~RawSocket() {
    if (fd >= 0) ::close(fd);
  }
};

struct Arrival {
  std::string bytes;
  std::string source;
  // Taken right after the datagram is read, so it lies slightly later than the real arrival.
  Clock::time_point at;
};

// With bind_group_port the socket joins the group and can observe it; without, it serves for
// sending and is not bound to kPort.
std::unique_ptr<RawSocket> v4_socket(const char* interface_address, bool bind_group_port) {
  auto s = std::make_unique<RawSocket>();
  s->fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The two reuse options have to be set before bind, because the sockets under test use the same
  // port. The zero is for IP_MULTICAST_ALL, which on Linux would otherwise let this socket hear
  // groups that other sockets joined.
  const int one = 1, zero = 0;
  ::setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(s->fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  in_addr local{};
  // to_uint gives the number in host byte order, while the socket structures want network order,
  // hence the htonl on the next line.
  local.s_addr = ip::make_address_v4(interface_address).to_uint();
  local.s_addr = htonl(local.s_addr);
  if (bind_group_port) {
    // The zeroed address is the wildcard. Which interface is heard is settled by the membership,
    // not by the bind.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kPort);
    EXPECT_EQ(::bind(s->fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(kGroup.to_uint());
    membership.imr_interface = local;
    EXPECT_EQ(::setsockopt(s->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership),
              0);
    ::setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
  }
  ::setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
  return s;
}

// Returns void because ASSERT_EQ leaves the function with a plain return. The datagram goes out of
// the interface chosen when the socket was made.
void send_v4(RawSocket& s, const std::string& bytes) {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kPort);
  group.sin_addr.s_addr = htonl(kGroup.to_uint());
  ASSERT_EQ(::sendto(s.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&group),
                     sizeof group),
            static_cast<ssize_t>(bytes.size()));
}

// Everything that arrives until `quiet` passes without a datagram.
std::vector<Arrival> collect(RawSocket& s, std::chrono::milliseconds quiet) {
  std::vector<Arrival> arrivals;
  for (;;) {
    pollfd p{s.fd, POLLIN, 0};
    // The wait starts anew for each datagram, so quiet has to be longer than the longest gap
    // expected between two of them. A poll error ends the collection just like silence does.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return arrivals;
    // A longer datagram would be cut to this size; the announcements collected here are far
    // shorter.
    char buffer[2048];
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const auto n =
        ::recvfrom(s.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) return arrivals;
    arrivals.push_back(Arrival{std::string(buffer, static_cast<std::size_t>(n)),
                               ip::address_v4(ntohl(from.sin_addr.s_addr)).to_string(),
                               Clock::now()});
  }
}

// Outer nullopt: nothing within the time; inner nullopt: the channel ended.
std::optional<std::optional<MulticastEvent>> next_event(
    trevalin::util::ChannelReceiver<MulticastEvent>& events, std::chrono::milliseconds within) {
  // The receiver is passed by reference into the coroutine. That is sound because block_on returns
  // after the coroutine has finished.
  return block_on(
      [](trevalin::util::ChannelReceiver<MulticastEvent>& rx, std::chrono::milliseconds limit)
          -> awaitable<std::optional<std::optional<MulticastEvent>>> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
        // Waits for whichever comes first, and the other operation is cancelled. Index 1 means
        // that the timer won; index 0 holds what recv gave, which is itself empty once the channel
        // has ended.
        auto got = co_await (rx.recv() || timer.async_wait(boost::asio::use_awaitable));
        if (got.index() == 1) co_return std::nullopt;
        co_return std::get<0>(std::move(got));
      }(events, within));
}

// Keeps the test's ends of a running multicast together. The members are filled by position in
// start_on and start_scripted, so their order has to stay in step with both.
struct Running {
  MulticastHandle handle;
  trevalin::util::ChannelReceiver<MulticastEvent> events;
  trevalin::util::OneshotSender<StopSignal> stop;

  // Waits after the signal, so that the loops are gone before a test deletes the network
  // interfaces they used.
  void shut_down() {
    stop.send(StopSignal{});
    block_on(handle.wait_stopped());
  }
};

std::optional<Running> start_on(LocalInterfaces interfaces,
                                std::optional<ip::address_v6> group_v6 = std::nullopt) {
  // Room for 64 events, far more than a test produces, so a test may read them late without
  // holding up a receive loop.
  auto [tx, rx] = trevalin::util::bounded_channel<MulticastEvent>(64);
  auto [stop_tx, stop_rx] = trevalin::util::oneshot<StopSignal>();
  MulticastConfig config{
      kGroup, group_v6, kPort, {}, own_device(), std::move(tx), std::move(interfaces)};
  auto started = block_on(start(std::move(config), std::move(stop_rx)));
  // The ASSERT macros need a void function, so the failure is recorded here and the caller stops
  // the test with its own ASSERT_TRUE.
  if (!started) {
    ADD_FAILURE() << started.error().message;
    return std::nullopt;
  }
  return Running{*started, std::move(rx), std::move(stop_tx)};
}

// Makes one entry per address, all under the name lo; two addresses therefore stand for two
// sockets on the same interface.
LocalInterfaces loopback(std::vector<const char*> addresses) {
  LocalInterfaces interfaces;
  for (const auto* address : addresses) {
    interfaces.ipv4.push_back(LocalInterfaceV4{"lo", ip::make_address_v4(address)});
  }
  return interfaces;
}

class Multicast : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    // The second loopback address lets a burst from two sockets be told apart by its source.
    zelvo_test::run_command("ip addr add 127.0.0.2/8 dev lo");
  }
};

TEST(AnnouncedMessage, MembersInOrderWithAnnounceLast) {
  // The model and the type are null here and must be absent from the text, not written as null.
  EXPECT_EQ(announced_message_json(own_device().to_message()), kOwnDatagram);
  // Sets the members that were left out above, which shows their places in the order.
  auto full = own_device();
  full.device_model = "Linux";
  full.device_type = DeviceType::Desktop;
  full.download = true;
  full.protocol = ProtocolType::Http;
  EXPECT_EQ(
      announced_message_json(full.to_message()),
      R"({"alias":"Tester","version":"2.2","deviceModel":"Linux","deviceType":"desktop","fingerprint":"OWN","port":3333,"protocol":"http","download":true,"announce":true})");
}

TEST_F(Multicast, BurstSendsThreeDatagramsPerSocketAtTheIntervalsAndDropsItsOwn) {
  // Opened before the start, so that it cannot miss the first datagrams.
  auto observer = v4_socket("127.0.0.1", true);
  auto running = start_on(loopback({"127.0.0.1", "127.0.0.2"}));
  ASSERT_TRUE(running);
  const auto begun = Clock::now();
  // Runs on the runtime's threads while this thread collects; waiting for the burst here first
  // would spoil the arrival times.
  auto burst = boost::asio::co_spawn(trevalin::util::runtime(), running->handle.announce(),
                                     boost::asio::use_future);
  // Quiet longer than the longest wait of the burst ends the collection.
  const auto arrivals = collect(*observer, 3s);
  ASSERT_EQ(burst.wait_for(10s), std::future_status::ready);

  // Two sockets times three steps.
  ASSERT_EQ(arrivals.size(), 6u);
  // The sources alternate because a step sends on both sockets before the next wait begins.
  const std::vector<std::string> sources{"127.0.0.1", "127.0.0.2", "127.0.0.1",
                                         "127.0.0.2", "127.0.0.1", "127.0.0.2"};
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    EXPECT_EQ(arrivals[i].bytes, kOwnDatagram);
    EXPECT_EQ(arrivals[i].source, sources[i]) << i;
  }
  // Lower bounds only: the waits are 100 ms, 500 ms and 2 s, one after the other.
  EXPECT_GE(arrivals[0].at - begun, 90ms);
  EXPECT_GE(arrivals[2].at - arrivals[0].at, 450ms);
  EXPECT_GE(arrivals[4].at - arrivals[2].at, 1900ms);

  // Our own datagrams came back through loopback and were dropped.
  EXPECT_FALSE(next_event(running->events, 200ms));
  running->shut_down();
}

TEST_F(Multicast, StopDuringABurstEndsIt) {
  auto observer = v4_socket("127.0.0.1", true);
  auto running = start_on(loopback({"127.0.0.1", "127.0.0.2"}));
  ASSERT_TRUE(running);
  auto burst = boost::asio::co_spawn(trevalin::util::runtime(), running->handle.announce(),
                                     boost::asio::use_future);
  // The first step is due after 100 ms and the second after 100 + 500 = 600 ms, so 300 ms falls
  // between the two.
  std::this_thread::sleep_for(300ms);
  running->shut_down();
  ASSERT_EQ(burst.wait_for(10s), std::future_status::ready);
  // The last step would be due 2600 ms after the start of the burst, so this much silence shows
  // that the remaining steps were dropped.
  const auto arrivals = collect(*observer, 2600ms);
  EXPECT_EQ(arrivals.size(), 2u);  // the first step only, one per socket

  // Stopped: the send list is empty, so a new burst sends nothing, and the
  // second wait returns at once.
  block_on(running->handle.announce());
  block_on(running->handle.wait_stopped());
  EXPECT_TRUE(collect(*observer, 300ms).empty());
  auto end = next_event(running->events, 1s);
  // An outer value with nothing inside: the channel has ended, as opposed to being merely quiet
  // for a second.
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(Multicast, BadDatagramsAreSkippedAndTheNextGoodOneIsAnEvent) {
  auto running = start_on(loopback({"127.0.0.1"}));
  ASSERT_TRUE(running);
  auto sender = v4_socket("127.0.0.1", false);
  send_v4(*sender, "not json");
  send_v4(*sender, R"({"alias":"x","version":"2.2"})");  // required members missing
  send_v4(*sender, kOwnDatagram);                        // ours: dropped
  send_v4(*sender, kPeerDatagram);

  // Events keep the order of the datagrams, so the peer being first shows that the three before it
  // produced nothing.
  auto event = next_event(running->events, 5s);
  ASSERT_TRUE(event && *event);
  const auto* message = std::get_if<MulticastEvent::Message>(&(**event).value);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->message.alias, "Peer");
  EXPECT_EQ(message->message.fingerprint, "PEER");
  EXPECT_EQ(message->message.device_type, DeviceType::Mobile);
  EXPECT_EQ(message->message.protocol, ProtocolType::Http);
  EXPECT_TRUE(message->message.download);
  // An IPv4 source carries no zone, so its text is the bare address.
  EXPECT_EQ(message->source, PeerIp(ip::make_address("127.0.0.1")));
  EXPECT_EQ(message->source.to_string(), "127.0.0.1");
  EXPECT_FALSE(next_event(running->events, 300ms));
  running->shut_down();
}

// An announcement waits for its answer with what it says: texts over their
// bounds are cut, and one whose fingerprint is too long to name a device is
// not passed on at all.
TEST_F(Multicast, AnnouncedTextsAreCutToTheirBoundsAndAnOverLongFingerprintIsDropped) {
  namespace limits = trevalin::model::limits;
  auto running = start_on(loopback({"127.0.0.1"}));
  ASSERT_TRUE(running);
  auto sender = v4_socket("127.0.0.1", false);
  auto datagram = nlohmann::json::parse(kPeerDatagram);
  // One byte over the bound is the smallest length that has to be refused.
  datagram["fingerprint"] = std::string(limits::kMaxFingerprintBytes + 1, 'F');
  send_v4(*sender, datagram.dump());
  datagram = nlohmann::json::parse(kPeerDatagram);
  // The datagram comes to a little over 64,000 bytes, which still fits the 65,507 that UDP over
  // IPv4 can carry. Much longer texts would make the send itself fail.
  datagram["alias"] = std::string(60'000, 'a');
  datagram["deviceModel"] = std::string(2'000, 'm');
  datagram["version"] = std::string(2'000, '2');
  send_v4(*sender, datagram.dump());

  auto event = next_event(running->events, 5s);
  ASSERT_TRUE(event && *event);
  const auto* message = std::get_if<MulticastEvent::Message>(&(**event).value);
  ASSERT_NE(message, nullptr);
  // The datagram with the long fingerprint was sent first, so getting this one as the first event
  // shows that the other was dropped, not cut.
  EXPECT_EQ(message->message.fingerprint, "PEER");
  // The letters are one byte each, so the expected length in characters equals the bound in bytes.
  EXPECT_EQ(message->message.alias, std::string(limits::kMaxAliasBytes, 'a'));
  EXPECT_EQ(message->message.device_model, std::string(limits::kMaxDeviceModelBytes, 'm'));
  EXPECT_EQ(message->message.version, std::string(limits::kMaxVersionBytes, '2'));
  EXPECT_FALSE(next_event(running->events, 300ms));
  running->shut_down();
}

TEST_F(Multicast, EachDatagramIsHeardOnlyByTheSocketOfItsInterface) {
  // A second interface in our namespace; its socket, bound to the wildcard
  // address like every other, must not hear the group joined on loopback.
  ASSERT_TRUE(zelvo_test::run_command("ip link add zm0 type veth peer name zm1"));
  ASSERT_TRUE(zelvo_test::run_command("ip addr add 10.56.0.1/24 dev zm0"));
  ASSERT_TRUE(zelvo_test::run_command("ip link set zm0 up"));
  ASSERT_TRUE(zelvo_test::run_command("ip link set zm1 up"));
  auto running = start_on(loopback({"127.0.0.1", "10.56.0.1"}));
  ASSERT_TRUE(running);
  // Sends by way of loopback, so the zm0 socket is the one that must stay silent.
  auto sender = v4_socket("127.0.0.1", false);
  send_v4(*sender, kPeerDatagram);
  auto event = next_event(running->events, 5s);
  ASSERT_TRUE(event && *event);
  // A second event would be the same datagram heard by the other socket as well.
  EXPECT_FALSE(next_event(running->events, 400ms));
  running->shut_down();
  // Deleting one end of a veth pair removes the other with it.
  zelvo_test::run_command("ip link del zm0");
}

TEST_F(Multicast, NoUsableInterfaceFailsTheStartAndClosesTheChannel) {
  auto [tx, rx] = trevalin::util::bounded_channel<MulticastEvent>(64);
  auto [stop_tx, stop_rx] = trevalin::util::oneshot<StopSignal>();
  // Both groups are given, so the empty interface list is the reason for the failure.
  MulticastConfig config{kGroup,        kGroupV6,         kPort, {}, own_device(),
                         std::move(tx), LocalInterfaces{}};
  auto started = block_on(start(std::move(config), std::move(stop_rx)));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "No network interface available for multicast on port 53317");
  // A failed start must let go of what it was given. The test sees this from its own ends: the
  // event channel is finished and the stop signal has no receiver left.
  EXPECT_TRUE(rx.is_finished());
  EXPECT_TRUE(stop_tx.is_closed());
}

TEST_F(Multicast, WithoutAnIpv6GroupNoIpv6SocketIsBound) {
  LocalInterfaces interfaces = loopback({"127.0.0.1"});
  // The same interface list is used for both calls, so the missing group alone accounts for the
  // missing socket.
  interfaces.ipv6.push_back(LocalInterfaceV6{"lo", 1});
  // Calls the binding step directly, without starting any loops, since labels and targets are not
  // visible through the handle.
  auto without = trevalin::multicast::socket::bind_multicast_sockets(kGroup, std::nullopt, kPort,
                                                                     {}, interfaces);
  ASSERT_TRUE(without);
  ASSERT_EQ(without->size(), 1u);
  EXPECT_EQ((*without)[0].label, "lo (127.0.0.1)");
  EXPECT_EQ((*without)[0].target, ip::udp::endpoint(kGroup, kPort));
  auto with =
      trevalin::multicast::socket::bind_multicast_sockets(kGroup, kGroupV6, kPort, {}, interfaces);
  ASSERT_TRUE(with);
  ASSERT_EQ(with->size(), 2u);
  EXPECT_EQ((*with)[1].label, "lo (IPv6, if-index 1)");
  // The target is the group with the interface index 1 as its scope, which tells the system where
  // to send.
  EXPECT_EQ((*with)[1].target, ip::udp::endpoint(ip::address_v6(kGroupV6.to_bytes(), 1), kPort));
}

// A scripted datagram source: errors and datagrams in order, then silence
// until the loop is cancelled.
struct Script {
  // Needed because the receive loop takes steps on a runtime thread while the test can look at the
  // script from its own.
  std::mutex mutex;
  std::deque<std::optional<std::string>> steps;  // nullopt: a receive error
};

DatagramSource scripted(std::shared_ptr<Script> script) {
  // The source holds a share of the script, so the script stays alive for as long as the loop may
  // still ask for a step.
  return [script](std::span<std::uint8_t> buffer) -> awaitable<ReceivedDatagram> {
    // Has three states: empty outside means that the script is used up, empty inside means an
    // error, and a text is a datagram.
    std::optional<std::optional<std::string>> step;
    {
      // The block ends before the first co_await, so the lock is not held while the coroutine is
      // suspended.
      std::lock_guard lock(script->mutex);
      if (!script->steps.empty()) {
        step = std::move(script->steps.front());
        script->steps.pop_front();
      }
    }
    ReceivedDatagram datagram;
    if (!step) {
      // An hour stands for silence: it outlasts the tests by far, and the wait ends when the loop
      // is cancelled.
      boost::asio::steady_timer idle(co_await boost::asio::this_coro::executor, 1h);
      co_await idle.async_wait(boost::asio::use_awaitable);
      co_return datagram;
    }
    if (!*step) {
      datagram.error = boost::asio::error::connection_refused;
      co_return datagram;
    }
    // The text of a step has to fit the buffer that the loop hands in.
    std::copy((*step)->begin(), (*step)->end(), buffer.begin());
    datagram.size = (*step)->size();
    // An address reserved for documentation; the tests look for it as the source of the events.
    datagram.source = ip::udp::endpoint(ip::make_address("192.0.2.1"), kPort);
    co_return datagram;
  };
}

MulticastSocket scripted_socket(std::string label, std::shared_ptr<Script> script) {
  // The null in the third place means that no real socket is behind this one, so it is good for
  // receiving alone.
  return MulticastSocket{std::move(label), ip::udp::endpoint(kGroup, kPort), nullptr,
                         scripted(std::move(script))};
}

// The alias goes in unescaped, so it must not contain quotes or backslashes. The optional members
// are left out, and the datagram must still count as valid.
std::string peer_with_alias(const std::string& alias) {
  return R"({"alias":")" + alias +
         R"(","version":"2.2","fingerprint":"PEER","port":1,"protocol":"http"})";
}

std::optional<Running> start_scripted(std::vector<MulticastSocket> sockets) {
  auto [tx, rx] = trevalin::util::bounded_channel<MulticastEvent>(64);
  auto [stop_tx, stop_rx] = trevalin::util::oneshot<StopSignal>();
  // The interface list can stay empty because the sockets are supplied ready-made.
  MulticastConfig config{kGroup, std::nullopt, kPort, {}, own_device(), std::move(tx), {}};
  auto started =
      block_on(start_with_sockets(std::move(config), std::move(sockets), std::move(stop_rx)));
  if (!started) return std::nullopt;
  return Running{*started, std::move(rx), std::move(stop_tx)};
}

TEST(ReceiveLoop, TenErrorsInARowEndTheLoopAndThenMulticastStops) {
  auto script = std::make_shared<Script>();
  auto errors = [&](int n) {
    for (int i = 0; i < n; ++i) script->steps.push_back(std::nullopt);
  };
  // Nine errors are one short of the limit. Without the reset by the datagrams in between, the
  // tenth error overall would end the loop before "second" was reached.
  errors(9);
  script->steps.push_back(peer_with_alias("first"));  // resets the count
  errors(9);
  script->steps.push_back("garbage");  // unparsable, but a datagram: resets too
  errors(9);
  script->steps.push_back(peer_with_alias("second"));
  // These ten come without a datagram between them, so the loop ends here and the last step stays
  // in the script.
  errors(10);
  script->steps.push_back(peer_with_alias("never read"));

  auto running = start_scripted({scripted_socket("scripted", script)});
  ASSERT_TRUE(running);
  std::vector<std::string> seen;
  bool stopped = false;
  for (;;) {
    auto event = next_event(running->events, 10s);
    // Running into the time limit is a failure, while an end of the channel is the way out of the
    // loop.
    ASSERT_TRUE(event) << "no end of the event channel";
    if (!*event) break;
    if (const auto* m = std::get_if<MulticastEvent::Message>(&(**event).value)) {
      // Messages have to come before the Stopped event, not after it.
      EXPECT_FALSE(stopped);
      seen.push_back(m->message.alias);
      EXPECT_EQ(m->source.to_string(), "192.0.2.1");
    } else {
      stopped = true;
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(stopped);
  // The step that is left is the "never read" one, which shows that the loop stopped at the tenth
  // error and not later.
  EXPECT_EQ(script->steps.size(), 1u);
  block_on(running->handle.wait_stopped());
}

TEST(ReceiveLoop, WithoutAStopSignalOnlyTheLoopsEndMulticast) {
  auto script = std::make_shared<Script>();
  for (int i = 0; i < 10; ++i) script->steps.push_back(std::nullopt);
  auto [tx, rx] = trevalin::util::bounded_channel<MulticastEvent>(64);
  MulticastConfig config{kGroup, std::nullopt, kPort, {}, own_device(), std::move(tx), {}};
  std::vector<MulticastSocket> sockets;
  sockets.push_back(scripted_socket("scripted", script));
  // The empty braces pass a stop receiver that belongs to no sender. This must not be taken for a
  // stop signal, or the Stopped event below would not appear.
  auto started = block_on(start_with_sockets(std::move(config), std::move(sockets), {}));
  ASSERT_TRUE(started);
  // Two things are expected in this order: the Stopped event, then the end of the channel.
  auto stopped = next_event(rx, 10s);
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_TRUE(std::holds_alternative<MulticastEvent::Stopped>((**stopped).value));
  auto end = next_event(rx, 10s);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  block_on(started->wait_stopped());
}

TEST(ReceiveLoop, OneLoopEndingLeavesMulticastRunningUntilTheStopSignal) {
  auto failing = std::make_shared<Script>();
  for (int i = 0; i < 10; ++i) failing->steps.push_back(std::nullopt);
  auto idle = std::make_shared<Script>();
  auto running =
      start_scripted({scripted_socket("failing", failing), scripted_socket("idle", idle)});
  ASSERT_TRUE(running);
  // Neither an event nor an end of the channel within this time: one loop has finished, but the
  // other still keeps multicast running.
  EXPECT_FALSE(next_event(running->events, 300ms));
  // Confirms that the failing loop really took its ten errors; otherwise the silence above would
  // say nothing.
  EXPECT_TRUE(failing->steps.empty());
  running->shut_down();
  // A normal stop raises no Stopped: the channel just ends.
  auto end = next_event(running->events, 5s);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(Multicast, Ipv6ReportsTheZoneAndKeepsEachDatagramToItsArrivalInterface) {
  // A veth pair inside our namespace, with fixed link-local addresses.
  ASSERT_TRUE(zelvo_test::run_command("ip link add zv0 type veth peer name zv1"));
  // Turning address generation off before the links come up keeps the kernel from adding
  // link-local addresses of its own. With nodad the fixed ones are usable at once, without the
  // wait for duplicate detection.
  for (const char* setup :
       {"ip link set zv0 addrgenmode none", "ip link set zv1 addrgenmode none",
        "ip link set zv0 up", "ip link set zv1 up", "ip addr add fe80::1/64 dev zv0 nodad",
        "ip addr add fe80::2/64 dev zv1 nodad"}) {
    ASSERT_TRUE(zelvo_test::run_command(setup)) << setup;
  }
  // The system assigns the indexes, so they are looked up here and not written into the
  // expectations.
  const std::uint32_t zv0 = ::if_nametoindex("zv0");
  const std::uint32_t zv1 = ::if_nametoindex("zv1");
  LocalInterfaces interfaces;
  interfaces.ipv6 = {LocalInterfaceV6{"zv0", zv0}, LocalInterfaceV6{"zv1", zv1}};
  auto running = start_on(interfaces, kGroupV6);
  ASSERT_TRUE(running);

  // Sent out of zv1 without loopback: it arrives on zv0 only.
  RawSocket sender;
  sender.fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  // Turns multicast loopback off, so that zv1 does not get a copy of what it sends itself.
  const int zero = 0;
  const unsigned out = zv1;
  ::setsockopt(sender.fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &out, sizeof out);
  ::setsockopt(sender.fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &zero, sizeof zero);
  // The scope names zv1, the interface the datagram leaves from.
  const ip::udp::endpoint target(ip::address_v6(kGroupV6.to_bytes(), zv1), kPort);
  ASSERT_GT(::sendto(sender.fd, kPeerDatagram.data(), kPeerDatagram.size(), 0, target.data(),
                     target.size()),
            0);

  auto event = next_event(running->events, 5s);
  ASSERT_TRUE(event && *event);
  const auto* message = std::get_if<MulticastEvent::Message>(&(**event).value);
  ASSERT_NE(message, nullptr);
  // The address is that of the sender on zv1, but the zone is zv0, where the datagram arrived. A
  // link-local address can be answered only together with the local interface that reaches it.
  EXPECT_EQ(message->source, PeerIp(ip::make_address("fe80::2"), zv0));
  EXPECT_EQ(message->source.to_string(), "fe80::2%" + std::to_string(zv0));
  // The socket of zv1 heard the group too, but the datagram did not arrive there.
  EXPECT_FALSE(next_event(running->events, 300ms));
  running->shut_down();
  zelvo_test::run_command("ip link del zv0");
}

}  // namespace

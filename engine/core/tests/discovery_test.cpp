// The discovery service against this project's server and scripted peers, all
// inside a network namespace of the test's own (loopback, and a veth pair for
// the subnet scans).

#include <zelvo_test/closed_port.hpp>
#include "discovery_test_support.hpp"
#include <zelvo_test/private_network.hpp>

#include <trevalin/util/runtime.hpp>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

ZELVO_TEST_IN_PRIVATE_NETWORK();

namespace {

using namespace zelvo_test;
using namespace trevalin::discovery;
using trevalin::util::block_on;

constexpr std::uint16_t kMulticastPort = 53317;

std::string announcement(const std::string& fingerprint, std::uint16_t port, const char* protocol) {
  return R"({"alias":"Announcer","version":"2.2","fingerprint":")" + fingerprint + R"(","port":)" +
         std::to_string(port) + R"(,"protocol":")" + protocol +
         R"(","download":false,"announce":true})";
}

void announce_from_loopback(const std::string& datagram) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  in_addr local{};
  local.s_addr = htonl(INADDR_LOOPBACK);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kMulticastPort);
  ::inet_pton(AF_INET, "224.0.0.167", &group.sin_addr);
  EXPECT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&group),
                     sizeof group),
            static_cast<ssize_t>(datagram.size()));
  ::close(fd);
}

std::string event_kind(const DiscoveryEvent& event) {
  const char* names[] = {"discovered", "updated", "unreachable", "multicastFailed"};
  return names[event.value.index()];
}

const DiscoveredDevice& event_device(const DiscoveryEvent& event) {
  if (const auto* e = std::get_if<DiscoveryEvent::Discovered>(&event.value)) return e->device;
  if (const auto* e = std::get_if<DiscoveryEvent::Updated>(&event.value)) return e->device;
  return std::get<DiscoveryEvent::Unreachable>(event.value).device;
}

DiscoveryEvent expect_event(Instance& instance, std::chrono::milliseconds within = 10s) {
  auto event = next_within(instance.events, within);
  if (!event || !*event) {
    ADD_FAILURE() << "no discovery event";
    return DiscoveryEvent{DiscoveryEvent::MulticastFailed{}};
  }
  return std::move(**event);
}

void expect_no_event(Instance& instance, std::chrono::milliseconds within = 400ms) {
  auto event = next_within(instance.events, within);
  EXPECT_FALSE(event && *event) << "unexpected " << event_kind(**event);
}

DiscoveredDevice peer_at(std::uint16_t port, std::string fingerprint = "PEER",
                         ProtocolType protocol = ProtocolType::Http) {
  return DiscoveredDevice{"Peer",
                          "2.2",
                          std::nullopt,
                          std::nullopt,
                          std::move(fingerprint),
                          DeviceChannel{HttpChannel{"127.0.0.1", port, protocol}},
                          false};
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
};

TEST_F(Discovery, AnnouncementOverHttpRecordsTheAnnouncedFingerprint) {
  // The server's answer names another fingerprint; plain HTTP proves nothing,
  // so the announcement's claim is kept.
  auto server = start_server(identity(1), false, "ANSWERED");
  auto instance = start_discovery(loopback_only());
  ASSERT_TRUE(instance->handle.multicast().has_value());
  announce_from_loopback(announcement("ANNOUNCED", server->port(), "http"));

  const auto event = expect_event(*instance);
  ASSERT_EQ(event_kind(event), "discovered");
  const auto& device = event_device(event);
  EXPECT_EQ(device.fingerprint, "ANNOUNCED");
  EXPECT_EQ(device.alias, "Server");  // the answer's description
  EXPECT_EQ(device.device_type, trevalin::model::discovery::DeviceType::Server);
  EXPECT_EQ(device.channel,
            (DeviceChannel{HttpChannel{"127.0.0.1", server->port(), ProtocolType::Http}}));

  const auto devices = instance->handle.devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_FALSE(devices[0].verified);
  ASSERT_EQ(devices[0].log.size(), 2u);
  EXPECT_EQ(devices[0].log[0].kind, trevalin::discovery::store::DeviceLog::Kind::Announced);
  EXPECT_EQ(devices[0].log[0].source->to_string(), "127.0.0.1");
  EXPECT_EQ(devices[0].log[1].kind, trevalin::discovery::store::DeviceLog::Kind::OutboundOk);
  EXPECT_EQ(instance->handle.state()->observations.load(), 1u);
}

TEST_F(Discovery, AnnouncementOverHttpsIsPinnedToTheAnnouncedFingerprint) {
  auto server = start_server(identity(1), true, identity(1).fingerprint);
  auto instance = start_discovery(loopback_only());

  // A claim that the certificate does not prove counts as no answer.
  announce_from_loopback(announcement(identity(2).fingerprint, server->port(), "https"));
  auto refused = expect_event(*instance);
  ASSERT_EQ(event_kind(refused), "unreachable");
  EXPECT_EQ(event_device(refused).fingerprint, identity(2).fingerprint);
  EXPECT_NE(std::get<DiscoveryEvent::Unreachable>(refused.value).error.find("fingerprint mismatch"),
            std::string::npos)
      << std::get<DiscoveryEvent::Unreachable>(refused.value).error;
  EXPECT_TRUE(instance->handle.devices().empty());
  EXPECT_EQ(instance->handle.state()->observations.load(), 0u);

  announce_from_loopback(announcement(identity(1).fingerprint, server->port(), "https"));
  auto accepted = expect_event(*instance);
  ASSERT_EQ(event_kind(accepted), "discovered");
  const auto devices = instance->handle.devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].device.fingerprint, identity(1).fingerprint);
  EXPECT_TRUE(devices[0].verified);
  EXPECT_TRUE(devices[0].confirmed);

  // The server saw our register and proved our fingerprint from our certificate.
  auto registered = next_within(server->events, 5s);
  ASSERT_TRUE(registered && *registered);
  const auto* reg =
      std::get_if<trevalin::http::server::ServerEventV2::Register>(&(**registered).value);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->info.fingerprint, identity(0).fingerprint);
  EXPECT_EQ(reg->info.version, "2.2");
}

TEST_F(Discovery, AnswersDependOnHowThePeerReplies) {
  auto instance = start_discovery(loopback_only());
  // 403 after an announcement: the peer answered, but not usably: nothing is recorded.
  ScriptedPeer forbidding("127.0.0.1", 403);
  announce_from_loopback(announcement("FORBIDDING", forbidding.port(), "http"));
  ASSERT_TRUE(eventually([&] { return forbidding.answered() == 1; }));
  expect_no_event(*instance);

  // Nothing listening: recorded as a failure, which never-confirmed makes unreachable.
  const ClosedPort closed;
  const std::uint16_t closed_port = closed.port();
  announce_from_loopback(announcement("ABSENT", closed_port, "http"));
  const auto event = expect_event(*instance);
  ASSERT_EQ(event_kind(event), "unreachable");
  EXPECT_EQ(event_device(event).fingerprint, "ABSENT");
  EXPECT_FALSE(std::get<DiscoveryEvent::Unreachable>(event.value).error.empty());
  EXPECT_TRUE(instance->handle.devices().empty());
}

TEST_F(Discovery, AnsweringSwitchDecidesForAnnouncementsReceivedAfterwards) {
  auto instance = start_discovery(loopback_only());
  ScriptedPeer peer("127.0.0.1", 403);
  instance->handle.set_answer_announcements(false);
  announce_from_loopback(announcement("QUIET", peer.port(), "http"));
  EXPECT_TRUE(stays_quiet([&] { return peer.connections() != 0; }));

  instance->handle.set_answer_announcements(true);
  announce_from_loopback(announcement("QUIET", peer.port(), "http"));
  EXPECT_TRUE(eventually([&] { return peer.connections() == 1; }));
}

TEST_F(Discovery, EachDatagramOfABurstIsAnsweredAndOwnDatagramsAreNot) {
  // A second instance announces a device whose server is the scripted peer.
  ScriptedPeer peer("127.0.0.1", 403);
  auto listener = start_discovery(loopback_only());
  auto announcer = start_discovery(loopback_only(), 2s, identity(1).fingerprint, peer.port(),
                                   ProtocolType::Http);
  block_on(announcer->handle.announce());
  // Three datagrams, three register requests; the announcer dropped its own.
  EXPECT_TRUE(eventually([&] { return peer.connections() == 3; }));
  EXPECT_TRUE(stays_quiet([&] { return peer.connections() != 3; }));
}

// Several devices on one link announce at the same moment: every datagram of
// every burst goes out, and each reaches every other device, which answers it
// with a register request of its own; afterwards each lists all the others.
TEST_F(Discovery, EveryDatagramOfSimultaneousBurstsIsSentAndAnswered) {
  namespace server = trevalin::http::server;
  constexpr int kDevices = 8;
  constexpr int kDatagrams = 3;
  std::vector<std::unique_ptr<TestServer>> servers;
  std::vector<std::unique_ptr<Instance>> instances;
  for (int i = 0; i < kDevices; ++i) {
    const std::string fingerprint = "CROWD" + std::to_string(i);
    servers.push_back(start_server(identity(0), false, fingerprint, "Member " + std::to_string(i)));
    ASSERT_TRUE(servers.back());
    instances.push_back(start_discovery(loopback_only(), 5s, fingerprint, servers.back()->port()));
  }
  std::vector<std::future<void>> bursts;
  for (auto& instance : instances) {
    bursts.push_back(boost::asio::co_spawn(trevalin::util::runtime(), instance->handle.announce(),
                                           boost::asio::use_future));
  }
  for (auto& burst : bursts) ASSERT_EQ(burst.wait_for(20s), std::future_status::ready);

  for (int i = 0; i < kDevices; ++i) {
    std::map<std::string, int> registers;  // by the fingerprint each caller claims
    int received = 0;
    while (received < kDatagrams * (kDevices - 1)) {
      auto event = next_within(servers[i]->events, 20s);
      ASSERT_TRUE(event && *event) << "member " << i << " got " << received << " registers";
      if (const auto* r = std::get_if<server::ServerEventV2::Register>(&(**event).value)) {
        ++registers[r->info.fingerprint];
        ++received;
      }
    }
    for (int j = 0; j < kDevices; ++j) {
      if (j == i) continue;
      EXPECT_EQ(registers["CROWD" + std::to_string(j)], kDatagrams) << "member " << j << " to " << i;
    }
    EXPECT_EQ(registers.count("CROWD" + std::to_string(i)), 0u) << "member " << i << " answered itself";
    EXPECT_TRUE(eventually([&] { return instances[i]->handle.devices().size() == kDevices - 1; }))
        << "member " << i << " lists " << instances[i]->handle.devices().size();
  }
  // Nothing beyond one answer per datagram.
  std::this_thread::sleep_for(300ms);
  for (auto& s : servers) {
    auto extra = next_within(s->events, 50ms);
    EXPECT_FALSE(extra && *extra);
  }
}

TEST_F(Discovery, AFloodOfAnnouncementsIsAnsweredByAtMost64TasksAtOnce) {
  // Every answer hangs on a peer that never replies, so none ends meanwhile.
  ScriptedPeer silent("127.0.0.1", 200, 0ms, true);
  auto instance = start_discovery(loopback_only(), 20s);
  for (int i = 0; i < 100; ++i) {
    announce_from_loopback(announcement("FLOOD" + std::to_string(i), silent.port(), "http"));
  }
  ASSERT_TRUE(eventually([&] { return silent.connections() >= 64; }));
  EXPECT_TRUE(stays_quiet([&] { return silent.connections() != 64; }));
  EXPECT_EQ(instance->handle.state()->answers_in_flight.load(), 64u);
}

TEST_F(Discovery, AFloodWaitsForRoomAndEveryAnnouncementIsAnswered) {
  // The first 64 answers hang until their time-out; the other 36 announcements
  // wait for them instead of being dropped.
  ScriptedPeer silent("127.0.0.1", 200, 0ms, true);
  auto instance = start_discovery(loopback_only(), 1s);
  for (int i = 0; i < 100; ++i) {
    announce_from_loopback(announcement("FLOOD" + std::to_string(i), silent.port(), "http"));
  }
  std::size_t most_in_flight = 0;
  EXPECT_TRUE(eventually(
      [&] {
        most_in_flight =
            std::max(most_in_flight, instance->handle.state()->answers_in_flight.load());
        return silent.connections() == 100;
      },
      20s));
  EXPECT_LE(most_in_flight, 64u);
}

TEST_F(Discovery, RepeatsOfADeviceBeingAnsweredLeaveRoomForADeviceHeardForTheFirstTime) {
  // A device whose answers hang until their time-out announces 20 times: its
  // first announcement and 8 repeats are answered at once, the other repeats
  // wait. A device heard for the first time meanwhile is answered at once,
  // ahead of them, and in the end every announcement has had its answer.
  constexpr int kRepeats = 20;
  ScriptedPeer silent("127.0.0.1", 200, 0ms, true);
  auto server = start_server(identity(1), false, "NEWCOMER");
  auto instance = start_discovery(loopback_only(), 2s);
  for (int i = 0; i < kRepeats; ++i) {
    announce_from_loopback(announcement("REPEATED", silent.port(), "http"));
  }
  const int at_once = 1 + static_cast<int>(kMaxRepeatAnswers);
  ASSERT_TRUE(eventually([&] { return silent.connections() >= at_once; }));
  EXPECT_TRUE(stays_quiet([&] { return silent.connections() > at_once; }));
  announce_from_loopback(announcement("NEWCOMER", server->port(), "http"));
  int repeats_before = -1;
  for (;;) {
    auto event = next_within(server->events, 20s);
    ASSERT_TRUE(event && *event) << "the newcomer was never answered";
    if (std::holds_alternative<trevalin::http::server::ServerEventV2::Register>((**event).value)) {
      repeats_before = silent.connections();
      break;
    }
  }
  EXPECT_LT(repeats_before, kRepeats);
  EXPECT_TRUE(eventually([&] { return silent.connections() == kRepeats; }));
  EXPECT_TRUE(stays_quiet([&] { return silent.connections() != kRepeats; }));
  EXPECT_TRUE(eventually([&] { return instance->handle.state()->answers_in_flight.load() == 0; }));
  EXPECT_EQ(instance->handle.state()->repeats_in_flight.load(), 0u);
}

TEST_F(Discovery, ProbeRecordsTheFingerprintTheExchangeProves) {
  auto server = start_server(identity(1), true, "CLAIMED-IN-THE-ANSWER");
  auto plain = start_server(identity(2), false, "CLAIMED-OVER-HTTP");
  auto instance = start_discovery(std::nullopt);
  EXPECT_FALSE(instance->handle.multicast().has_value());

  auto over_tls =
      block_on(instance->handle.discover("127.0.0.1", server->port(), ProtocolType::Https));
  ASSERT_TRUE(over_tls) << over_tls.error().to_string();
  ASSERT_TRUE(*over_tls);
  EXPECT_EQ((*over_tls)->device.fingerprint, identity(1).fingerprint);  // the certificate's
  EXPECT_TRUE((*over_tls)->verified);

  auto over_http =
      block_on(instance->handle.discover("127.0.0.1", plain->port(), ProtocolType::Http));
  ASSERT_TRUE(over_http) << over_http.error().to_string();
  ASSERT_TRUE(*over_http);
  EXPECT_EQ((*over_http)->device.fingerprint, "CLAIMED-OVER-HTTP");  // the answer's
  EXPECT_EQ(instance->handle.devices().size(), 2u);
  EXPECT_EQ(event_kind(expect_event(*instance)), "discovered");
  EXPECT_EQ(event_kind(expect_event(*instance)), "discovered");

  // The wrong protocol fails and records nothing.
  auto wrong = block_on(instance->handle.discover("127.0.0.1", plain->port(), ProtocolType::Https));
  EXPECT_FALSE(wrong);
  EXPECT_EQ(instance->handle.devices().size(), 2u);
}

TEST_F(Discovery, ProbingOurOwnServerOrASilentPeerRecordsNothing) {
  auto own = start_server(identity(0), false, identity(0).fingerprint);
  ScriptedPeer silent("127.0.0.1", 200, 0ms, true);
  auto instance = start_discovery(std::nullopt, 300ms);

  auto ours = block_on(instance->handle.discover("127.0.0.1", own->port(), ProtocolType::Http));
  ASSERT_TRUE(ours) << ours.error().to_string();
  EXPECT_FALSE(*ours);

  auto timed_out =
      block_on(instance->handle.discover("127.0.0.1", silent.port(), ProtocolType::Http));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().is_unreachable()) << timed_out.error().to_string();
  expect_no_event(*instance);
  EXPECT_TRUE(instance->handle.devices().empty());
  EXPECT_EQ(instance->handle.state()->observations.load(), 0u);
}

TEST_F(Discovery, ConcurrentInboundRegistersDialBackOnce) {
  // The peer answers the dial-back slowly, with 403: the channel did answer.
  ScriptedPeer peer("127.0.0.1", 403, 400ms);
  auto instance = start_discovery(std::nullopt);
  std::vector<std::future<void>> observing;
  for (int i = 0; i < 5; ++i) {
    observing.push_back(boost::asio::co_spawn(
        trevalin::util::runtime(), instance->handle.observe_inbound(peer_at(peer.port())),
        boost::asio::use_future));
  }
  for (auto& f : observing) f.get();
  ASSERT_TRUE(eventually([&] { return peer.answered() == 1; }));
  const auto reached = [&] {
    const auto devices = instance->handle.devices();
    return devices.size() == 1 &&
           std::holds_alternative<trevalin::discovery::store::Reachable>(
               devices[0].channel_state(peer_at(peer.port()).channel)->outbound);
  };
  ASSERT_TRUE(eventually(reached));
  EXPECT_EQ(peer.connections(), 1);

  // The channel is no longer untested: a further register only records the contact.
  block_on(instance->handle.observe_inbound(peer_at(peer.port())));
  EXPECT_TRUE(stays_quiet([&] { return peer.connections() != 1; }));
  EXPECT_EQ(instance->handle.state()->observations.load(), 7u);  // 6 inbound + 1 dial-back
}

// Every register under a fingerprint not heard before, from a channel never
// contacted, asks for a dial-back: at most kMaxDialBacks run at once, and the
// devices beyond them are recorded all the same.
TEST_F(Discovery, RegistersUnderEverNewFingerprintsDialBackAtMost256AtOnce) {
  // Every dial-back hangs on a peer that never replies, so none ends meanwhile.
  ScriptedPeer silent("127.0.0.1", 200, 0ms, true);
  auto instance = start_discovery(std::nullopt, 30s);
  const int registers = static_cast<int>(kMaxDialBacks) + 44;
  for (int i = 0; i < registers; ++i) {
    block_on(instance->handle.observe_inbound(peer_at(silent.port(), "NEW" + std::to_string(i))));
  }
  EXPECT_EQ(instance->handle.devices().size(), static_cast<std::size_t>(registers));
  ASSERT_TRUE(eventually([&] { return silent.connections() >= static_cast<int>(kMaxDialBacks); }));
  EXPECT_TRUE(stays_quiet([&] { return silent.connections() != static_cast<int>(kMaxDialBacks); }));
}

TEST_F(Discovery, DialBackToASilentAddressRecordsAFailure) {
  const ClosedPort closed;
  const std::uint16_t closed_port = closed.port();
  auto instance = start_discovery(std::nullopt);
  block_on(instance->handle.observe_inbound(peer_at(closed_port)));
  EXPECT_EQ(event_kind(expect_event(*instance)), "discovered");
  EXPECT_EQ(event_kind(expect_event(*instance)), "updated");  // the failed dial-back
  const auto devices = instance->handle.devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<trevalin::discovery::store::Failed>(
      devices[0].channel_state(peer_at(closed_port).channel)->outbound));
}

TEST_F(Discovery, ReportOutboundAndTheObservationCounter) {
  auto instance = start_discovery(std::nullopt);
  const auto peer = peer_at(4000);
  EXPECT_FALSE(instance->handle.report_outbound("PEER", peer.channel, std::nullopt));
  block_on(instance->handle.observe_inbound(peer));  // dials back in the background
  EXPECT_TRUE(instance->handle.report_outbound("PEER", peer.channel, std::string("refused")));
  EXPECT_TRUE(instance->handle.report_outbound("PEER", peer.channel, std::nullopt));
  EXPECT_EQ(instance->handle.state()->observations.load(), 1u);  // reports are not observations
}

TEST(DiscoveryState, AFullEventChannelLosesEventsButNotObservations) {
  auto [tx, rx] = trevalin::util::bounded_channel<DiscoveryEvent>(1);
  DiscoveryState state(
      trevalin::multicast::MulticastDevice{"Own", "2.2", std::nullopt, std::nullopt, "OWN", 1,
                                           ProtocolType::Http, false},
      DeviceIdentity{}, 500ms, std::move(tx));
  state.observed(peer_at(1, "A"), ObservationKind::inbound(), std::nullopt);
  state.observed(peer_at(1, "B"), ObservationKind::inbound(), std::nullopt);
  EXPECT_EQ(state.store.devices().size(), 2u);
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(event_device(*first).fingerprint, "A");
  EXPECT_FALSE(rx.try_recv());
  state.observed(peer_at(1, "C"), ObservationKind::outbound_failed("x"), std::nullopt);
  auto third = rx.try_recv();
  ASSERT_TRUE(third);
  EXPECT_EQ(event_device(*third).fingerprint, "C");
  EXPECT_EQ(state.observations.load(), 2u);  // failures are not counted

  // An observation that the store ignores (plain HTTP about a verified
  // device) still counts.
  state.observed(peer_at(1, "D", ProtocolType::Https), ObservationKind::outbound_ok(),
                 std::nullopt);
  ASSERT_TRUE(rx.try_recv());
  const auto [discovered, device] =
      state.observed(peer_at(1, "D"), ObservationKind::outbound_ok(), std::nullopt);
  EXPECT_FALSE(discovered);
  EXPECT_TRUE(device.verified);
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(state.observations.load(), 4u);
}

TEST(SubnetScan, PlansTheOther255HostsInOrder) {
  const auto hosts = subnet_scan_hosts(boost::asio::ip::make_address_v4("192.168.1.7"));
  ASSERT_EQ(hosts.size(), 255u);
  EXPECT_EQ(hosts.front(), "192.168.1.0");
  EXPECT_EQ(hosts[6], "192.168.1.6");
  EXPECT_EQ(hosts[7], "192.168.1.8");
  EXPECT_EQ(hosts.back(), "192.168.1.255");
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "192.168.1.7"), 0);
  EXPECT_EQ(subnet_scan_hosts(boost::asio::ip::make_address_v4("10.0.0.0")).front(), "10.0.0.1");
}

// A /24 inside our namespace: 10.55.0.1 is the interface address that is
// scanned from, 10.55.0.7 a second local address where peers listen; every
// other host of the subnet is silent.
class StagedDiscovery : public Discovery {
 protected:
  void SetUp() override {
    Discovery::SetUp();
    if (IsSkipped()) return;
    run_command("ip link del zs0");
    for (const char* setup :
         {"ip link add zs0 type veth peer name zs1", "ip addr add 10.55.0.1/24 dev zs0",
          "ip addr add 10.55.0.7/24 dev zs0", "ip link set zs0 up", "ip link set zs1 up"}) {
      ASSERT_TRUE(run_command(setup)) << setup;
    }
    // Every silent host fails at once instead of waiting on address
    // resolution, so a scan's request time-out can be generous enough for a
    // loaded machine without making the scan slow.
    for (const char* prefix : kSilentHosts) {
      ASSERT_TRUE(run_command(std::string("ip route add prohibit 10.55.0.") + prefix));
    }
  }
  void TearDown() override {
    run_command("ip link del zs0");
    for (const char* prefix : kSilentHosts) {
      run_command(std::string("ip route del prohibit 10.55.0.") + prefix);
    }
  }

  // The subnet without .1 and .7, the two local addresses.
  static constexpr const char* kSilentHosts[] = {"0/32",  "2/31",  "4/31",  "6/32",  "8/29",
                                                 "16/28", "32/27", "64/26", "128/25"};

  const std::vector<boost::asio::ip::address_v4> scanned{
      boost::asio::ip::make_address_v4("10.55.0.1")};
};

TEST_F(StagedDiscovery, AKnownChannelThatAnswersMeansNoScan) {
  auto server = start_server(identity(1), false, identity(1).fingerprint);
  ScriptedPeer watcher("10.55.0.7", 403);
  auto instance = start_discovery(loopback_only(), 300ms);
  const auto begun = std::chrono::steady_clock::now();
  auto result = block_on(instance->handle.discover_staged(
      {HttpChannel{"127.0.0.1", server->port(), ProtocolType::Http}}, scanned, watcher.port(),
      ProtocolType::Http, 250ms));
  ASSERT_TRUE(result) << result.error().to_string();
  // Never before the announcement burst has ended (its waits add up to 2.6 s).
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 2500ms);
  EXPECT_EQ(watcher.connections(), 0);
  ASSERT_EQ(instance->handle.devices().size(), 1u);
  EXPECT_EQ(instance->handle.devices()[0].device.fingerprint, identity(1).fingerprint);
}

TEST_F(StagedDiscovery, NothingObservedScansTheSubnetAndFindsASilentServer) {
  // The server never announces; only the scan can find it.
  auto server = start_server(identity(1), true, identity(1).fingerprint);
  auto instance = start_discovery(std::nullopt, 3s);
  auto result =
      block_on(instance->handle.discover_staged({HttpChannel{"127.0.0.1", 9, ProtocolType::Http}},
                                                scanned, server->port(), ProtocolType::Https, 0ms));
  ASSERT_TRUE(result) << result.error().to_string();
  const auto devices = instance->handle.devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].device.fingerprint, identity(1).fingerprint);
  EXPECT_EQ(devices[0].device.channel,
            (DeviceChannel{HttpChannel{"10.55.0.7", server->port(), ProtocolType::Https}}));
  EXPECT_TRUE(devices[0].verified);
}

TEST_F(StagedDiscovery, TwoConcurrentRunsMakeOneScan) {
  ScriptedPeer watcher("10.55.0.7", 403);
  auto instance = start_discovery(std::nullopt, 300ms);
  auto run = [&] {
    return boost::asio::co_spawn(
        trevalin::util::runtime(),
        instance->handle.discover_staged({}, scanned, watcher.port(), ProtocolType::Http, 100ms),
        boost::asio::use_future);
  };
  auto first = run();
  auto second = run();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(watcher.connections(), 1);
  // The guard is gone: the same address can be scanned again.
  auto again =
      block_on(instance->handle.scan_subnet(scanned[0], watcher.port(), ProtocolType::Http));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(watcher.connections(), 2);
}

TEST_F(StagedDiscovery, EmptyRequestSucceedsWithoutScanning) {
  auto instance = start_discovery(std::nullopt, 300ms);
  auto result =
      block_on(instance->handle.discover_staged({}, {}, 3333, ProtocolType::Https, 250ms));
  EXPECT_TRUE(result);
  EXPECT_TRUE(instance->handle.devices().empty());
}

// Holds every thread of the blocking pool until released.
class HeldPool {
 public:
  HeldPool() {
    const unsigned threads = std::max(4u, std::max(2u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < threads; ++i) {
      boost::asio::post(trevalin::util::blocking_pool(), [this] {
        std::unique_lock lock(mutex_);
        ++holding_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        --holding_;
        changed_.notify_all();
      });
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holding_ == threads; });
  }
  // The pool's threads still wake up after the release: wait until each has
  // let go of this object before it goes away.
  ~HeldPool() {
    release();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return holding_ == 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned holding_ = 0;
  bool released_ = false;
};

DiscoveryConfig loopback_config(trevalin::util::ChannelSender<DiscoveryEvent> events) {
  DiscoveryConfig config;
  config.device = trevalin::multicast::MulticastDevice{
      "Own", "2.2", std::nullopt, std::nullopt, identity(0).fingerprint, 1, ProtocolType::Http,
      false};
  config.identity = DeviceIdentity{identity(0).certificate_pem, identity(0).private_key_pem};
  config.events = std::move(events);
  config.interface_list = loopback_only();
  return config;
}

// The sockets are bound on the blocking pool, so a start returns while that
// pool is busy (as while the kernel holds its network configuration lock),
// and multicast comes up once the pool is free again.
TEST_F(Discovery, StartReturnsBeforeTheSocketsAreBound) {
  auto [events, receiver] = trevalin::util::bounded_channel<DiscoveryEvent>(64);
  auto [stop_tx, stop_rx] = trevalin::util::oneshot<StopSignal>();
  HeldPool pool;
  auto handle = start_in_background(loopback_config(std::move(events)), std::move(stop_rx));
  EXPECT_FALSE(handle.multicast().has_value());
  EXPECT_EQ(handle.multicast().error().message, "Multicast is still starting");
  // An announcement asked for meanwhile waits for the sockets.
  auto burst = boost::asio::co_spawn(trevalin::util::runtime(), handle.announce(),
                                     boost::asio::use_future);
  pool.release();
  block_on(handle.multicast_ready());
  ASSERT_TRUE(handle.multicast().has_value()) << handle.multicast().error().message;
  EXPECT_EQ(burst.wait_for(10s), std::future_status::ready);
  stop_tx.send(StopSignal{});
  block_on(handle.wait_stopped());
}

// A stop while the sockets are still being bound does not wait for them; the
// component then never starts.
TEST_F(Discovery, StopWhileBindingGivesUpTheMulticastComponent) {
  auto [events, receiver] = trevalin::util::bounded_channel<DiscoveryEvent>(64);
  auto [stop_tx, stop_rx] = trevalin::util::oneshot<StopSignal>();
  HeldPool pool;
  auto handle = start_in_background(loopback_config(std::move(events)), std::move(stop_rx));
  stop_tx.send(StopSignal{});
  block_on(handle.wait_stopped());
  pool.release();
  block_on(handle.multicast_ready());
  EXPECT_FALSE(handle.multicast().has_value());
  block_on(handle.announce());
}

TEST_F(Discovery, StartWithoutInterfacesKeepsTheErrorAndRunsOn) {
  auto instance = start_discovery(std::nullopt);
  ASSERT_FALSE(instance->handle.multicast().has_value());
  EXPECT_EQ(instance->handle.multicast().error().message,
            "No network interface available for multicast on port 53317");
  block_on(instance->handle.wait_stopped());
  block_on(instance->handle.announce());
  EXPECT_TRUE(instance->handle.devices().empty());
}

}  // namespace

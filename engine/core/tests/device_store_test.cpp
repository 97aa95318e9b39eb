/*
 * Checks how the device store turns single observations of peers into a list of devices, each with
 * its channels, their state and a log. A test feeds observe or report_outbound with a device, an
 * outcome and a time, then compares the returned event and snapshot, or the store's own listing,
 * with what the rules demand. Devices are matched by fingerprint, and what an observation may
 * change depends on whether the device is confirmed or verified. Later tests cover the ranking of
 * channels and the bounds on devices, channels, log entries and texts.
 */
#include <trevalin/discovery/store.hpp>
#include <trevalin/model/limits.hpp>

#include <gtest/gtest.h>
#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace trevalin::discovery::store;
using trevalin::discovery::DiscoveryEvent;
using namespace std::chrono_literals;

// The tests pass their times in instead of reading a clock, so stored times can be compared for
// equality.
const Time kT0 = Time(std::chrono::seconds(1'700'000'000));

DeviceChannel channel(std::string host, std::uint16_t port,
                      ProtocolType protocol = ProtocolType::Http) {
  return DeviceChannel{HttpChannel{std::move(host), port, protocol}};
}

// Every call that leaves the fingerprint at its default describes the same device, so two
// observations with different channels or aliases meet in one entry. Tests that need several
// devices must pass distinct fingerprints.
DiscoveredDevice device(DeviceChannel on, std::string alias = "Peer",
                        std::string fingerprint = "FP1") {
  return DiscoveredDevice{alias, "2.2", std::nullopt, DeviceType::Desktop, fingerprint, on, false};
}

// Which variant an event is: discovered, updated, unreachable, or none.
std::string event_name(const std::optional<DiscoveryEvent>& event) {
  if (!event) return "none";
  // The case numbers follow the order of the alternatives in the event's variant. Reordering those
  // would make this helper return wrong names without any compile error.
  switch (event->value.index()) {
    case 0:
      return "discovered";
    case 1:
      return "updated";
    case 2:
      return "unreachable";
    default:
      return "multicastFailed";
  }
}

// An inbound contact shows that the peer is there, which confirms the device, but not that it can
// be reached from here, so the channel stays Untested until an outbound contact succeeds.
TEST(DeviceStore, FirstInboundObservationConfirmsAnUntestedChannel) {
  DeviceStore store;
  const auto on = channel("192.168.1.7", 53317);
  const auto seen = store.observe(device(on), ObservationKind::inbound(), std::nullopt, kT0);
  EXPECT_EQ(event_name(seen.event), "discovered");
  EXPECT_TRUE(seen.device.confirmed);
  EXPECT_FALSE(seen.device.verified);
  ASSERT_EQ(seen.device.channels.size(), 1u);
  // The first part of a channel's state is the outbound result, the second the time of the last
  // inbound contact.
  EXPECT_EQ(seen.device.channels[0].second, (ChannelState{Untested{}, kT0}));
  EXPECT_EQ(store.devices().size(), 1u);

  const auto again =
      store.observe(device(on), ObservationKind::outbound_ok(), std::nullopt, kT0 + 1s);
  EXPECT_EQ(event_name(again.event), "updated");
  // The success fills in the outbound part with its own time, kT0 + 1s, and leaves the inbound
  // time at kT0.
  EXPECT_EQ(*again.device.channel_state(on), (ChannelState{Reachable{kT0 + 1s}, kT0}));
}

TEST(DeviceStore, FailureOfAnUnconfirmedDeviceIsUnreachableAndUnlisted) {
  DeviceStore store;
  const auto on = channel("192.168.1.7", 53317);
  const auto seen =
      store.observe(device(on), ObservationKind::outbound_failed("refused"), std::nullopt, kT0);
  // This must be an ASSERT: std::get on the next line throws if the event holds another
  // alternative.
  ASSERT_EQ(event_name(seen.event), "unreachable");
  EXPECT_EQ(std::get<DiscoveryEvent::Unreachable>(seen.event->value).error, "refused");
  EXPECT_FALSE(seen.device.confirmed);
  EXPECT_EQ(seen.device.channels[0].second.outbound, Outbound(Failed{kT0}));
  // The failed device is recorded, as the returned snapshot shows, but the listing leaves out
  // devices that are not confirmed.
  EXPECT_TRUE(store.devices().empty());
}

// A failed contact proves nothing about the description that came with it. The event passes on the
// observed alias, while the entry keeps the one from the confirmed contact.
TEST(DeviceStore, FailureOfAConfirmedDeviceKeepsItsDescription) {
  DeviceStore store;
  const auto on = channel("192.168.1.7", 53317);
  store.observe(device(on, "Old name"), ObservationKind::inbound(), std::nullopt, kT0);
  const auto seen = store.observe(device(on, "New name"),
                                  ObservationKind::outbound_failed("timed out"), std::nullopt, kT0);
  ASSERT_EQ(event_name(seen.event), "updated");
  EXPECT_EQ(std::get<DiscoveryEvent::Updated>(seen.event->value).device.alias, "New name");
  EXPECT_EQ(seen.device.device.alias, "Old name");
}

TEST(DeviceStore, ChannelReplacementTable) {
  // Each case: the map before (one channel), one observation, the map after.
  struct Case {
    const char* name;
    // The channel and outcome of the first observation, made at kT0; the second pair follows one
    // second later.
    DeviceChannel held;
    ObservationKind first;
    DeviceChannel observed;
    ObservationKind second;
    // The whole expected map, so a channel that should have been removed or never added fails the
    // comparison as well.
    std::vector<std::pair<DeviceChannel, ChannelState>> after;
  };
  // Three channels share one host and differ in port or protocol, and the fourth is on another
  // host. The table rests on this split: a contact that gets through on a held host replaces that
  // host's channel, and one on another host adds a channel unless it verifies the device.
  const auto a3333 = channel("192.168.1.7", 3333);
  const auto a53317 = channel("192.168.1.7", 53317);
  const auto a53317s = channel("192.168.1.7", 53317, ProtocolType::Https);
  const auto b = channel("192.168.1.8", 53317);
  const Case cases[] = {
      {"inbound on another port replaces, untested, keeps nothing of the old",
       a3333,
       ObservationKind::outbound_ok(),
       a53317,
       ObservationKind::inbound(),
       {{a53317, ChannelState{Untested{}, kT0 + 1s}}}},
      {"inbound on the same channel keeps its outbound state",
       a53317,
       ObservationKind::outbound_ok(),
       a53317,
       ObservationKind::inbound(),
       {{a53317, ChannelState{Reachable{kT0}, kT0 + 1s}}}},
      {"outbound ok on the same host keeps the inbound time",
       a53317,
       ObservationKind::inbound(),
       a3333,
       ObservationKind::outbound_ok(),
       {{a3333, ChannelState{Reachable{kT0 + 1s}, kT0}}}},
      {"failure on another port of a held host changes nothing",
       a53317,
       ObservationKind::inbound(),
       a3333,
       ObservationKind::outbound_failed("x"),
       {{a53317, ChannelState{Untested{}, kT0}}}},
      {"failure on another protocol of a held host changes nothing",
       a53317,
       ObservationKind::inbound(),
       a53317s,
       ObservationKind::outbound_failed("x"),
       {{a53317, ChannelState{Untested{}, kT0}}}},
      {"failure on the held channel marks it failed",
       a53317,
       ObservationKind::inbound(),
       a53317,
       ObservationKind::outbound_failed("x"),
       {{a53317, ChannelState{Failed{kT0 + 1s}, kT0}}}},
      {"another host adds a channel",
       a53317,
       ObservationKind::inbound(),
       b,
       ObservationKind::outbound_failed("x"),
       {{a53317, ChannelState{Untested{}, kT0}},
        {b, ChannelState{Failed{kT0 + 1s}, std::nullopt}}}},
      {"an HTTPS success verifies and removes every HTTP channel",
       b,
       ObservationKind::outbound_ok(),
       a53317s,
       ObservationKind::outbound_ok(),
       {{a53317s, ChannelState{Reachable{kT0 + 1s}, std::nullopt}}}},
  };
  for (const auto& c : cases) {
    DeviceStore store;
    store.observe(device(c.held), c.first, std::nullopt, kT0);
    // The second step comes a second later, so a time of kT0 in the result must stem from the
    // first observation and kT0 + 1s from the second.
    const auto seen = store.observe(device(c.observed), c.second, std::nullopt, kT0 + 1s);
    EXPECT_EQ(seen.device.channels, c.after) << c.name;
    // The log gains the entry whether or not the map changed.
    EXPECT_EQ(seen.device.log.size(), 2u) << c.name;
  }
}

// Once an HTTPS contact has succeeded, observations over plain HTTP can no longer change the
// device. That holds for its description, its channels and its log, even when the plain contact is
// reported as a success.
TEST(DeviceStore, VerifiedDeviceIgnoresUnauthenticatedObservationsAndReports) {
  DeviceStore store;
  const auto https = channel("192.168.1.7", 53317, ProtocolType::Https);
  const auto http_other = channel("192.168.1.9", 53317);
  store.observe(device(http_other), ObservationKind::inbound(), std::nullopt, kT0);
  const auto verified =
      store.observe(device(https), ObservationKind::outbound_ok(), std::nullopt, kT0);
  EXPECT_TRUE(verified.device.verified);
  // The HTTP channel recorded just before is on another host, yet the HTTPS success removed it
  // too.
  EXPECT_EQ(verified.device.channels.size(), 1u);

  const AnnouncementSeen seen_at{
      kT0 + 1s, trevalin::http::server::PeerIp(boost::asio::ip::make_address("192.168.1.9"))};
  const auto ignored = store.observe(device(http_other, "Impostor"), ObservationKind::outbound_ok(),
                                     seen_at, kT0 + 1s);
  EXPECT_EQ(event_name(ignored.event), "none");
  EXPECT_EQ(ignored.device.device.alias, "Peer");
  EXPECT_EQ(ignored.device.log.size(), verified.device.log.size());  // not even the announcement

  // A report about a plain channel is turned away like an observation. The outcome is Ignored, not
  // NoSuchDevice, because the fingerprint is known.
  const auto report = store.report_outbound("FP1", http_other, std::nullopt, kT0 + 2s);
  EXPECT_EQ(report.kind, ReportOutcome::Kind::Ignored);
  EXPECT_EQ(store.devices()[0].channels.size(), 1u);
}

// A report carries only a fingerprint, a channel and an optional error, with no description to
// build an entry from, so it can only update a device that is already held. No error means the
// contact succeeded.
TEST(DeviceStore, ReportOutboundTable) {
  DeviceStore store;
  const auto on = channel("192.168.1.7", 53317);
  EXPECT_EQ(store.report_outbound("FP1", on, std::nullopt, kT0).kind,
            ReportOutcome::Kind::NoSuchDevice);
  EXPECT_TRUE(store.devices().empty());  // a report never creates an entry

  store.observe(device(on), ObservationKind::inbound(), std::nullopt, kT0);
  const auto ok = store.report_outbound("FP1", on, std::nullopt, kT0 + 1s);
  EXPECT_EQ(ok.kind, ReportOutcome::Kind::Applied);
  EXPECT_EQ(event_name(ok.event), "updated");
  EXPECT_EQ(store.devices()[0].channel_state(on)->outbound, Outbound(Reachable{kT0 + 1s}));

  // The presence of an error text makes this a failure. The Failed state keeps the time of the
  // report and replaces the earlier Reachable.
  const auto failed = store.report_outbound("FP1", on, std::string("refused"), kT0 + 2s);
  EXPECT_EQ(event_name(failed.event), "updated");
  EXPECT_EQ(store.devices()[0].channel_state(on)->outbound, Outbound(Failed{kT0 + 2s}));
  EXPECT_EQ(store.report_outbound("fp1", on, std::nullopt, kT0).kind,
            ReportOutcome::Kind::NoSuchDevice);  // exact fingerprint
}

TEST(DeviceStore, LogKeepsTheNewestHundredEntries) {
  DeviceStore store;
  Observation last;
  // The entries are one second apart, so each time names its iteration. With 150 written and 100
  // kept, the first 50 drop out and the log runs from kT0 + 50s to kT0 + 149s.
  for (int i = 0; i < 150; ++i) {
    last = store.observe(device(channel("10.0.0." + std::to_string(i % 200), 1)),
                         ObservationKind::inbound(), std::nullopt, kT0 + std::chrono::seconds(i));
  }
  ASSERT_EQ(last.device.log.size(), 100u);
  EXPECT_EQ(last.device.log.front().at, kT0 + 50s);
  EXPECT_EQ(last.device.log.back().at, kT0 + 149s);

  const AnnouncementSeen seen{
      kT0 + 500s, trevalin::http::server::PeerIp(boost::asio::ip::make_address("10.0.0.1"))};
  // An observation that comes with an announcement writes two entries, the announcement first and
  // then the outcome. They take places 98 and 99, which pushes the entry of kT0 + 149s from the
  // last place to 97.
  const auto announced = store.observe(device(channel("10.0.0.1", 1)),
                                       ObservationKind::outbound_ok(), seen, kT0 + 501s);
  ASSERT_EQ(announced.device.log.size(), 100u);
  const auto& log = announced.device.log;
  EXPECT_EQ(log[98].kind, DeviceLog::Kind::Announced);
  EXPECT_EQ(log[98].at, kT0 + 500s);
  EXPECT_EQ(log[98].source, seen.source);
  EXPECT_EQ(log[99].kind, DeviceLog::Kind::OutboundOk);
  EXPECT_EQ(log[97].at, kT0 + 149s);
}

// Routable and unique local IPv6 addresses rank highest with 2, and IPv4 follows with 1, also when
// mapped into IPv6. The rest get 0: link-local, loopback, multicast and unspecified addresses, and
// hosts that are not a bare address, such as a name or a bracketed form. A zone suffix alone does
// not lower the value, as "fc00::1%3" shows.
TEST(DeviceStore, AddressPreferenceTable) {
  const std::pair<const char*, int> cases[] = {
      {"fd00::5", 2},     {"2001:db8::1", 2}, {"192.168.1.7", 1}, {"::ffff:192.168.1.7", 1},
      {"fe80::1%en0", 0}, {"fe80::1%4", 0},   {"::1", 0},         {"ff02::1", 0},
      {"::", 0},          {"peer.local", 0},  {"[fd00::5]", 0},   {"fc00::1%3", 2},
  };
  for (const auto& [host, preference] : cases) {
    EXPECT_EQ(channel(host, 1).address_preference(), preference) << host;
  }
}

// Works on a StatefulDevice without a store. All observations carry the same time, and the address
// values only decide within one outbound state: link_local has preference 0 and is Reachable, so
// it still comes before untested6 with preference 2.
TEST(DeviceStore, RankingOrdersByStateThenAddressThenRecency) {
  StatefulDevice d;
  const auto global6 = channel("fd00::5", 1);
  const auto v4 = channel("192.168.1.7", 1);
  const auto link_local = channel("fe80::1%en0", 1);
  const auto untested6 = channel("2001:db8::9", 1);
  const auto failed4 = channel("192.168.1.9", 1);
  // Insertion order deliberately differs from the ranking.
  d.apply(device(failed4), ObservationKind::outbound_failed("x"), kT0);
  d.apply(device(link_local), ObservationKind::outbound_ok(), kT0);
  d.apply(device(untested6), ObservationKind::inbound(), kT0);
  d.apply(device(v4), ObservationKind::outbound_ok(), kT0);
  d.apply(device(global6), ObservationKind::outbound_ok(), kT0);
  EXPECT_EQ(d.get_ranked_channels(),
            (std::vector<DeviceChannel>{global6, v4, link_local, untested6, failed4}));
}

// The three channels that matter are all untested IPv4 ones, equal in state and address, so only
// the latest contact in the log can order them. Every time is kT0, which leaves the place in the
// log to decide.
TEST(DeviceStore, RankingTieGoesToTheNewestContactAndTrimmedEntriesCountAsNone) {
  DeviceStore store;
  const auto older = channel("192.168.1.7", 1);
  const auto newer = channel("192.168.1.8", 1);
  const auto trimmed = channel("192.168.1.9", 1);
  store.observe(device(trimmed), ObservationKind::inbound(), std::nullopt, kT0);
  store.observe(device(older), ObservationKind::inbound(), std::nullopt, kT0);
  // Failures count for nothing, but push the first entry out of the log.
  Observation last;
  // Two inbound entries and 98 failures fill the log to exactly 100. The inbound contact after the
  // loop is entry 101 and pushes out the first one, that of the trimmed channel, which then ranks
  // as if it had never been contacted.
  for (int i = 0; i < 98; ++i) {
    last = store.observe(device(channel("192.168.2." + std::to_string(i), 1)),
                         ObservationKind::outbound_failed("x"), std::nullopt, kT0);
  }
  last = store.observe(device(newer), ObservationKind::inbound(), std::nullopt, kT0);
  const auto ranked = last.device.get_ranked_channels();
  // Only a lower bound is checked, as the number of failed channels still held depends on the
  // bound per device. The three channels with a contact come before them.
  ASSERT_GE(ranked.size(), 3u);
  EXPECT_EQ(ranked[0], newer);
  EXPECT_EQ(ranked[1], older);
  EXPECT_EQ(ranked[2], trimmed);
}

// Pins the text exactly, with the host in quotes and the protocol by name, so a change to either
// form shows up here.
TEST(DeviceStore, DiagnosticTextOfAChannel) {
  EXPECT_EQ(channel("192.168.1.7", 53317, ProtocolType::Https).debug_text(),
            "Http(HttpChannel { host: \"192.168.1.7\", port: 53317, protocol: Https })");
}

namespace bounds {

std::string fingerprint_of(std::size_t n) {
  return "FP-" + std::to_string(n);
}

// Keeps the order of the store's own listing. A caller that cares only about which devices are
// held has to sort the result.
std::vector<std::string> listed_fingerprints(const DeviceStore& store) {
  std::vector<std::string> listed;
  for (const auto& entry : store.devices()) listed.push_back(entry.device.fingerprint);
  return listed;
}

}  // namespace bounds

TEST(DeviceStore, ACrowdOfFiveThousandFitsAndEveryDeviceIsListed) {
  // Lowering the bound below the size of this crowd stops the build instead of failing at run
  // time.
  static_assert(kMaxDevices >= 5000);
  DeviceStore store;
  for (std::size_t n = 0; n < 5000; ++n) {
    // Splitting n by 250 keeps both parts valid as address bytes: the last device, 4999, gets
    // 10.0.19.249.
    store.observe(device(channel("10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250),
                                 53317),
                         "Peer", bounds::fingerprint_of(n)),
                  ObservationKind::inbound(), std::nullopt, kT0);
  }
  const auto listed = bounds::listed_fingerprints(store);
  ASSERT_EQ(listed.size(), 5000u);
  // With all contacts at the same time, the listing is expected in the order in which the devices
  // were first recorded.
  EXPECT_EQ(listed.front(), bounds::fingerprint_of(0));
  EXPECT_EQ(listed.back(), bounds::fingerprint_of(4999));
}

// A full store makes room by forgetting the device heard from least
// recently. Contacts that succeed either way and announcements count as
// hearing from a device; failed contacts and ignored observations do not.
TEST(DeviceStore, AFullStoreForgetsTheDeviceSilentLongest) {
  const auto on = channel("192.168.1.7", 53317);
  const auto https = channel("192.168.1.7", 53317, ProtocolType::Https);
  // Passed along with a failed contact below, to show that the announcement alone counts as
  // hearing from the device.
  const AnnouncementSeen announced{kT0, PeerIp{boost::asio::ip::make_address("192.168.1.7"), {}}};
  struct Case {
    std::string name;
    // Done to device A after A, B and C were recorded in that order.
    std::function<void(DeviceStore&)> touch_a;
    // The fingerprints left after D has arrived, in sorted order to match the sorted listing.
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"nothing: A is silent longest", [](DeviceStore&) {}, {"B", "C", "D"}},
      {"inbound",
       [&](DeviceStore& s) {
         s.observe(device(on, "A", "A"), ObservationKind::inbound(), {}, kT0);
       },
       {"A", "C", "D"}},
      {"outbound ok",
       [&](DeviceStore& s) {
         s.observe(device(on, "A", "A"), ObservationKind::outbound_ok(), {}, kT0);
       },
       {"A", "C", "D"}},
      {"announcement answered by nobody",
       [&](DeviceStore& s) {
         s.observe(device(on, "A", "A"), ObservationKind::outbound_failed("timed out"), announced,
                   kT0);
       },
       {"A", "C", "D"}},
      {"reported success",
       [&](DeviceStore& s) { s.report_outbound("A", on, std::nullopt, kT0); },
       {"A", "C", "D"}},
      {"failed contact",
       [&](DeviceStore& s) {
         s.observe(device(on, "A", "A"), ObservationKind::outbound_failed("refused"), {}, kT0);
       },
       {"B", "C", "D"}},
      {"reported failure",
       [&](DeviceStore& s) { s.report_outbound("A", on, "refused", kT0); },
       {"B", "C", "D"}},
      {"plain observation of a verified device",
       [&](DeviceStore& s) {
         // The HTTPS success verifies A, and B and C are then heard from again, which leaves A
         // silent longest. The last observation of A is over plain HTTP and is ignored. If it
         // refreshed A, B would be forgotten in its place.
         s.observe(device(https, "A", "A"), ObservationKind::outbound_ok(), {}, kT0);
         s.observe(device(on, "B", "B"), ObservationKind::inbound(), {}, kT0);
         s.observe(device(on, "C", "C"), ObservationKind::inbound(), {}, kT0);
         s.observe(device(on, "A", "A"), ObservationKind::inbound(), {}, kT0);
       },
       {"B", "C", "D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With room for three, the arrival of D always forces one device out.
    DeviceStore store(3);
    // Every contact carries kT0, so the order of the calls, not the time, decides who has been
    // silent longest. Before touch_a that is A.
    for (const char* name : {"A", "B", "C"}) {
      store.observe(device(on, name, name), ObservationKind::inbound(), std::nullopt, kT0);
    }
    c.touch_a(store);
    const auto seen = store.observe(device(on, "D", "D"), ObservationKind::inbound(), {}, kT0);
    EXPECT_EQ(event_name(seen.event), "discovered");
    EXPECT_EQ(store.size(), 3u);
    auto listed = bounds::listed_fingerprints(store);
    // Once sorted, the first name tells who was forgotten: if A is still there it was B, otherwise
    // A. The check at the end of the loop uses this to pick the missing device.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.kept);
    // A device forgotten and heard from again is new to the store.
    EXPECT_EQ(store.report_outbound(c.kept[0] == "A" ? "B" : "A", on, std::nullopt, kT0).kind,
              ReportOutcome::Kind::NoSuchDevice);
  }
}

// A peer registering from ever new addresses keeps at most
// kMaxChannelsPerDevice channels; the one contacted least recently goes, and
// one never reached goes first.
TEST(DeviceStore, ChannelsOfADeviceAreBoundedAndTheLeastRecentlyContactedGoes) {
  DeviceStore store;
  // Gives distinct addresses for distinct n, for example fd00::1 for 0 and fd00::101 for 100.
  // Hosts 100 and 101 must not occur in the loop below, which holds while kMaxChannelsPerDevice is
  // at most 101.
  const auto host = [](std::size_t n) { return "fd00::" + std::to_string(n + 1); };
  // One channel only ever failed, the others answered in turn.
  store.observe(device(channel("192.168.1.7", 1)), ObservationKind::outbound_failed("refused"),
                std::nullopt, kT0);
  // One channel fewer than the bound, which together with the failed one fills the device exactly.
  // The times rise with n, so host(0) is the least recently contacted.
  for (std::size_t n = 0; n + 1 < kMaxChannelsPerDevice; ++n) {
    store.observe(device(channel(host(n), 53317)), ObservationKind::inbound(), std::nullopt,
                  kT0 + std::chrono::seconds(n));
  }
  // One channel too many: the failed channel has no successful contact and goes before host(0),
  // although host(0) has the oldest contact.
  auto held = store.observe(device(channel(host(100), 53317)), ObservationKind::inbound(),
                            std::nullopt, kT0 + 100s);
  ASSERT_EQ(held.device.channels.size(), kMaxChannelsPerDevice);
  EXPECT_EQ(held.device.channel_state(channel("192.168.1.7", 1)), nullptr);

  // The next channel arrives by an outbound success, which counts as a contact just as an inbound
  // one does. No unreached channel is left, so host(0) goes, while host(1) and the newcomer stay.
  held = store.observe(device(channel(host(101), 53317)), ObservationKind::outbound_ok(),
                       std::nullopt, kT0 + 101s);
  ASSERT_EQ(held.device.channels.size(), kMaxChannelsPerDevice);
  EXPECT_EQ(held.device.channel_state(channel(host(0), 53317)), nullptr);
  EXPECT_NE(held.device.channel_state(channel(host(1), 53317)), nullptr);
  EXPECT_NE(held.device.channel_state(channel(host(101), 53317)), nullptr);
}

// The store keeps a peer's texts to their bounds, whoever passes them on; a
// fingerprint too long to name a device is not recorded at all.
TEST(DeviceStore, TextsOfADeviceAreCutToTheirBoundsAndAnOverLongFingerprintIsNotKept) {
  namespace limits = trevalin::model::limits;
  // The checks cover both the returned snapshot and the listing, so a text cut in only one of them
  // would be noticed.
  DeviceStore store;
  const auto on = channel("192.168.1.7", 53317);
  DiscoveredDevice loud = device(on, std::string(60'000, 'a'), "LOUD");
  // A character of two bytes across the bound is left out whole.
  loud.alias = std::string(limits::kMaxAliasBytes - 1, 'a') + "\xC3\xA9" + "tail";
  loud.version = std::string(1000, '2');
  loud.device_model = std::string(60'000, 'm');
  const auto seen = store.observe(loud, ObservationKind::inbound(), std::nullopt, kT0);
  EXPECT_EQ(seen.device.device.alias, std::string(limits::kMaxAliasBytes - 1, 'a'));
  EXPECT_EQ(seen.device.device.version, std::string(limits::kMaxVersionBytes, '2'));
  EXPECT_EQ(seen.device.device.device_model, std::string(limits::kMaxDeviceModelBytes, 'm'));
  ASSERT_EQ(store.devices().size(), 1u);
  EXPECT_EQ(store.devices()[0].device.alias.size(), limits::kMaxAliasBytes - 1);

  // One byte over the bound is enough for refusal. A fingerprint is not cut like the other texts:
  // it identifies the device, and two long ones with the same beginning would become one.
  const std::string long_fingerprint(limits::kMaxFingerprintBytes + 1, 'F');
  const auto refused = store.observe(device(on, "Peer", long_fingerprint),
                                     ObservationKind::inbound(), std::nullopt, kT0);
  EXPECT_EQ(event_name(refused.event), "none");
  // Only the entry for "LOUD" is left. The refused device is missing from the store altogether,
  // not just from the listing, and a report under its fingerprint finds nothing.
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.report_outbound(long_fingerprint, on, std::nullopt, kT0).kind,
            ReportOutcome::Kind::NoSuchDevice);
}

}  // namespace

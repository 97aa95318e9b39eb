// Discovery through the C interface alone, with real multicast: two engines in
// two network namespaces joined by a veth pair, and the multicast failure
// event. This program moves into a network namespace of its own before any
// test runs, so nothing here touches an interface of the machine. The second
// engine is this same program again, run inside a second namespace
// (`ip netns exec`) as the peer half below: it is driven through its standard
// input and reports every event it receives on its standard output.
#include "capi_test_support.hpp"

#include <zelvo_test/process.hpp>
#include <zelvo_test/wait.hpp>

#include <openssl/crypto.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>

using namespace capi_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPeerHalfVariable = "ZELVO_CAPI_PEER_HALF";
// Multicast ports of their own, so that no test hears another's sockets.
constexpr int kPairMulticastPort = 53417;
constexpr int kLoneMulticastPort = 53418;
constexpr int kFailingMulticastPort = 53419;

const char* env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

bool sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool& own_network() {
  static bool ready = false;
  return ready;
}

// Runs before any test, while the process is single-threaded: the engine's
// runtime workers, started later, inherit the namespace. Needs root, which the
// veth pair to the second namespace needs anyway.
class OwnNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    // The peer half already runs inside the namespace made for it.
    if (std::getenv(kPeerHalfVariable) != nullptr) return;
    if (::getuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return;
    own_network() = sh("ip link set lo up");
    // Link-local IPv6 addresses usable at once, without duplicate detection.
    sh("sysctl -qw net.ipv6.conf.default.accept_dad=0");
    sh("sysctl -qw net.ipv6.conf.all.accept_dad=0");
  }
};

[[maybe_unused]] ::testing::Environment* const own_network_environment =
    ::testing::AddGlobalTestEnvironment(new OwnNetwork);

#define REQUIRE_OWN_NETWORK()                                                \
  do {                                                                       \
    if (!own_network()) GTEST_SKIP() << "needs root for network namespaces"; \
  } while (false)

nlohmann::json discovery_config(const nlohmann::json& identity, const std::string& alias,
                                int server_port, bool https, const std::string& whitelist,
                                int multicast_port) {
  return {{"alias", alias},
          {"fingerprint", identity["fingerprint"]},
          {"port", server_port},
          {"multicastPort", multicast_port},
          {"protocol", https ? "HTTPS" : "HTTP"},
          {"download", false},
          {"certPem", identity["certificate"]},
          {"privateKeyPem", identity["privateKey"]},
          // Generous: a TLS handshake under the sanitizers on a loaded machine is slow.
          {"timeoutMs", 20000},
          {"whitelist", {whitelist}}};
}

nlohmann::json server_start(const nlohmann::json& identity, const std::string& alias, bool https,
                            Recorder* recorder, zelvo_event_callback callback,
                            nlohmann::json extra = nlohmann::json::object()) {
  extra["alias"] = alias;
  extra["fingerprint"] = identity["fingerprint"];
  if (https) {
    extra["certificate"] = identity["certificate"];
    extra["privateKey"] = identity["privateKey"];
  }
  return take(zelvo_start_server(server_config(extra).dump().c_str(), callback, recorder));
}

// ---- the peer half -------------------------------------------------------

std::mutex say_mutex;

void say(const std::string& line) {
  std::lock_guard lock(say_mutex);
  std::cout << line << std::endl;
}

std::atomic<std::int64_t> peer_discovery{-1};

// The application's part: a device that registers with our server is handed
// to discovery as an inbound observation.
void peer_server_event(const char* json, void*) {
  say(std::string("SERVER ") + json);
  const auto event = nlohmann::json::parse(json);
  if (event["type"] != "register") return;
  const nlohmann::json observed = {{"alias", event["alias"]},
                                   {"version", event["version"]},
                                   {"deviceModel", event["deviceModel"]},
                                   {"deviceType", event["deviceType"]},
                                   {"fingerprint", event["fingerprint"]},
                                   {"host", event["ip"]},
                                   {"port", event["port"]},
                                   {"protocol", event["protocol"]},
                                   {"download", event["download"]}};
  zelvo_discovery_observe_inbound(peer_discovery.load(), observed.dump().c_str());
}

void peer_discovery_event(const char* json, void*) {
  say(std::string("DISCOVERY ") + json);
}

// Runs only when the tests below start it.
TEST(CapiPeerHalf, DISABLED_Run) {
  // Answers and dial-backs still in flight after the stop run to their end
  // on the runtime's workers, also while the process exits; OpenSSL must not
  // tear its tables down under them.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  const bool https = std::string(env_or("ZELVO_PEER_PROTOCOL", "http")) == "https";
  const auto identity = take(zelvo_generate_security_context());
  const auto server = server_start(identity, "Second", https, nullptr, &peer_server_event);
  ASSERT_TRUE(server.contains("handle")) << server;
  const auto discovery = take(
      zelvo_start_discovery(discovery_config(identity, "Second", server["port"], https,
                                             env_or("ZELVO_PEER_WHITELIST", ""), kPairMulticastPort)
                                .dump()
                                .c_str(),
                            &peer_discovery_event, nullptr));
  ASSERT_TRUE(discovery.contains("handle")) << discovery;
  peer_discovery = discovery["handle"];
  say("READY " +
      nlohmann::json({{"fingerprint", identity["fingerprint"]}, {"port", server["port"]}}).dump());
  std::string command;
  while (std::getline(std::cin, command) && command != "QUIT") {
    if (command == "ANNOUNCE") zelvo_discovery_announce(peer_discovery);
    if (command == "DEVICES") say("DEVICES " + take_text(zelvo_discovery_devices(peer_discovery)));
  }
  zelvo_stop_discovery(peer_discovery);
  zelvo_stop_server(server["handle"]);
}

// ---- the driving side ----------------------------------------------------

// The peer half in its namespace; its reports carry JSON.
class PeerProcess {
 public:
  PeerProcess(const std::string& netns, const std::string& protocol, const std::string& whitelist)
      : process_(netns,
                 {std::string(kPeerHalfVariable) + "=1", "ZELVO_PEER_PROTOCOL=" + protocol,
                  "ZELVO_PEER_WHITELIST=" + whitelist},
                 "CapiPeerHalf.DISABLED_Run") {}

  void send(const std::string& line) { process_.send(line); }

  // The first report of that kind ("READY", "SERVER", "DISCOVERY", "DEVICES")
  // whose JSON satisfies `match`.
  std::optional<nlohmann::json> wait_for(const std::string& kind,
                                         const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds within = 30s) {
    auto rest = process_.wait_for(kind, json_match(match), within);
    if (!rest) return std::nullopt;
    return nlohmann::json::parse(*rest);
  }

  std::size_t count(const std::string& kind,
                    const std::function<bool(const nlohmann::json&)>& match) {
    return process_.count(kind, json_match(match));
  }

 private:
  // Lines that are no JSON are the test framework's own output.
  static std::function<bool(const std::string&)> json_match(
      const std::function<bool(const nlohmann::json&)>& match) {
    return [&match](const std::string& rest) {
      const auto value = nlohmann::json::parse(rest, nullptr, false);
      return !value.is_discarded() && match(value);
    };
  }

  zelvo_test::PeerProcess process_;
};

using zelvo_test::eventually;

const nlohmann::json* find_device(const nlohmann::json& list, const std::string& fingerprint) {
  for (const auto& device : list) {
    if (device["fingerprint"] == fingerprint) return &device;
  }
  return nullptr;
}

// Position of the channel with that host in a device's ranked list; -1 if absent.
int channel_rank(const nlohmann::json& device, const std::string& host) {
  for (std::size_t i = 0; i < device["channels"].size(); ++i) {
    if (device["channels"][i]["host"] == host) return static_cast<int>(i);
  }
  return -1;
}

auto of_type(const std::string& type, const std::string& fingerprint) {
  return [type, fingerprint](const nlohmann::json& event) {
    return event["type"] == type &&
           (event.contains("device") ? event["device"]["fingerprint"] : event["fingerprint"]) ==
               fingerprint;
  };
}

// Our end of the veth pair carries 10.78.0.1/24 and 10.78.1.1/24, the peer's
// end 10.78.0.2/24 and 10.78.1.2/24.
class TwoNamespaces : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    REQUIRE_OWN_NETWORK();
    static int serial = 0;
    peer_ns_ = "zelvo-capi-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    if (!sh("ip netns add " + peer_ns_)) GTEST_SKIP() << "cannot create network namespaces";
    created_ = true;
    ASSERT_TRUE(sh("ip -n " + peer_ns_ + " link set lo up"));
    sh("ip netns exec " + peer_ns_ + " sysctl -qw net.ipv6.conf.default.accept_dad=0");
    sh("ip netns exec " + peer_ns_ + " sysctl -qw net.ipv6.conf.all.accept_dad=0");
    ASSERT_TRUE(sh("ip link add va type veth peer name vb netns " + peer_ns_));
    for (const char* address : {"10.78.0.1/24", "10.78.1.1/24"}) {
      ASSERT_TRUE(sh(std::string("ip addr add ") + address + " dev va"));
    }
    for (const char* address : {"10.78.0.2/24", "10.78.1.2/24"}) {
      ASSERT_TRUE(sh("ip -n " + peer_ns_ + " addr add " + address + " dev vb"));
    }
    // Every address of 10.78.0.0/24 but ours and the peer's is refused at
    // once, so a scan of that subnet does not wait on address resolution.
    for (const char* prefix :
         {"0/32", "3/32", "4/30", "8/29", "16/28", "32/27", "64/26", "128/25"}) {
      ASSERT_TRUE(sh(std::string("ip route add prohibit 10.78.0.") + prefix));
    }
    ASSERT_TRUE(sh("ip link set va up"));
    ASSERT_TRUE(sh("ip -n " + peer_ns_ + " link set vb up"));
  }

  void TearDown() override {
    if (!created_) return;
    sh("ip link del va");
    for (const char* prefix :
         {"0/32", "3/32", "4/30", "8/29", "16/28", "32/27", "64/26", "128/25"}) {
      sh(std::string("ip route del prohibit 10.78.0.") + prefix);
    }
    sh("ip netns del " + peer_ns_);
  }

  std::string peer_ns_;
  bool created_ = false;
};

TEST_P(TwoNamespaces, AnnounceAnswerListProbeReportAndScan) {
  const std::string protocol = GetParam();
  const bool https = protocol == "https";
  const char* proto = https ? "HTTPS" : "HTTP";

  auto me = take(zelvo_generate_security_context());
  const std::string my_fp = me["fingerprint"];
  Recorder& server_events = new_recorder();
  // Described alike to peers by the server's register answers and by the
  // announcements, as the application does.
  const nlohmann::json description = {{"deviceModel", "Workstation"}, {"deviceType", "DESKTOP"}};
  const auto server =
      server_start(me, "First", https, &server_events, &Recorder::callback, description);
  ASSERT_TRUE(server.contains("handle")) << server;
  auto config =
      discovery_config(me, "First", server["port"], https, "10.78.0.1", kPairMulticastPort);
  config.update(description);
  Recorder& events = new_recorder();
  const auto started =
      take(zelvo_start_discovery(config.dump().c_str(), &Recorder::callback, &events));
  ASSERT_TRUE(started.contains("handle")) << started;
  const std::int64_t handle = started["handle"];

  PeerProcess peer(peer_ns_, protocol, "10.78.0.2");
  const auto ready = peer.wait_for(
      "READY", [](const auto&) { return true; }, 120s);
  ASSERT_TRUE(ready) << "the peer half did not start";
  const std::string peer_fp = (*ready)["fingerprint"];
  const int peer_port = (*ready)["port"];

  // Our announcement: the peer answers with a register call to our server
  // and records us.
  zelvo_discovery_announce(handle);
  auto peer_register = server_events.wait_for(
      [&](const auto& e) { return e["type"] == "register" && e["fingerprint"] == peer_fp; }, 30s);
  ASSERT_TRUE(peer_register) << "no register in answer to our announcement";
  EXPECT_EQ((*peer_register)["alias"], "Second");
  auto peer_saw_us = peer.wait_for("DISCOVERY", of_type("discovered", my_fp));
  ASSERT_TRUE(peer_saw_us) << "the peer recorded no discovered device";
  EXPECT_EQ((*peer_saw_us)["device"]["alias"], "First");
  EXPECT_EQ((*peer_saw_us)["device"]["deviceModel"], "Workstation");
  EXPECT_EQ((*peer_saw_us)["device"]["deviceType"], "DESKTOP");
  EXPECT_EQ((*peer_saw_us)["device"]["port"], server["port"]);
  EXPECT_EQ((*peer_saw_us)["device"]["protocol"], proto);

  // Not answering: the peer's whole burst (about 2.6 s) goes unanswered and
  // unrecorded.
  zelvo_discovery_set_answering(handle, false);
  peer.send("ANNOUNCE");
  EXPECT_TRUE(zelvo_test::stays_quiet(
      [&] {
        return peer.count("SERVER", of_type("register", my_fp)) != 0 || !events.texts().empty();
      },
      4s));
  EXPECT_EQ(peer.count("SERVER", of_type("register", my_fp)), 0u);
  EXPECT_TRUE(events.texts().empty());
  EXPECT_EQ(take_text(zelvo_discovery_devices(handle)), "[]");

  // Answering again: the same burst is answered and both sides record it.
  zelvo_discovery_set_answering(handle, true);
  peer.send("ANNOUNCE");
  const auto burst_over = std::chrono::steady_clock::now() + 4s;
  EXPECT_TRUE(peer.wait_for("SERVER", of_type("register", my_fp)))
      << "the peer's announcement was not answered";
  auto discovered = events.wait_for(
      [&](const auto& e) {
        return e["type"] == "discovered" && e["device"]["fingerprint"] == peer_fp;
      },
      30s);
  ASSERT_TRUE(discovered);
  EXPECT_EQ((*discovered)["device"]["alias"], "Second");
  EXPECT_EQ((*discovered)["device"]["deviceModel"], nullptr);
  EXPECT_EQ((*discovered)["device"]["deviceType"], nullptr);
  EXPECT_EQ((*discovered)["device"]["port"], peer_port);
  EXPECT_EQ((*discovered)["device"]["protocol"], proto);

  // The list: the peer, reachable over the veth address it announced from
  // (an IPv6 link-local channel may come along).
  nlohmann::json list;
  ASSERT_TRUE(eventually([&] {
    list = take(zelvo_discovery_devices(handle));
    const auto* device = find_device(list, peer_fp);
    return device && channel_rank(*device, "10.78.0.2") >= 0;
  })) << list;
  {
    const auto& device = *find_device(list, peer_fp);
    EXPECT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(device["confirmed"], true);
    EXPECT_EQ(device["verified"], https);
    const auto& channel = device["channels"][channel_rank(device, "10.78.0.2")];
    EXPECT_EQ(channel["port"], peer_port);
    EXPECT_EQ(channel["protocol"], proto);
    EXPECT_EQ(channel["outbound"], "reachable");
  }

  // A typed address: the peer's second address, registered with from ours.
  const auto from_second_address = [&](const nlohmann::json& e) {
    return e["type"] == "register" && e["fingerprint"] == my_fp && e["ip"] == "10.78.1.1";
  };
  const std::size_t probes_before = peer.count("SERVER", from_second_address);
  const std::string probe_text =
      take_text(zelvo_discovery_probe(handle, "10.78.1.2", peer_port, https ? "HTTPS" : "http"));
  const auto probe = nlohmann::json::parse(probe_text);
  ASSERT_TRUE(probe.contains("device")) << probe_text;
  EXPECT_EQ(probe["device"]["fingerprint"], peer_fp);
  EXPECT_EQ(probe["device"]["verified"], https);
  EXPECT_GE(channel_rank(probe["device"], "10.78.0.2"), 0) << probe_text;
  EXPECT_GE(channel_rank(probe["device"], "10.78.1.2"), 0) << probe_text;
  EXPECT_TRUE(eventually([&] { return peer.count("SERVER", from_second_address) > probes_before; }))
      << "the peer's server saw no register from our second address";
  // Nothing listens on port 1 there.
  auto nothing = take(zelvo_discovery_probe(handle, "10.78.1.2", 1, proto));
  EXPECT_TRUE(nothing.contains("error")) << nothing;
  EXPECT_NE(nothing["error"], "Discovery not running");

  // Outbound reports re-rank the channels: a failed one falls behind every
  // reachable one. The rest of the peer's burst would be answered, and so
  // overwrite the reports; wait for its end.
  std::this_thread::sleep_until(burst_over);
  const auto ranked = [&] {
    auto now = take(zelvo_discovery_devices(handle));
    const auto* device = find_device(now, peer_fp);
    return device ? *device : nlohmann::json::object({{"channels", nlohmann::json::array()}});
  };
  zelvo_discovery_report_outbound(handle, peer_fp.c_str(), "10.78.0.2", peer_port, proto,
                                  "Connection refused");
  auto device = ranked();
  ASSERT_GE(channel_rank(device, "10.78.0.2"), 0) << device;
  EXPECT_EQ(device["channels"][channel_rank(device, "10.78.0.2")]["outbound"], "failed");
  EXPECT_LT(channel_rank(device, "10.78.1.2"), channel_rank(device, "10.78.0.2")) << device;

  zelvo_discovery_report_outbound(handle, peer_fp.c_str(), "10.78.0.2", peer_port + 65536,
                                  https ? "https" : "Http", nullptr);
  zelvo_discovery_report_outbound(handle, peer_fp.c_str(), "10.78.1.2", peer_port, proto,
                                  "timed out");
  device = ranked();
  EXPECT_EQ(device["channels"][channel_rank(device, "10.78.0.2")]["outbound"], "reachable");
  EXPECT_EQ(device["channels"][channel_rank(device, "10.78.1.2")]["outbound"], "failed");
  EXPECT_LT(channel_rank(device, "10.78.0.2"), channel_rank(device, "10.78.1.2")) << device;
  if (https) {
    // A verified device is not judged by a plain-HTTP contact.
    zelvo_discovery_report_outbound(handle, peer_fp.c_str(), "10.78.0.2", peer_port, "http",
                                    "refused");
    device = ranked();
    EXPECT_EQ(device["channels"][channel_rank(device, "10.78.0.2")]["outbound"], "reachable");
  }

  // A staged scan whose known channel answers: the announcement burst, the
  // probe of the channel, no subnet scan needed.
  const std::size_t registers_before = peer.count("SERVER", of_type("register", my_fp));
  const nlohmann::json known_request = {
      {"knownChannels", {{{"host", "10.78.1.2"}, {"port", peer_port}, {"protocol", proto}}}},
      {"interfaceIps", {"10.78.0.1"}},
      {"port", peer_port},
      {"protocol", proto}};
  EXPECT_EQ(take(zelvo_discovery_scan_staged(handle, known_request.dump().c_str())),
            nlohmann::json({{"ok", true}}));
  EXPECT_GT(peer.count("SERVER", of_type("register", my_fp)), registers_before);
  device = ranked();
  EXPECT_EQ(device["channels"][channel_rank(device, "10.78.1.2")]["outbound"], "reachable");

  // A fresh instance that knows nobody: nothing is observed during the grace
  // period, so it scans the /24 of each IPv4 address it is given and finds
  // the peer there; entries that are no IPv4 address are dropped.
  Recorder& lone_events = new_recorder();
  const auto lone = take(zelvo_start_discovery(
      discovery_config(me, "First", server["port"], https, "10.78.0.1", kLoneMulticastPort)
          .dump()
          .c_str(),
      &Recorder::callback, &lone_events));
  ASSERT_TRUE(lone.contains("handle")) << lone;
  const std::int64_t lone_handle = lone["handle"];
  const nlohmann::json scan_request = {{"knownChannels", nlohmann::json::array()},
                                       {"interfaceIps", {"fe80::1", "10.78.0.1", "no address"}},
                                       {"port", peer_port},
                                       {"protocol", proto},
                                       {"graceMs", nullptr}};
  EXPECT_EQ(take(zelvo_discovery_scan_staged(lone_handle, scan_request.dump().c_str())),
            nlohmann::json({{"ok", true}}));
  EXPECT_TRUE(lone_events.wait_for([&](const auto& e) {
    return e["type"] == "discovered" && e["device"]["fingerprint"] == peer_fp &&
           e["device"]["host"] == "10.78.0.2";
  }));
  const auto lone_list = take(zelvo_discovery_devices(lone_handle));
  ASSERT_EQ(lone_list.size(), 1u) << lone_list;
  EXPECT_GE(channel_rank(lone_list[0], "10.78.0.2"), 0) << lone_list;
  // 10.78.1.0/24 was not among the addresses given.
  EXPECT_EQ(channel_rank(lone_list[0], "10.78.1.2"), -1) << lone_list;

  zelvo_stop_discovery(lone_handle);
  zelvo_stop_discovery(handle);
  zelvo_stop_server(server["handle"]);
}

INSTANTIATE_TEST_SUITE_P(Protocols, TwoNamespaces, ::testing::Values("http", "https"),
                         [](const auto& info) { return std::string(info.param); });

class MulticastFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OWN_NETWORK();
    // Both ends of one pair up (10.79.0.1 and .2); a second pair left down.
    ASSERT_TRUE(sh("ip link add vm0 type veth peer name vm1"));
    ASSERT_TRUE(sh("ip addr add 10.79.0.1/24 dev vm0"));
    ASSERT_TRUE(sh("ip addr add 10.79.0.2/24 dev vm1"));
    ASSERT_TRUE(sh("ip link set vm0 up"));
    ASSERT_TRUE(sh("ip link set vm1 up"));
    ASSERT_TRUE(sh("ip link add vd0 type veth peer name vd1"));
    ASSERT_TRUE(sh("ip addr add 10.79.9.1/24 dev vd0"));
  }
  void TearDown() override {
    sh("ip link del vm0");
    sh("ip link del vd0");
  }
};

TEST_F(MulticastFailure, NoSocketToBindStartsQuietlyWithoutMulticast) {
  struct Case {
    const char* what;
    const char* whitelist;
  };
  for (const auto& c : {Case{"a whitelist that matches nothing", "192.0.2.254"},
                        Case{"only an interface that is down matches", "10.79.9.1"}}) {
    SCOPED_TRACE(c.what);
    auto me = take(zelvo_generate_security_context());
    Recorder& events = new_recorder();
    const auto started = take(zelvo_start_discovery(
        discovery_config(me, "Alone", 1, false, c.whitelist, kFailingMulticastPort).dump().c_str(),
        &Recorder::callback, &events));
    ASSERT_TRUE(started.contains("handle")) << started;
    const std::int64_t handle = started["handle"];
    zelvo_discovery_announce(handle);
    EXPECT_EQ(take(zelvo_discovery_scan_staged(
                  handle, R"({"knownChannels":[],"interfaceIps":[],"port":1,"protocol":"HTTP"})")),
              nlohmann::json({{"ok", true}}));
    // Longer than an announcement burst.
    EXPECT_TRUE(zelvo_test::stays_quiet([&] { return !events.texts().empty(); }, 3s));
    EXPECT_TRUE(events.texts().empty()) << events.texts().front();
    zelvo_stop_discovery(handle);
  }
}

// Every receive loop ends by itself after ten receive errors in a row; the
// kernel's socket-destroy request gives a socket one error per request.
TEST_F(MulticastFailure, RaisedExactlyOnceWhenEveryReceiveLoopHasEnded) {
  auto me = take(zelvo_generate_security_context());
  Recorder& events = new_recorder();
  const auto started = take(zelvo_start_discovery(
      discovery_config(me, "Failing", 1, false, "10.79.0.1", kFailingMulticastPort).dump().c_str(),
      &Recorder::callback, &events));
  ASSERT_TRUE(started.contains("handle")) << started;
  const std::int64_t handle = started["handle"];

  const std::string destroy =
      "ss -K -u -a 'sport = :" + std::to_string(kFailingMulticastPort) + "' 2>&1";
  const auto first = run(destroy);
  if (first.output.find(":" + std::to_string(kFailingMulticastPort)) == std::string::npos) {
    zelvo_stop_discovery(handle);
    GTEST_SKIP() << "the kernel does not destroy sockets on request: " << first.output;
  }
  const auto failed = [&] {
    for (const auto& event : events.events()) {
      if (event["type"] == "multicastFailed") return true;
    }
    return false;
  };
  for (int i = 0; i < 600 && !failed(); ++i) {
    run(destroy);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(events.wait_for_type("multicastFailed"));
  // Further requests find no socket left; no second event follows.
  for (int i = 0; i < 5; ++i) run(destroy);
  EXPECT_TRUE(zelvo_test::stays_quiet([&] { return events.texts().size() != 1; }));
  const auto texts = events.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], R"({"type":"multicastFailed"})");

  // The instance keeps running without multicast.
  zelvo_discovery_announce(handle);
  EXPECT_EQ(take_text(zelvo_discovery_devices(handle)), "[]");
  auto nothing = take(zelvo_discovery_probe(handle, "127.0.0.1", 1, "http"));
  EXPECT_TRUE(nothing.contains("error"));
  EXPECT_NE(nothing["error"], "Discovery not running");
  zelvo_stop_discovery(handle);
  EXPECT_EQ(events.texts().size(), 1u);
}

}  // namespace

// Two discovery instances, each beside this project's server, in two network
// namespaces joined by a veth pair: they find each other by multicast,
// register, and each store ends up holding the other under its fingerprint.
//
// The test runs this same program twice more, once inside each namespace
// (`ip netns exec`), as the peer half below; the halves report on their
// standard output, one line per report.

#include "discovery_test_support.hpp"

#include <zelvo_test/process.hpp>

#include <trevalin/discovery/discovery.hpp>
#include <trevalin/http/server/server.hpp>
#include <trevalin/util/runtime.hpp>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using trevalin::util::block_on;
namespace discovery = trevalin::discovery;
namespace server = trevalin::http::server;
using trevalin::model::discovery::ProtocolType;

const char* env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

std::mutex output_mutex;

void report(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << std::endl;
}

nlohmann::json devices_json(const std::vector<discovery::StatefulDevice>& devices) {
  auto list = nlohmann::json::array();
  for (const auto& device : devices) {
    auto channels = nlohmann::json::array();
    for (const auto& channel : device.get_ranked_channels()) {
      channels.push_back({{"host", channel.http.host}, {"port", channel.http.port}});
    }
    list.push_back({{"fingerprint", device.device.fingerprint},
                    {"alias", device.device.alias},
                    {"verified", device.verified},
                    {"confirmed", device.confirmed},
                    {"channels", channels}});
  }
  return list;
}

// The peer half: a server and a discovery instance, with the server's
// register events handed to discovery as the application does. Runs only
// when the test below starts it.
TEST(DiscoveryPeerHalf, DISABLED_Run) {
  // Answers and dial-backs still in flight after the stop run to their end
  // on the runtime's workers, also while the process exits; OpenSSL must not
  // tear its tables down under them.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  const bool https = std::string(env_or("ZELVO_PEER_PROTOCOL", "http")) == "https";
  const std::string alias = env_or("ZELVO_PEER_ALIAS", "Peer");
  auto identity = trevalin::crypto::cert::generate_self_signed();
  ASSERT_TRUE(identity);

  auto [server_events_tx, server_events] =
      trevalin::util::bounded_channel<server::ServerEventV2>(32);
  auto [shutdown_tx, shutdown_rx] = trevalin::util::oneshot<std::monostate>();
  std::optional<server::TlsConfig> tls;
  if (https) tls = server::TlsConfig{identity->certificate_pem, identity->private_key_pem};
  auto started = block_on(server::start_with_port(
      trevalin::http::state::ClientInfo{alias, "2.2", identity->fingerprint, std::nullopt,
                                        trevalin::model::discovery::DeviceType::Headless},
      0, tls, server::WebConfig{}, std::nullopt,
      server::ServerConfigV2{std::nullopt, true, std::move(server_events_tx)},
      std::move(shutdown_rx)));
  ASSERT_TRUE(started) << started.error().message;

  auto [events_tx, events] = trevalin::util::bounded_channel<discovery::DiscoveryEvent>(64);
  auto [stop_tx, stop_rx] = trevalin::util::oneshot<discovery::StopSignal>();
  discovery::DiscoveryConfig config;
  config.device =
      trevalin::multicast::MulticastDevice{alias,
                                           "2.2",
                                           std::nullopt,
                                           std::nullopt,
                                           identity->fingerprint,
                                           started->port,
                                           https ? ProtocolType::Https : ProtocolType::Http,
                                           false};
  config.identity = discovery::DeviceIdentity{identity->certificate_pem, identity->private_key_pem};
  config.interface_filter.whitelist = std::vector<std::string>{env_or("ZELVO_PEER_WHITELIST", "")};
  config.request_timeout = 2s;
  config.events = std::move(events_tx);
  config.multicast_group_v6 = boost::asio::ip::make_address_v6("ff12::fd3a:e420");
  auto handle = block_on(discovery::start(std::move(config), std::move(stop_rx)));
  ASSERT_TRUE(handle.multicast().has_value()) << handle.multicast().error().message;

  // Registers with our server become inbound observations.
  boost::asio::co_spawn(
      trevalin::util::runtime(),
      [](trevalin::util::ChannelReceiver<server::ServerEventV2> rx,
         discovery::DiscoveryHandle handle) -> boost::asio::awaitable<void> {
        while (auto event = co_await rx.recv()) {
          const auto* reg = std::get_if<server::ServerEventV2::Register>(&event->value);
          if (!reg) continue;
          co_await handle.observe_inbound(discovery::DiscoveredDevice{
              reg->info.alias, reg->info.version, reg->info.device_model, reg->info.device_type,
              reg->info.fingerprint,
              discovery::DeviceChannel{
                  discovery::HttpChannel{reg->ip.to_string(), reg->info.port, reg->info.protocol}},
              reg->info.download});
        }
      }(std::move(server_events), handle),
      [](std::exception_ptr) {});
  boost::asio::co_spawn(
      trevalin::util::runtime(),
      [](trevalin::util::ChannelReceiver<discovery::DiscoveryEvent> rx)
          -> boost::asio::awaitable<void> {
        const char* kinds[] = {"discovered", "updated", "unreachable", "multicastFailed"};
        while (auto event = co_await rx.recv()) {
          report(std::string("EVENT ") + kinds[event->value.index()]);
        }
      }(std::move(events)),
      [](std::exception_ptr) {});

  report("READY " + identity->fingerprint);
  boost::asio::co_spawn(trevalin::util::runtime(), handle.announce(), [](std::exception_ptr) {});

  std::string command;
  while (std::getline(std::cin, command) && command != "QUIT") {
    if (command == "DEVICES") report("DEVICES " + devices_json(handle.devices()).dump());
  }
  stop_tx.send(discovery::StopSignal{});
  block_on(handle.wait_stopped());
  shutdown_tx.send(std::monostate{});
  block_on(started->wait_stopped());
}

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One peer half running inside a namespace.
class PeerHalf {
 public:
  PeerHalf(const std::string& netns, const std::string& protocol, const std::string& alias,
           const std::string& whitelist)
      : process_(netns,
                 {"ZELVO_PEER_PROTOCOL=" + protocol, "ZELVO_PEER_ALIAS=" + alias,
                  "ZELVO_PEER_WHITELIST=" + whitelist},
                 "DiscoveryPeerHalf.DISABLED_Run") {}

  // Its fingerprint, once it is ready.
  std::optional<std::string> ready(std::chrono::milliseconds within) {
    return process_.next("READY", within);
  }

  nlohmann::json devices() {
    process_.send("DEVICES");
    auto line = process_.next("DEVICES", 5s);
    return line ? nlohmann::json::parse(*line) : nlohmann::json::array();
  }

 private:
  zelvo_test::PeerProcess process_;
};

// A confirmed device of that fingerprint with a channel on the veth pair
// (announcements over IPv6 may be answered first); over HTTPS only once the
// register exchange has proven it (an inbound register alone confirms it
// earlier).
const nlohmann::json* find_device(const nlohmann::json& devices, const std::string& fingerprint,
                                  bool proven = false) {
  for (const auto& device : devices) {
    if (device["fingerprint"] == fingerprint && device["confirmed"] == true &&
        (!proven || device["verified"] == true) &&
        device["channels"].dump().find("10.77.0.") != std::string::npos) {
      return &device;
    }
  }
  return nullptr;
}

class DiscoveryAcrossNamespaces : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    const std::string suffix = std::to_string(::getpid());
    a_ = "zelvo-a-" + suffix;
    b_ = "zelvo-b-" + suffix;
    if (!run("ip netns add " + a_)) GTEST_SKIP() << "cannot create network namespaces";
    created_ = true;
    ASSERT_TRUE(run("ip netns add " + b_));
    for (const auto& ns : {a_, b_}) {
      ASSERT_TRUE(run("ip -n " + ns + " link set lo up"));
      // Link-local IPv6 addresses usable at once, without duplicate detection.
      run("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.default.accept_dad=0");
      run("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.accept_dad=0");
    }
    ASSERT_TRUE(run("ip -n " + a_ + " link add va type veth peer name vb netns " + b_));
    ASSERT_TRUE(run("ip -n " + a_ + " addr add 10.77.0.1/24 dev va"));
    ASSERT_TRUE(run("ip -n " + b_ + " addr add 10.77.0.2/24 dev vb"));
    ASSERT_TRUE(run("ip -n " + a_ + " link set va up"));
    ASSERT_TRUE(run("ip -n " + b_ + " link set vb up"));
  }
  void TearDown() override {
    if (!created_) return;
    run("ip netns del " + a_);
    run("ip netns del " + b_);
  }

  std::string a_, b_;
  bool created_ = false;
};

TEST_P(DiscoveryAcrossNamespaces, EachFindsAndRegistersTheOther) {
  const std::string protocol = GetParam();
  const bool https = protocol == "https";
  PeerHalf first(a_, protocol, "First", "10.77.0.*");
  const auto first_fp = first.ready(60s);
  ASSERT_TRUE(first_fp) << "the first half did not start";

  const auto started = std::chrono::steady_clock::now();
  PeerHalf second(b_, protocol, "Second", "10.77.0.*");
  const auto second_fp = second.ready(60s);
  ASSERT_TRUE(second_fp) << "the second half did not start";
  const auto ready = std::chrono::steady_clock::now();

  nlohmann::json first_view, second_view;
  const auto found_each_other = [&] {
    first_view = first.devices();
    second_view = second.devices();
    return find_device(first_view, *second_fp, https) && find_device(second_view, *first_fp, https);
  };
  ASSERT_TRUE(zelvo_test::eventually(found_each_other, 20s))
      << "first sees " << first_view.dump() << "\nsecond sees " << second_view.dump();
  const auto met = std::chrono::steady_clock::now();

  const auto& second_in_first = *find_device(first_view, *second_fp);
  const auto& first_in_second = *find_device(second_view, *first_fp);
  EXPECT_EQ(second_in_first["alias"], "Second");
  EXPECT_EQ(first_in_second["alias"], "First");
  // Over HTTPS proven by the certificate through the pinned register call.
  EXPECT_EQ(second_in_first["verified"], https);
  EXPECT_EQ(first_in_second["verified"], https);
  // Each reaches the other through its veth address.
  EXPECT_NE(second_in_first["channels"].dump().find("10.77.0.2"), std::string::npos);
  EXPECT_NE(first_in_second["channels"].dump().find("10.77.0.1"), std::string::npos);
  // Neither lists itself.
  EXPECT_EQ(first_view.dump().find(*first_fp), std::string::npos);
  EXPECT_EQ(second_view.dump().find(*second_fp), std::string::npos);

  using ms = std::chrono::milliseconds;
  std::cout << "[ figure   ] " << protocol << ": each lists the other "
            << std::chrono::duration_cast<ms>(met - started).count()
            << " ms after the second instance was started ("
            << std::chrono::duration_cast<ms>(met - ready).count() << " ms after it was ready)"
            << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Protocols, DiscoveryAcrossNamespaces, ::testing::Values("http", "https"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

// Peers of a private network that hold connections without ever completing a
// request: two hundred of them from 24 addresses, trickling one header byte
// every 5 seconds and reconnecting whenever they are closed, must not lock
// other peers out, and nothing a real request is doing is cut to make room
// for them. The program runs in a network namespace of its own, with a veth
// pair carrying the server's address, the attackers' and the honest peers'.

#include <zelvo_test/private_network.hpp>
#include "server_receive_support.hpp"
#include "slow_header_attack.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

ZELVO_TEST_IN_PRIVATE_NETWORK();

namespace {

using namespace receive_test;
using namespace std::chrono_literals;
using E = server::ServerEventV2;
using namespace slow_peers;

constexpr const char* kClientAddress = "192.0.2.100";
constexpr const char* kSenderAddress = "192.0.2.101";

// The veth pair and its addresses, made once per program inside its own
// namespace.
bool private_addresses() {
  static const bool ready = [] {
    if (!zelvo_test::run_command("ip link add zelvo-srv type veth peer name zelvo-peers") ||
        !zelvo_test::run_command("ip link set zelvo-srv up") ||
        !zelvo_test::run_command("ip link set zelvo-peers up") ||
        !zelvo_test::run_command(std::string("ip addr add ") + kServerAddress +
                                 "/24 dev zelvo-srv")) {
      return false;
    }
    std::vector<std::string> peers{kClientAddress, kSenderAddress};
    for (int i = 0; i < kAttackAddresses; ++i) peers.push_back(attack_address(i));
    for (const auto& address : peers) {
      if (!zelvo_test::run_command("ip addr add " + address + "/32 dev zelvo-peers")) return false;
    }
    return true;
  }();
  return ready;
}

std::string url_of(const TestServer& server, const std::string& path) {
  return std::string("http://") + kServerAddress + ":" + std::to_string(server.port()) + path;
}

TEST(ServerSlowPeers, TwoHundredSlowHeadersFromManyAddressesLockNoPeerOut) {
  REQUIRE_PRIVATE_NETWORK();
  ASSERT_TRUE(private_addresses()) << "could not set up the veth pair";
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();

  // The same requests without the attack, for comparison: on a loaded
  // machine most of each figure is curl starting up.
  std::string quiet;
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = curl(url_of(server, "/api/trevalin/v2/info"),
                             {"--interface", kClientAddress, "--max-time", "10"});
    EXPECT_EQ(answer.status, 200);
    quiet += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count()) +
             " ms ";
  }
  std::printf("info answered without attack after: %s\n", quiet.c_str());

  SlowHeaderAttack attack(server.port(), 5s);
  // Every slot taken, and the attackers already pushing each other out.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500; ++i) {
      if (attack.closed() > kAttackConnections) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }()) << "the attack never filled the server";

  // A running upload, paced so that it lasts through the requests below.
  TempDir files;
  std::string content(768 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 7);
  const auto source = files.write("paced.bin", content);
  const auto offered = json{{"f", file_record("f", "paced.bin", content.size(),
                                               sha256_hex(content))}};
  auto offer_answer = curl_async(url_of(server, "/api/trevalin/v2/prepare-upload"),
                                 {"--interface", kSenderAddress, "-X", "POST", "-H",
                                  "Content-Type: application/json", "--data-binary",
                                  offer_body(offered)});
  auto offer = expect_event<E::PrepareUpload>(server);
  offer.responder.send(server::PrepareUploadDecisionV2::accept({"f"}));
  const auto offer_result = offer_answer.get();
  ASSERT_EQ(offer_result.status, 200) << offer_result.body;
  const auto session = nlohmann::json::parse(offer_result.body);
  const std::string upload_url =
      url_of(server, upload_path(session.at("sessionId").get<std::string>(), "f",
                                 session.at("files").at("f").get<std::string>()));
  auto upload_answer = curl_async(upload_url, {"--interface", kSenderAddress, "--limit-rate",
                                               "96K", "-X", "POST", "-H", "Expect:",
                                               "--data-binary", "@" + source});
  auto upload = expect_event<E::FileUpload>(server);
  const auto saved = (files.path() / "received.bin").string();
  auto [done_sender, done_receiver] = trevalin::util::oneshot<server::UploadResult>();
  upload.responder.send(server::FileUploadTarget{
      server::FileUploadTarget::Path{saved, std::nullopt, std::move(done_sender)}});

  // An honest peer asks for the info once a second throughout.
  std::vector<std::string> latencies;
  for (int i = 0; i < 12; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = curl(url_of(server, "/api/trevalin/v2/info"),
                             {"--interface", kClientAddress, "--max-time", "10"});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    latencies.push_back(std::to_string(took.count()) + " ms");
    EXPECT_EQ(answer.status, 200) << "request " << i << " exit " << answer.exit_code;
    EXPECT_NE(answer.body.find("Test Device"), std::string::npos) << i;
    std::this_thread::sleep_for(std::max(0ms, 1000ms - took));
  }
  std::string shown;
  for (const auto& latency : latencies) shown += latency + " ";
  std::printf("info answered under attack after: %s\n", shown.c_str());

  // The upload went on untouched while the attackers were pushed out.
  const auto uploaded = upload_answer.get();
  EXPECT_EQ(uploaded.status, 200) << uploaded.body;
  const auto done = trevalin::util::block_on(done_receiver.recv());
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(*done) << done->error();
  EXPECT_EQ(read_file(saved), content);
  EXPECT_GT(attack.closed(), kAttackConnections);
  attack.stop();
}

// Each slow header is closed 10 s after its first byte even though its bytes
// keep coming, so a single wave of them does not hold the slots for the 20 s
// the first byte may take; a connection that is closed gives its slot back.
TEST(ServerSlowPeers, AHeaderThatTricklesInIsClosedTenSecondsAfterItsFirstByte) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();

  RawClient trickle(server.port(), "127.0.0.1");
  const std::string header = "GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  const auto first_byte = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 16 && !closed; ++i) {
    try {
      trickle.send(std::string(1, header[i % header.size()]));
    } catch (const std::runtime_error&) {
      closed = true;
    }
    std::this_thread::sleep_for(1s);
  }
  // The connection is gone once the limit has passed (a send may still be
  // taken by the system after the close; the read below tells for sure).
  EXPECT_TRUE(trickle.read_to_end().empty());
  const auto held = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - first_byte);
  EXPECT_LT(held.count(), 16) << "the header was never closed while it trickled";
}

}  // namespace

// A send to a peer that goes silent mid-upload: the peer client must give the
// upload up once the peer has taken nothing for its quiet limit, instead of
// waiting out the connection's own retries, and a cancel must still end it at
// once meanwhile.
//
// The process runs in a network namespace of its own; the receiver, this
// project's server harness, runs in a second one, joined to ours by a veth
// pair. Taking the receiver's end of the pair down mid-upload makes every
// packet between the two vanish, as when a Wi-Fi peer walks out of range.

#include "peer_client_support.hpp"
#include "server_receive_support.hpp"

#include <zelvo_test/private_network.hpp>
#include <zelvo_test/wait.hpp>

#include <trevalin/http/client/mod.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>

ZELVO_TEST_IN_PRIVATE_NETWORK();

namespace {

using namespace std::chrono_literals;
using namespace receive_test;
namespace client = trevalin::http::client;
namespace dto = trevalin::http::dto;
using trevalin::util::block_on;
using trevalin::util::CancellationToken;

constexpr const char* kOurAddress = "10.79.0.1";
constexpr const char* kPeerAddress = "10.79.0.2";

bool run(const std::string& command) {
  return zelvo_test::run_command(command);
}

dto::RegisterDto own_info() {
  dto::RegisterDto info;
  info.alias = "Sender";
  info.version = "2.1";
  info.token = "SENDER-FP";
  info.port = 53317;
  info.protocol = trevalin::model::discovery::ProtocolType::Http;
  return info;
}

// The receiver's namespace, the veth pair into it, and the server harness
// running there with a save folder of its own.
class SilentPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    if (::getuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    // Names of their own for each test: a namespace goes away in the
    // background, and its end of the pair with it.
    static int made = 0;
    const std::string n = std::to_string(++made);
    ours_ = "zsa" + n;
    theirs_ = "zsb" + n;
    peer_ns_ = "zelvo-silent-" + std::to_string(::getpid()) + "-" + n;
    if (!run("ip netns add " + peer_ns_)) GTEST_SKIP() << "cannot create network namespaces";
    created_ = true;
    ASSERT_TRUE(run("ip -n " + peer_ns_ + " link set lo up"));
    ASSERT_TRUE(run("ip link add " + ours_ + " type veth peer name " + theirs_ + " netns " +
                    peer_ns_));
    ASSERT_TRUE(run(std::string("ip addr add ") + kOurAddress + "/24 dev " + ours_));
    ASSERT_TRUE(run("ip -n " + peer_ns_ + " addr add " + kPeerAddress + "/24 dev " + theirs_));
    ASSERT_TRUE(run("ip link set " + ours_ + " up"));
    ASSERT_TRUE(run("ip -n " + peer_ns_ + " link set " + theirs_ + " up"));

    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--config", harness_config(false).dump(), "--policy",
                                 "accept-all", "--save-dir", saved_.path().string()},
        peer_ns_);
    const auto started = harness_->next_line();
    ASSERT_TRUE(started && (*started)["type"] == "started") << "the receiver did not start";
    port_ = (*started)["port"].get<std::uint16_t>();
  }

  void TearDown() override {
    harness_.reset();
    if (!created_) return;
    run("ip link del " + ours_);
    run("ip netns del " + peer_ns_);
  }

  // Every packet between us and the receiver vanishes from now on.
  void silence_the_peer() {
    ASSERT_TRUE(run("ip -n " + peer_ns_ + " link set " + theirs_ + " down"));
  }

  std::string ours_, theirs_, peer_ns_;
  bool created_ = false;
  server_test::TempDir saved_;
  std::unique_ptr<HarnessProcess> harness_;
  std::uint16_t port_ = 0;
};

struct SilenceCase {
  const char* name;
  std::chrono::milliseconds quiet_limit;
  bool cancel_while_silent;
};

class UploadToASilentPeer : public SilentPeer,
                            public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(UploadToASilentPeer, EndsWithoutWaitingForTheConnectionsRetries) {
  const SilenceCase& how = GetParam();
  auto built = client::TvHttpClient::create(server_test::peer_identity().key_pem,
                                            server_test::peer_identity().cert_pem, false,
                                            std::nullopt, std::nullopt);
  ASSERT_TRUE(built) << built.error();
  const client::TvHttpClient& peer = *built;

  // More than ever crosses before the peer goes silent.
  constexpr std::size_t kChunk = 64 * 1024, kChunks = 16 * 1024;
  const trevalin::model::transfer::FileMap files{
      {"big", {"big", "big.bin", kChunk * kChunks, "application/octet-stream", {}, {}, {}}}};
  auto prepared = block_on(
      peer.prepare_upload(false, kPeerAddress, port_, std::nullopt, own_info(), files, {}));
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_TRUE(prepared->response);

  CancellationToken cancel;
  std::atomic<std::size_t> sent{0};
  auto uploading = std::async(std::launch::async, [&] {
    return block_on(peer.upload(
        false, kPeerAddress, port_, prepared->response->session_id, "big",
        prepared->response->files.at("big"),
        trevalin::model::transfer::FileContent::from_stream(
            peer_client_test::generated_content(kChunks, kChunk)),
        [&](const trevalin::util::Bytes& chunk) { sent += chunk.size(); }, cancel,
        how.quiet_limit));
  });
  // The receiver has taken the upload and megabytes are on their way.
  ASSERT_TRUE(harness_->next_of_type("fileUpload")) << "the upload never reached the receiver";
  ASSERT_TRUE(zelvo_test::eventually([&] { return sent >= 16 * kChunk * 4; }, 60s))
      << "the upload did not get going";

  silence_the_peer();
  // Whatever happens, the test itself does not wait out the retries: a
  // client that never notices the silence is ended as cancelled, which fails
  // the first case.
  const auto patience = how.cancel_while_silent ? 1s : 120s;
  if (uploading.wait_for(patience) == std::future_status::timeout) cancel.cancel();
  const auto result = uploading.get();

  ASSERT_FALSE(result) << "an upload to a silent peer succeeded";
  if (how.cancel_while_silent) {
    EXPECT_TRUE(result.error().is_cancelled()) << result.error();
  } else {
    EXPECT_FALSE(result.error().is_cancelled()) << "the silence went unnoticed";
    EXPECT_EQ(result.error().to_string(), "no progress for 5 s");
    EXPECT_FALSE(result.error().status_code());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Silence, UploadToASilentPeer,
    ::testing::Values(SilenceCase{"EndsAfterTheQuietLimit", 5s, false},
                      SilenceCase{"CancelEndsItAtOnce", trevalin::http::state::kTransferQuietLimit, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Unless a caller says otherwise, the sender is as patient as the receiver.
TEST(UploadQuietLimit, IsTheReceiversOwn) {
  EXPECT_EQ(trevalin::http::state::kTransferQuietLimit, 60s);
  EXPECT_EQ(trevalin::http::server::ConnectionTimeouts{}.body_read, 60s);
  EXPECT_EQ(client::no_progress_text(trevalin::http::state::kTransferQuietLimit),
            "no progress for 60 s");
}

}  // namespace

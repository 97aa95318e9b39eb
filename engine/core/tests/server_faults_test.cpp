// Faults on the receive road with real processes and sockets: a sender killed
// in the middle of an upload, a receiver killed in the middle of one, and
// peers that connect and then say nothing. The program runs in a network
// namespace of its own, so the servers it starts (and the harness children,
// which inherit the namespace) listen on loopback only.

#include <zelvo_test/private_network.hpp>
#include <zelvo_test/wait.hpp>
#include "server_receive_support.hpp"

#include <trevalin/http/client/mod.hpp>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>

ZELVO_TEST_IN_PRIVATE_NETWORK();

namespace {

using namespace receive_test;
using namespace std::chrono_literals;
namespace client = trevalin::http::client;
namespace dto = trevalin::http::dto;

using zelvo_test::eventually;

std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Bytes in the folder's files other than `name`.
std::uintmax_t bytes_beside(const fs::path& folder, const std::string& name) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename() != name) total += size_or_zero(entry.path());
  }
  return total;
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The harness as a receiving device with a save folder.
struct Receiver {
  TempDir folder;
  fs::path save_dir;
  std::unique_ptr<HarnessProcess> harness;
  std::uint16_t port = 0;

  explicit Receiver(json config = harness_config(false)) {
    save_dir = folder.path() / "received";
    fs::create_directories(save_dir);
    harness = std::make_unique<HarnessProcess>(std::vector<std::string>{
        "--config", config.dump(), "--policy", "accept-all", "--save-dir", save_dir.string()});
    const auto started = harness->next_line();
    if (!started || (*started)["type"] != "started") throw std::runtime_error("harness failed");
    port = (*started)["port"].get<std::uint16_t>();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  Session offer(const json& files) const {
    const auto answer = curl(url("/api/trevalin/v2/prepare-upload"), post_text(offer_body(files)));
    if (answer.status != 200) {
      throw std::runtime_error("prepare-upload answered " + std::to_string(answer.status));
    }
    const auto body = nlohmann::json::parse(answer.body);
    Session session{body.at("sessionId").get<std::string>(), {}};
    for (const auto& [id, token] : body.at("files").items()) session.tokens[id] = token;
    return session;
  }
};

// ---------------------------------------------------------------- sender killed

TEST(ServerFaults, ASenderKilledMidUploadLeavesTheExistingFileAndAFreeSlot) {
  REQUIRE_PRIVATE_NETWORK();
  Receiver receiver;
  constexpr std::size_t kSize = 8u << 20;
  // A file of the same name is already there, and the harness names it as
  // the target (an application could do the same).
  const auto stored = receiver.save_dir / "big.bin";
  const std::string precious = "written before the upload\n";
  {
    std::ofstream out(stored, std::ios::binary);
    out << precious;
  }
  const auto session = receiver.offer(json{{"big", file_record("big", "big.bin", kSize)}});

  // curl streams the body from a pipe with the announced length, so the
  // test decides how much of it leaves before the sender dies.
  ChildProcess sender({"curl", "-sS", "-o", "/dev/null", "-X", "POST", "-T", "-", "-H",
                       "Expect:", "-H", "Transfer-Encoding:", "-H", "Content-Type:", "-H",
                       "Content-Length: " + std::to_string(kSize),
                       receiver.url(upload_path(session.id, "big", session.tokens.at("big")))});
  const std::string part(1u << 20, 'p');
  ASSERT_TRUE(sender.write_stdin(part));
  ASSERT_TRUE(sender.write_stdin(part));
  const auto upload = receiver.harness->next_of_type("fileUpload");
  ASSERT_TRUE(upload.has_value());
  EXPECT_EQ((*upload)["sessionId"], session.id);
  // The bytes go to a file of their own beside it.
  ASSERT_TRUE(eventually([&] { return bytes_beside(receiver.save_dir, "big.bin") > 0; }))
      << "no byte of the upload reached the disk";
  EXPECT_EQ(read_file(stored), precious);

  sender.kill(SIGKILL);
  EXPECT_EQ(sender.wait_exit(), -1);

  const auto result = receiver.harness->next_of_type("receiveFileResult");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["fileId"], "big");
  EXPECT_EQ((*result)["success"], false) << result->dump();
  EXPECT_FALSE((*result)["error"].get<std::string>().empty());
  // The failure is reported only once the partial file is gone; the file
  // that was there is untouched.
  EXPECT_EQ(read_file(stored), precious);
  EXPECT_EQ(entries_of(receiver.save_dir), std::vector<std::string>{"big.bin"});
  const auto end = receiver.harness->next_of_type("sessionEnd");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["sessionId"], session.id);
  EXPECT_EQ((*end)["reason"], "finished");

  // The slot is free: a new session is taken, and its file arrives whole.
  TempDir sources;
  const std::string content = "after the crash\n";
  const auto source = sources.write("again.txt", content);
  const auto next = receiver.offer(
      json{{"again", file_record("again", "again.txt", content.size(), sha256_hex(content))}});
  EXPECT_NE(next.id, session.id);
  const auto uploaded =
      curl(receiver.url(upload_path(next.id, "again", next.tokens.at("again"))), post_file(source));
  EXPECT_EQ(uploaded.status, 200) << uploaded.body;
  const auto second = receiver.harness->next_of_type("receiveFileResult");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["success"], true) << second->dump();
  EXPECT_EQ(read_file(receiver.save_dir / "again.txt"), content);
  EXPECT_EQ(read_file(stored), precious);
}

// ---------------------------------------------------------------- receiver killed

dto::RegisterDto own_info() {
  dto::RegisterDto info;
  info.alias = "Sender";
  info.version = "2.2";
  info.token = peer_identity().fingerprint;
  info.port = 53317;
  info.protocol = trevalin::model::discovery::ProtocolType::Https;
  return info;
}

TEST(ServerFaults, AReceiverKilledMidUploadEndsTheSendersUploadWithAnError) {
  REQUIRE_PRIVATE_NETWORK();
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    json config = harness_config(false);
    if (https) {
      config["certificate"] = device_identity().cert_pem;
      config["privateKey"] = device_identity().key_pem;
      config["fingerprint"] = device_identity().fingerprint;
    }
    Receiver receiver(config);

    // No time limit on the client: only the dead connection may end the send.
    auto built = client::TvHttpClient::create(
        peer_identity().key_pem, peer_identity().cert_pem, false,
        https ? std::optional(device_identity().fingerprint) : std::nullopt, std::nullopt);
    ASSERT_TRUE(built) << built.error();
    const auto& sender = *built;
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr std::size_t kChunks = 1024;
    transfer::FileMap files{
        {"big", transfer::FileDto{
                    "big", "big.bin", kChunk * kChunks, "application/octet-stream", {}, {}, {}}}};
    auto prepared = util::block_on(sender.prepare_upload(https, "127.0.0.1", receiver.port,
                                                         std::nullopt, own_info(), files, {}));
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(prepared->response);

    // The content comes from the test, chunk by chunk: a part before the
    // receiver dies, the rest after.
    auto [chunk_sender, content] = util::bounded_channel<util::Bytes>(4);
    std::optional<util::ChannelSender<util::Bytes>> chunks(std::move(chunk_sender));
    util::CancellationToken hang_guard;
    auto pending = std::async(std::launch::async, [&, content = std::move(content)]() mutable {
      return util::block_on(sender.upload(
          https, "127.0.0.1", receiver.port, prepared->response->session_id, "big",
          prepared->response->files.at("big"),
          transfer::FileContent::from_stream(std::move(content)), nullptr, hang_guard));
    });
    // On a failed assertion the upload must end before its future is
    // destroyed, which waits for it.
    struct EndUploadOnExit {
      util::CancellationToken& token;
      std::optional<util::ChannelSender<util::Bytes>>& chunks;
      ~EndUploadOnExit() {
        chunks.reset();
        token.cancel();
      }
    } end_upload_on_exit{hang_guard, chunks};
    std::size_t pushed = 0;
    for (; pushed < 64; ++pushed) {
      ASSERT_TRUE(util::block_on(chunks->send(util::Bytes(std::string(kChunk, 'r')))));
    }
    ASSERT_TRUE(receiver.harness->next_of_type("fileUpload").has_value());
    // The bytes reach the disk (under a name of their own until the file
    // is whole).
    ASSERT_TRUE(eventually([&] { return bytes_beside(receiver.save_dir, "big.bin") > 0; }));

    receiver.harness->kill(SIGKILL);
    EXPECT_EQ(receiver.harness->wait_exit(), -1);

    // The sender goes on sending until its writes fail; then it stops
    // taking content.
    for (; pushed < kChunks; ++pushed) {
      if (!util::block_on(chunks->send(util::Bytes(std::string(kChunk, 'r'))))) break;
    }
    chunks.reset();
    // A bound so that a hang fails the test instead of blocking it.
    if (pending.wait_for(120s) != std::future_status::ready) {
      hang_guard.cancel();
      pending.wait();
      FAIL() << "the upload did not end after the receiver died";
    }
    const auto result = pending.get();
    ASSERT_FALSE(result) << "an upload into a dead receiver was reported as a success";
    EXPECT_FALSE(result.error().is_cancelled()) << result.error();
    EXPECT_NE(result.error().kind(), client::ClientError::Kind::StatusCode) << result.error();
  }
}

// ---------------------------------------------------------------- silent peers

// A TCP connection from `from` to `to`:`port`, with an optional TLS client on
// top; reads below TLS see the raw bytes.
class Peer {
 public:
  Peer(const std::string& from, const std::string& to, std::uint16_t port) {
    // TLS writes to a refused connection must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      throw std::runtime_error("bind to " + from + " failed");
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    ::close(fd_);
  }

  // Sends the first flight of a TLS handshake (the ClientHello) and nothing
  // more: the handshake runs on memory buffers, and only its first bytes
  // are put on the wire.
  void start_tls_and_stall() {
    make_ssl();
    BIO* incoming = BIO_new(BIO_s_mem());
    BIO* outgoing = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, incoming, outgoing);
    const int rc = SSL_connect(ssl_);
    if (rc == 1 || SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) {
      throw std::runtime_error("the handshake did not stop for the server's answer");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(outgoing, &data);
    if (length <= 0 ||
        ::send(fd_, data, static_cast<std::size_t>(length), MSG_NOSIGNAL) != length) {
      throw std::runtime_error("the ClientHello did not go out");
    }
  }

  // A whole handshake with the peer's certificate; false when refused.
  bool handshake() {
    make_ssl();
    return SSL_connect(ssl_) == 1;
  }

  // One info request, over TLS after handshake(); true when it was answered
  // with 200.
  bool info_answered() {
    const std::string request = "GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string received;
    char buffer[4096];
    if (ssl_ != nullptr) {
      if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) return false;
    } else if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
      return false;
    }
    while (received.find("\r\n\r\n") == std::string::npos) {
      const long n = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer)
                                     : ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received.starts_with("HTTP/1.1 200 OK");
  }

  // Blocks until the server closes the connection (whatever it sent first).
  void wait_closed() {
    char buffer[4096];
    while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
    }
  }

 private:
  void make_ssl() {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    const auto& identity = peer_identity();
    BIO* cert_bio = BIO_new_mem_buf(identity.cert_pem.data(), -1);
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(identity.key_pem.data(), -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

// Short limits for a silent start; waiting between requests keeps its long
// default, so that answered connections stay open while the test counts.
server::ServerOptions silent_start_limits() {
  server::ServerOptions options;
  options.timeouts.handshake = 500ms;
  options.timeouts.header = 500ms;
  return options;
}

// Opens `count` connections from `from` that each get an answer and stay
// open; a refused one (closed without an answer, as a slot still held by a
// closing connection may cause) is tried again.
std::vector<std::unique_ptr<Peer>> answered_peers(std::size_t count, const std::string& from,
                                                  const std::string& to, std::uint16_t port,
                                                  bool tls) {
  std::vector<std::unique_ptr<Peer>> peers;
  while (peers.size() < count) {
    std::unique_ptr<Peer> admitted;
    const bool ok = eventually([&] {
      auto peer = std::make_unique<Peer>(from, to, port);
      if (tls && !peer->handshake()) return false;
      if (!peer->info_answered()) return false;
      admitted = std::move(peer);
      return true;
    });
    if (!ok) break;
    peers.push_back(std::move(admitted));
  }
  return peers;
}

// A connection from `from` that gets no answer to its request (over TLS:
// not even through the handshake).
bool refused(const std::string& from, const std::string& to, std::uint16_t port, bool tls) {
  Peer peer(from, to, port);
  if (tls && !peer.handshake()) return true;
  return !peer.info_answered();
}

TEST(ServerFaults, SilentPeersGiveEverySlotBackAfterTheTimeOuts) {
  REQUIRE_PRIVATE_NETWORK();
  enum class Silence { Plain, TlsNeverStarted, TlsAfterClientHello, TlsAfterHandshake };
  const struct {
    const char* label;
    Silence silence;
  } cases[] = {
      {"plain connection, no byte sent", Silence::Plain},
      {"TLS, handshake never started", Silence::TlsNeverStarted},
      {"TLS, stalled after the ClientHello", Silence::TlsAfterClientHello},
      {"TLS, no request after the handshake", Silence::TlsAfterHandshake},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const bool tls = c.silence != Silence::Plain;
    ServerSetup setup;
    setup.options = silent_start_limits();
    if (tls) setup.tls = server::TlsConfig{device_identity().cert_pem, device_identity().key_pem};
    TestServer server(setup);
    ASSERT_TRUE(server.started()) << server.start_error();

    // Every slot taken by a peer that never gets to a request.
    std::vector<std::unique_ptr<Peer>> silent;
    for (int i = 0; i < 64; ++i) {
      auto peer = std::make_unique<Peer>(i % 2 == 0 ? "127.0.0.1" : "127.0.0.2", "127.0.0.1",
                                         server.port());
      if (c.silence == Silence::TlsAfterClientHello) peer->start_tls_and_stall();
      if (c.silence == Silence::TlsAfterHandshake) ASSERT_TRUE(peer->handshake()) << i;
      silent.push_back(std::move(peer));
    }
    // The server closes each of them by itself.
    for (auto& peer : silent) peer->wait_closed();
    silent.clear();

    // All 64 slots are free again: 64 new peers are served together, and
    // the limit still holds beyond them: a 65th takes the place of the one
    // that has been idle longest.
    const auto served = answered_peers(64, "127.0.0.1", "127.0.0.1", server.port(), tls);
    EXPECT_EQ(served.size(), 64u);
    EXPECT_FALSE(refused("127.0.0.2", "127.0.0.1", server.port(), tls));
    if (!served.empty()) served.front()->wait_closed();
  }
}

TEST(ServerFaults, SilentPeersOfOneAddressGiveTheirSlotsBack) {
  REQUIRE_PRIVATE_NETWORK();
  // An address of this namespace that is not loopback, so the limit per
  // address applies to it.
  constexpr const char* kAddress = "192.0.2.1";
  zelvo_test::run_command(std::string("ip addr add ") + kAddress + "/32 dev lo");
  ServerSetup setup;
  setup.options = silent_start_limits();
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();

  std::vector<std::unique_ptr<Peer>> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(std::make_unique<Peer>(kAddress, kAddress, server.port()));
  }
  // The server closes each of them by itself.
  for (auto& peer : silent) peer->wait_closed();
  silent.clear();

  const auto served = answered_peers(8, kAddress, kAddress, server.port(), false);
  EXPECT_EQ(served.size(), 8u);
  EXPECT_TRUE(refused(kAddress, kAddress, server.port(), false));
  // Loopback is not counted with it.
  const auto local = answered_peers(1, "127.0.0.1", kAddress, server.port(), false);
  EXPECT_EQ(local.size(), 1u);
}

}  // namespace

// The peer client against this project's own server on loopback, over plain
// HTTP and mutual TLS. The process runs in a network namespace of its own:
// the server listens on every interface, and here there is only loopback.

#include "peer_client_support.hpp"
#include <zelvo_test/private_network.hpp>
#include "server_test_support.hpp"

#include <trevalin/http/client/mod.hpp>
#include <trevalin/util/oneshot.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

ZELVO_TEST_IN_PRIVATE_NETWORK();

namespace {

namespace client = trevalin::http::client;
namespace dto = trevalin::http::dto;
namespace dto_v2 = trevalin::http::dto_v2;
namespace transfer = trevalin::model::transfer;
namespace server = trevalin::http::server;
namespace fs = std::filesystem;
using client::ClientError;
using client::TvHttpClient;
using trevalin::util::block_on;
using trevalin::util::CancellationToken;

// The receiver's identity is the server's; the sender presents its own.
const server_test::Identity& receiver() {
  return server_test::device_identity();
}
const server_test::Identity& sender() {
  return server_test::peer_identity();
}

// std::tolower is undefined for negative values other than EOF, and a plain char may be negative,
// so each byte goes through unsigned char first.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Leaving setup.tls unset makes the server speak plain HTTP. The fingerprint is set in both modes
// because the register reply carries it over HTTP as well, where no certificate could supply it.
server_test::ServerSetup setup_for(bool https) {
  server_test::ServerSetup setup;
  setup.fingerprint = receiver().fingerprint;
  if (https) setup.tls = server::TlsConfig{receiver().cert_pem, receiver().key_pem};
  return setup;
}

// The client holds the sender's certificate and key for plain HTTP too, so one helper serves both
// transports. Without a pin no particular server fingerprint is demanded; with one, a TLS server
// showing another certificate is refused.
TvHttpClient make_client(std::optional<std::string> pin = std::nullopt, bool v3 = false) {
  auto built =
      TvHttpClient::create(sender().key_pem, sender().cert_pem, v3, std::move(pin), std::nullopt);
  EXPECT_TRUE(built);
  return std::move(*built);
}

// The fingerprint must belong to the certificate that make_client presents, since the tests over
// mutual TLS compare the server's register event with it.
dto_v2::RegisterDtoV2 own_register() {
  dto_v2::RegisterDtoV2 record;
  record.alias = "Sender";
  record.version = "2.1";
  record.fingerprint = sender().fingerprint;
  record.port = 53317;
  record.protocol = trevalin::model::discovery::ProtocolType::Https;
  return record;
}

// The same sender as own_register, in the form prepare_upload takes; here the fingerprint travels
// in the token field.
dto::RegisterDto own_info() {
  dto::RegisterDto info;
  info.alias = "Sender";
  info.version = "2.1";
  info.token = sender().fingerprint;
  info.port = 53317;
  info.protocol = trevalin::model::discovery::ProtocolType::Https;
  return info;
}

// Binary mode keeps the bytes untranslated, which the byte-for-byte comparison relies on. A file
// that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- what the server already serves: register, and no version 3 routes ------

TEST(PeerClientAgainstServer, RegisterOverPlainHttpAndPinnedMutualTls) {
  REQUIRE_PRIVATE_NETWORK();
  for (bool https : {false, true}) {
    server_test::TestServer server(setup_for(https));
    ASSERT_TRUE(server.started()) << server.start_error();
    // Three pins are tried: none, the fingerprint as the identity gives it, and its lower-case
    // form, so that matching may not depend on the case of the letters.
    for (const std::optional<std::string>& pin :
         {std::optional<std::string>(), std::optional(receiver().fingerprint),
          std::optional(lower(receiver().fingerprint))}) {
      // A pin is compared with a certificate, and plain HTTP has none, so HTTP runs just the round
      // without a pin.
      if (!https && pin) continue;
      auto registered = block_on(
          make_client(pin).as_v2()->register_(https, "127.0.0.1", server.port(), own_register()));
      ASSERT_TRUE(registered) << registered.error();
      EXPECT_EQ(registered->response.alias, "Test Device");
      EXPECT_EQ(registered->response.fingerprint, receiver().fingerprint);
      // The fingerprint and public key next to the response come from the server's certificate, so
      // they are checked over TLS alone. The fingerprint inside the response is the server's own
      // claim.
      if (https) {
        EXPECT_EQ(registered->fingerprint, receiver().fingerprint);
        EXPECT_TRUE(registered->public_key);
      }
      // Over TLS our certificate proves the fingerprint we claim.
      auto event = server.next_event();
      ASSERT_TRUE(event);
      const auto* reg = std::get_if<server::ServerEventV2::Register>(&event->value);
      ASSERT_NE(reg, nullptr);
      EXPECT_EQ(reg->info.fingerprint, sender().fingerprint);
    }
  }
}

// The local ports of this namespace's IPv4 connections in TIME_WAIT whose
// remote port is `remote_port`.
std::vector<std::uint16_t> waiting_local_ports(std::uint16_t remote_port) {
  std::vector<std::uint16_t> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // The first four columns are enough; the rest of the row is ignored.
    fields >> slot >> local >> remote >> state;
    const auto port_of = [](const std::string& address) {
      // Addresses are written as hex IP, colon, hex port. For example, "0100007F:1F90" leaves
      // "1F90" after the colon, which base 16 turns into 8080.
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    // State 06 is TIME_WAIT. Matching on the remote port picks the client's end of a connection:
    // its remote port is the server's, while its local port is the one the client was given.
    if (state == "06" && port_of(remote) == remote_port) ports.push_back(port_of(local));
  }
  return ports;
}

// A scan leaves hundreds of closed connections whose ports wait for a minute
// before they are free; the ports are drawn from the range the default
// server port lies in. Such a port must not keep the server from starting on
// it.
TEST(PeerClientAgainstServer, TheClientsClosedConnectionsDoNotHoldTheirPortsFromTheServer) {
  REQUIRE_PRIVATE_NETWORK();
  server_test::TestServer peer(setup_for(false));
  ASSERT_TRUE(peer.started()) << peer.start_error();
  // Each round builds a new client, so no connection is reused and each registration leaves a
  // closed one of its own.
  for (int i = 0; i < 3; ++i) {
    auto registered = block_on(
        make_client().as_v2()->register_(false, "127.0.0.1", peer.port(), own_register()));
    ASSERT_TRUE(registered) << registered.error();
  }
  // The client closes first, so the waiting ends are its own.
  std::vector<std::uint16_t> ports;
  // The kernel's table may lag behind the finished calls, so it is polled every 10 ms for about
  // two seconds at most, stopping early once three ports show.
  for (int tries = 0; tries < 200 && ports.size() < 3; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ports = waiting_local_ports(peer.port());
  }
  // One waiting port is enough to test the bind; fewer than three is accepted.
  ASSERT_FALSE(ports.empty()) << "no closed connection of the client waits";
  for (const std::uint16_t port : ports) {
    server_test::ServerSetup setup = setup_for(false);
    // The server is asked for exactly the port that is still in TIME_WAIT. The first server keeps
    // running on its own port meanwhile.
    setup.port = port;
    server_test::TestServer server(std::move(setup));
    EXPECT_TRUE(server.started()) << "port " << port << ": " << server.start_error();
  }
}

TEST(PeerClientAgainstServer, PinMismatchIsRefusedBeforeAnyRequest) {
  REQUIRE_PRIVATE_NETWORK();
  server_test::TestServer server(setup_for(true));
  ASSERT_TRUE(server.started()) << server.start_error();
  // The sender's own fingerprint serves as the wrong pin: it is well formed, but belongs to a
  // different certificate than the server's.
  auto registered = block_on(make_client(sender().fingerprint)
                                 .as_v2()
                                 ->register_(true, "127.0.0.1", server.port(), own_register()));
  ASSERT_FALSE(registered);
  // A refused certificate counts as an unreachable peer, since no HTTP status was ever received.
  EXPECT_TRUE(registered.error().is_unreachable());
  EXPECT_NE(
      registered.error().to_string().find("server certificate fingerprint mismatch: expected " +
                                          sender().fingerprint + ", got " + receiver().fingerprint),
      std::string::npos)
      << registered.error();
  // A register request that got through would raise an event, so 300 ms of silence shows that the
  // client stopped at the handshake.
  EXPECT_FALSE(server.next_event(std::chrono::milliseconds(300)));
}

TEST(PeerClientAgainstServer, ScopedHostNameReachesTheServerOnLoopbackIpv6) {
  REQUIRE_PRIVATE_NETWORK();
  for (bool https : {false, true}) {
    server_test::TestServer server(setup_for(https));
    ASSERT_TRUE(server.started()) << server.start_error();
    // Checked first, so that a server without an IPv6 listener fails here and not as a puzzling
    // connection error below.
    ASSERT_TRUE(server.handle().ipv6);
    // The part after the percent sign is the scope, here interface index 1, which is loopback in a
    // Linux network namespace. The client has to handle this suffix both when connecting and, over
    // TLS, with the pin in force.
    auto registered =
        block_on(make_client(https ? std::optional(receiver().fingerprint) : std::nullopt)
                     .as_v2()
                     ->register_(https, "::1%1", server.port(), own_register()));
    ASSERT_TRUE(registered) << registered.error();
    auto event = server.next_event();
    ASSERT_TRUE(event);
    const auto* reg = std::get_if<server::ServerEventV2::Register>(&event->value);
    ASSERT_NE(reg, nullptr);
    // The server reports the plain address, without the scope the client put in the host name.
    EXPECT_EQ(reg->ip.to_string(), "::1");
  }
}

TEST(PeerClientAgainstServer, Version3ExchangesMeetNoRoute) {
  REQUIRE_PRIVATE_NETWORK();
  server_test::TestServer server(setup_for(true));
  ASSERT_TRUE(server.started()) << server.start_error();
  const auto v3 = make_client(receiver().fingerprint, true);
  transfer::FileMap files;
  files["f"] = transfer::FileDto{"f", "a.txt", 1, "text/plain", {}, {}, {}};
  auto prepared =
      block_on(v3.prepare_upload(true, "127.0.0.1", server.port(), "1234", own_info(), files, {}));
  ASSERT_FALSE(prepared);
  // The text is the status, a semicolon and the server's message, with None where there is no
  // message.
  EXPECT_EQ(prepared.error().to_string(), "404;None");
  auto [tx, rx] = trevalin::util::bounded_channel<trevalin::util::Bytes>(1);
  // Dropping the sending end closes the channel, so the body is an empty stream that ends at once.
  // With the sender still alive, the upload would wait for a chunk that never comes.
  tx.reset();
  auto uploaded =
      block_on(v3.upload(true, "127.0.0.1", server.port(), "s", "f", "t",
                         transfer::FileContent::from_stream(std::move(rx)), nullptr, {}));
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().to_string(), "404;None");
  // Unlike the two calls above, cancel is expected to come back as true even though the server has
  // no route for it.
  EXPECT_TRUE(block_on(v3.cancel(true, "127.0.0.1", server.port(), "s")));
}

// ---- the whole send: needs the server's prepare-upload and upload routes ----

// Plays the receiving app: accepts every offer, writes every file into `dir`
// and keeps each file's outcome as the server reports it.
class ReceivingOwner {
 public:
  // The server is held by reference and used from the thread, so it must outlive this object. The
  // tests declare the owner after the server and the directory, and it is therefore destroyed
  // first.
  ReceivingOwner(server_test::TestServer& server, fs::path dir)
      : server_(server), dir_(std::move(dir)), thread_([this] { run(); }) {}
  ~ReceivingOwner() {
    // run() waits at most 50 ms for an event before it looks at the flag again, so an idle thread
    // joins quickly.
    stop_ = true;
    thread_.join();
  }

  // The outcome the server reported for a file, waiting for it.
  std::optional<server::UploadResult> outcome(const std::string& file_id) {
    // The pointer stays valid after the lock is released: a std::map does not move its nodes on
    // insertion, and nothing here erases one.
    trevalin::util::OneshotReceiver<server::UploadResult>* receiver = nullptr;
    // 6000 tries of 10 ms give the upload event about a minute to arrive. After that the result is
    // nullopt, which is distinct from an UploadResult that holds an error.
    for (int i = 0; i < 6000 && receiver == nullptr; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (auto it = outcomes_.find(file_id); it != outcomes_.end()) receiver = &it->second;
      }
      if (!receiver) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!receiver) return std::nullopt;
    // Waiting happens without the lock, because run() needs it to record other files. A oneshot
    // delivers a single value, so ask once per file.
    return block_on(receiver->recv());
  }

 private:
  void run() {
    while (!stop_) {
      auto event = server_.next_event(std::chrono::milliseconds(50));
      if (!event) continue;
      if (auto* offer = std::get_if<server::ServerEventV2::PrepareUpload>(&event->value)) {
        std::set<std::string> ids;
        for (const auto& [id, file] : offer->files) ids.insert(id);
        offer->responder.send(server::PrepareUploadDecisionV2::accept(std::move(ids)));
      } else if (auto* upload = std::get_if<server::ServerEventV2::FileUpload>(&event->value)) {
        // The server gets the sending end, done, and reports through it when the file is finished
        // or has failed; the receiving end is kept for outcome().
        auto [done, outcome] = trevalin::util::oneshot<server::UploadResult>();
        {
          std::lock_guard lock(mutex_);
          // Stored before the server is answered, so the receiver is already in place when the
          // result is reported.
          outcomes_.emplace(upload->file_id, std::move(outcome));
        }
        // The file is named by its id, not by the offered file name, which is why the tests look
        // for it under the id.
        upload->responder.send(server::FileUploadTarget{server::FileUploadTarget::Path{
            (dir_ / upload->file_id).string(), std::nullopt, std::move(done)}});
      }
    }
  }

  server_test::TestServer& server_;
  fs::path dir_;
  std::atomic<bool> stop_{false};
  // Guards outcomes_, which run() fills while a test thread searches it.
  std::mutex mutex_;
  std::map<std::string, trevalin::util::OneshotReceiver<server::UploadResult>> outcomes_;
  // Must stay the last member. Members are initialised in order of declaration, and run() uses the
  // others as soon as the thread starts.
  std::thread thread_;
};

// Skips while the server answers the receive routes with 501 (not built). An
// offer without files reaches the route and is refused before any event.
#define REQUIRE_RECEIVE_ROUTES(server, https)                                                  \
  do {                                                                                         \
    auto offer = block_on(make_client().prepare_upload((https), "127.0.0.1", (server).port(),  \
                                                       std::nullopt, own_info(), {}, {}));     \
    if (!offer && offer.error().status_code() && offer.error().status_code()->status == 501) { \
      GTEST_SKIP() << "the server's receive routes are not built yet";                         \
    }                                                                                          \
  } while (false)

// The size announced here should equal the number of bytes the test then sends.
transfer::FileDto file_record(const std::string& id, std::uint64_t size) {
  return transfer::FileDto{id, id + ".bin", size, "application/octet-stream", {}, {}, {}};
}

TEST(PeerClientAgainstServer, FullSendIsByteIdentical) {
  REQUIRE_PRIVATE_NETWORK();
  for (bool https : {false, true}) {
    server_test::TempDir sent, received;
    server_test::TestServer server(setup_for(https));
    ASSERT_TRUE(server.started()) << server.start_error();
    // GTEST_SKIP returns from the function it stands in, so this check is a macro used directly in
    // the test body, placed before the owner's thread is started.
    REQUIRE_RECEIVE_ROUTES(server, https);
    ReceivingOwner owner(server, received.path());

    // The sizes cover a file without any bytes, a tiny one, and one of 3,145,733 bytes, whose five
    // extra bytes keep it from being a whole number of even-sized blocks.
    std::map<std::string, std::string> contents{
        {"empty", ""}, {"small", "hello"}, {"large", std::string(3 * 1024 * 1024 + 5, '\0')}};
    for (std::size_t i = 0; i < contents["large"].size(); ++i) {
      // Varying bytes replace the zeros, so that content is compared and not just length. Index 1
      // gives 7919 >> 3 = 989, of which the low byte, 221, is stored.
      contents["large"][i] = static_cast<char>((i * 7919) >> 3);
    }
    transfer::FileMap files;
    for (const auto& [id, content] : contents) {
      sent.write(id, content);
      files[id] = file_record(id, content.size());
    }
    const auto c = make_client(https ? std::optional(receiver().fingerprint) : std::nullopt);
    auto prepared = block_on(
        c.prepare_upload(https, "127.0.0.1", server.port(), std::nullopt, own_info(), files, {}));
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(prepared->response);
    // The owner accepts every id, so each file must get a token, the empty one included.
    ASSERT_EQ(prepared->response->files.size(), contents.size());
    for (const auto& [id, token] : prepared->response->files) {
      auto uploaded = block_on(
          c.upload(https, "127.0.0.1", server.port(), prepared->response->session_id, id, token,
                   transfer::FileContent::from_path((sent.path() / id).string()), nullptr, {}));
      ASSERT_TRUE(uploaded) << id << ": " << uploaded.error();
      // Waiting for the server's report ensures it has finished with the file before the file is
      // read back.
      auto outcome = owner.outcome(id);
      ASSERT_TRUE(outcome);
      EXPECT_TRUE(*outcome) << id << ": " << outcome->error();
      // The comparison sits inside EXPECT_TRUE so that a mismatch prints the id and not megabytes
      // of content.
      EXPECT_TRUE(read_file(received.path() / id) == contents[id]) << id;
    }
  }
}

TEST(PeerClientAgainstServer, CancelledUploadLeavesAFailedFileNeverACompleteOne) {
  REQUIRE_PRIVATE_NETWORK();
  for (bool https : {false, true}) {
    server_test::TempDir received;
    server_test::TestServer server(setup_for(https));
    ASSERT_TRUE(server.started()) << server.start_error();
    REQUIRE_RECEIVE_ROUTES(server, https);
    ReceivingOwner owner(server, received.path());
    constexpr std::size_t kChunk = 64 * 1024, kChunks = 4096;  // 256 MiB offered
    transfer::FileMap files{{"big", file_record("big", kChunk * kChunks)}};
    const auto c = make_client(https ? std::optional(receiver().fingerprint) : std::nullopt);
    auto prepared = block_on(
        c.prepare_upload(https, "127.0.0.1", server.port(), std::nullopt, own_info(), files, {}));
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(prepared->response);

    CancellationToken cancel;
    // Atomic because the progress callback need not run on the thread that declared it.
    std::atomic<std::size_t> sent{0};
    // The lambda captures locals by reference; pending.get() below waits for it to finish while
    // they are still alive.
    auto pending = std::async(std::launch::async, [&] {
      return block_on(c.upload(
          https, "127.0.0.1", server.port(), prepared->response->session_id, "big",
          prepared->response->files.at("big"),
          transfer::FileContent::from_stream(peer_client_test::generated_content(kChunks, kChunk)),
          [&](const trevalin::util::Bytes& chunk) {
            // Cancels once 8 chunks, 512 KiB of the 256 MiB, have been counted. Later chunks may
            // call cancel again.
            if ((sent += chunk.size()) >= 8 * kChunk) cancel.cancel();
          },
          cancel));
    });
    auto result = pending.get();
    ASSERT_FALSE(result);
    // The caller's own cancellation must be told apart from a connection failure.
    EXPECT_TRUE(result.error().is_cancelled()) << result.error();
    auto outcome = owner.outcome("big");
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome) << "the receiver took a cut-off upload as complete";
    // Either result is accepted: no file at all, in which case ec is set and the size is ignored,
    // or a partial file shorter than the offer.
    std::error_code ec;
    const auto size = fs::file_size(received.path() / "big", ec);
    if (!ec) {
      EXPECT_LT(size, kChunk * kChunks);
    }
  }
}

TEST(PeerClientAgainstServer, EarlyRefusalOfAnUploadShowsItsStatus) {
  REQUIRE_PRIVATE_NETWORK();
  for (bool https : {false, true}) {
    server_test::TempDir received;
    server_test::TestServer server(setup_for(https));
    ASSERT_TRUE(server.started()) << server.start_error();
    REQUIRE_RECEIVE_ROUTES(server, https);
    ReceivingOwner owner(server, received.path());
    // 64 << 20 is 67,108,864 bytes, the same as the 1024 chunks of 64 KiB streamed below, so the
    // token is the one thing wrong with this upload.
    transfer::FileMap files{{"big", file_record("big", 64ull << 20)}};
    // No pin is given, even for the TLS round; this test is about the status alone.
    const auto c = make_client();
    auto prepared = block_on(
        c.prepare_upload(https, "127.0.0.1", server.port(), std::nullopt, own_info(), files, {}));
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(prepared->response);
    // A wrong token is refused from the header alone, long before 64 MiB are through.
    auto uploaded = block_on(c.upload(
        https, "127.0.0.1", server.port(), prepared->response->session_id, "big", "wrong-token",
        transfer::FileContent::from_stream(peer_client_test::generated_content(1024, 64 * 1024)),
        nullptr, {}));
    ASSERT_FALSE(uploaded);
    // The answer arrives while the client may still be sending. It must surface as the server's
    // status and not as a failed write or a lost connection.
    ASSERT_EQ(uploaded.error().kind(), ClientError::Kind::StatusCode) << uploaded.error();
    EXPECT_EQ(uploaded.error().status_code()->status, 403);
  }
}

}  // namespace

// The server over plain HTTP with real clients on loopback: start and stop,
// the info and register routes, routing and error answers.

#include "server_test_support.hpp"

#include <trevalin/http/dto_v2.hpp>
#include <trevalin/model/limits.hpp>
#include <trevalin/util/log.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <sstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace server_test;
namespace net = boost::asio;
using net::ip::tcp;

constexpr const char* kOwnDescription =
    R"({"alias":"Test Device","version":"2.2","deviceModel":"Test Model","deviceType":"desktop",)"
    R"("fingerprint":"SERVER-FINGERPRINT","download":false})";

std::string register_body(const std::string& fingerprint) {
  return R"({"alias":"Peer","version":"2.1","deviceModel":"Laptop","deviceType":"mobile",)"
         R"("fingerprint":")" +
         fingerprint + R"(","port":53317,"protocol":"https","download":true})";
}

std::vector<std::string> post_json(const std::string& body) {
  return {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body};
}

TEST(ServerHttp, AnswersInfoOnIpv4AndIpv6AlikeAndIgnoresTheQuery) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  EXPECT_NE(server.port(), 0);

  std::vector<std::string> urls{server.url("/api/trevalin/v1/info"),
                                server.url("/api/trevalin/v2/info"),
                                server.url("/api/trevalin/v2/info?pin=1&x=%20")};
  if (server.handle().ipv6) {
    urls.push_back(server.url("/api/trevalin/v1/info", true));
    urls.push_back(server.url("/api/trevalin/v2/info", true));
  } else {
    ADD_FAILURE() << "no IPv6 listener on this host";
  }
  for (const auto& url : urls) {
    const auto result = curl(url);
    EXPECT_EQ(result.status, 200) << url;
    EXPECT_EQ(result.http_version, "1.1") << url;
    EXPECT_EQ(result.content_type, "application/json") << url;
    EXPECT_EQ(result.body, kOwnDescription) << url;
  }
}

TEST(ServerHttp, LeavesOutAnAbsentModelAndType) {
  ServerSetup setup;
  setup.device_model.reset();
  setup.device_type.reset();
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  const auto result = curl(server.url("/api/trevalin/v2/info"));
  EXPECT_EQ(result.body,
            R"({"alias":"Test Device","version":"2.2","fingerprint":"SERVER-FINGERPRINT",)"
            R"("download":false})");
}

TEST(ServerHttp, ReportsADownloadShareInItsDescription) {
  for (auto [web, download] :
       {std::pair{ServerSetup::Web::Download, true}, std::pair{ServerSetup::Web::Upload, false},
        std::pair{ServerSetup::Web::Disabled, false}}) {
    ServerSetup setup;
    setup.web = web;
    TestServer server(setup);
    ASSERT_TRUE(server.started()) << server.start_error();
    const auto result = curl(server.url("/api/trevalin/v2/info"));
    EXPECT_NE(result.body.find(download ? R"("download":true)" : R"("download":false)"),
              std::string::npos)
        << result.body;
  }
}

TEST(ServerHttp, SecondServerOnTheSamePortFailsWithAddressInUse) {
  TestServer first;
  ASSERT_TRUE(first.started()) << first.start_error();
  ServerSetup setup;
  setup.port = first.port();
  TestServer second(setup);
  EXPECT_FALSE(second.started());
  EXPECT_EQ(second.start_error(), std::error_code(EADDRINUSE, std::generic_category()).message());
  // The first one is unaffected.
  EXPECT_EQ(curl(first.url("/api/trevalin/v2/info")).status, 200);
}

TEST(ServerHttp, AnswersUnroutedRequestsWithAnEmpty404) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  struct Case {
    const char* method;
    const char* path;
  };
  const std::vector<Case> cases{
      {"GET", "/api/trevalin/v2/prepare-upload"},
      {"GET", "/api/trevalin/v2/register"},
      {"POST", "/api/trevalin/v2/info"},
      {"GET", "/api/trevalin/v2/info/"},
      {"GET", "/API/trevalin/v2/info"},
      {"GET", "/api/trevalin/v3/info"},
      {"GET", "/index.html"},
      {"PUT", "/api/trevalin/v2/info"},
      {"DELETE", "/api/trevalin/v2/register"},
      {"OPTIONS", "/"},
      {"GET", "/api/trevalin/v2/info%2F"},
  };
  for (const auto& c : cases) {
    const auto result = curl(server.url(c.path), {"-X", c.method});
    EXPECT_EQ(result.status, 404) << c.method << " " << c.path;
    EXPECT_EQ(result.body, "") << c.method << " " << c.path;
    EXPECT_EQ(result.content_type, "") << c.method << " " << c.path;
  }
  // HEAD / is not routed although GET / is.
  const auto head = curl(server.url("/"), {"-I"});
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.content_type, "");
  EXPECT_NE(curl(server.url("/")).status, 404);
}

TEST(ServerHttp, WithoutTheVersion2ApiItsRoutesAnswer404WithABody) {
  ServerSetup setup;
  setup.with_v2 = false;
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  for (const auto& [path, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"/api/trevalin/v1/info", {}},
           {"/api/trevalin/v2/info", {}},
           {"/api/trevalin/v2/register", post_json(register_body("X"))}}) {
    const auto result = curl(server.url(path), extra);
    EXPECT_EQ(result.status, 404) << path;
    EXPECT_EQ(result.body, R"({"message":"Status code: 404 Not Found"})") << path;
    EXPECT_EQ(result.content_type, "application/json") << path;
  }
  // A path without a route is still the empty 404.
  const auto unrouted = curl(server.url("/nothing"));
  EXPECT_EQ(unrouted.status, 404);
  EXPECT_EQ(unrouted.body, "");
}

TEST(ServerHttp, RefusesBadJsonBodies) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  const std::string url = server.url("/api/trevalin/v2/register");
  for (
      const std::string& body :
      {std::string("not json"), std::string(""), std::string(R"({"alias":"Peer"})"),
       register_body("A") + "x", std::string(R"(["a"])"),
       std::string(
           R"({"alias":"P","alias":"Q","version":"2","fingerprint":"F","port":1,"protocol":"http"})")}) {
    const auto result = curl(url, post_json(body));
    EXPECT_EQ(result.status, 400) << body;
    EXPECT_EQ(result.body, R"({"message":"Invalid JSON body"})") << body;
    EXPECT_EQ(result.content_type, "application/json") << body;
  }
  EXPECT_FALSE(server.events().try_recv().has_value());
}

TEST(ServerHttp, CapsJsonBodies) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  TempDir dir;
  // Valid JSON, but over the cap of a register body.
  const std::string padding(70 * 1024, 'x');
  const std::string big = R"({"pad":")" + padding + R"(",)" + register_body("A").substr(1);
  const std::string file = dir.write("big.json", big);
  const std::string url = server.url("/api/trevalin/v2/register");
  for (const auto& extra :
       {std::vector<std::string>{"-X", "POST", "--data-binary", "@" + file},
        std::vector<std::string>{"-X", "POST", "-H", "Transfer-Encoding: chunked", "--data-binary",
                                 "@" + file}}) {
    const auto result = curl(url, extra);
    EXPECT_EQ(result.status, 413);
    EXPECT_EQ(result.body, R"({"message":"Status code: 413 Payload Too Large"})");
    EXPECT_EQ(result.content_type, "application/json");
  }
  // The same record under the cap is fine.
  EXPECT_EQ(curl(url, post_json(register_body("A"))).status, 200);
}

TEST(ServerHttp, RegisterOverPlainHttpRaisesTheClaim) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  const auto result =
      curl(server.url("/api/trevalin/v2/register"), post_json(register_body("CLAIMED-FP")));
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, kOwnDescription);

  auto event = server.next_event();
  ASSERT_TRUE(event.has_value());
  const auto* reg = std::get_if<trevalin::http::server::ServerEventV2::Register>(&event->value);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->info.fingerprint, "CLAIMED-FP");
  EXPECT_EQ(reg->info.alias, "Peer");
  EXPECT_EQ(reg->info.port, 53317);
  EXPECT_TRUE(reg->info.download);
  EXPECT_EQ(reg->ip.to_string(), "127.0.0.1");
}

// What the engine logs while a test runs (the log has no sink otherwise).
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard lock(mutex());
    lines().clear();
    trevalin::log::set_sink(&LogCapture::record);
  }
  ~LogCapture() { trevalin::log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> taken() const {
    std::lock_guard lock(mutex());
    return lines();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void record(trevalin::log::Level, std::string_view message) {
    std::lock_guard lock(mutex());
    lines().emplace_back(message);
  }
};

// Plain HTTP carries a fingerprint as a claim: the register is passed on, but
// nothing the server logs calls the claim proven.
TEST(ServerHttp, RegisterOverPlainHttpIsLoggedAsAnUnprovenClaim) {
  LogCapture log;
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  EXPECT_EQ(
      curl(server.url("/api/trevalin/v2/register"), post_json(register_body("CLAIMED-FP"))).status,
      200);
  ASSERT_TRUE(server.next_event().has_value());
  const auto lines = log.taken();
  const auto about_register = [](const std::string& line) {
    return line.find("127.0.0.1") != std::string::npos &&
           line.find("egister") != std::string::npos;
  };
  std::vector<std::string> said;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(said), about_register);
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(said[0].find("claimed, not proven"), std::string::npos) << said[0];
}

// A register is answered whatever its texts: what goes on is cut to the
// bounds; only a fingerprint too long to name a device is refused.
TEST(ServerHttp, RegisterCutsOverLongTextsAndRefusesAnOverLongFingerprint) {
  namespace limits = trevalin::model::limits;
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  const std::string url = server.url("/api/trevalin/v2/register");

  nlohmann::json loud = nlohmann::json::parse(register_body("LOUD"));
  loud["alias"] = std::string(60'000, 'a');
  loud["deviceModel"] = std::string(1'000, 'm');
  loud["version"] = std::string(1'000, '2');
  auto result = curl(url, post_json(loud.dump()));
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, kOwnDescription);
  auto event = server.next_event();
  ASSERT_TRUE(event.has_value());
  const auto* reg = std::get_if<trevalin::http::server::ServerEventV2::Register>(&event->value);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->info.alias, std::string(limits::kMaxAliasBytes, 'a'));
  EXPECT_EQ(reg->info.device_model, std::string(limits::kMaxDeviceModelBytes, 'm'));
  EXPECT_EQ(reg->info.version, std::string(limits::kMaxVersionBytes, '2'));
  EXPECT_EQ(reg->info.fingerprint, "LOUD");

  result =
      curl(url, post_json(register_body(std::string(limits::kMaxFingerprintBytes + 1, 'F'))));
  EXPECT_EQ(result.status, 400);
  EXPECT_EQ(nlohmann::json::parse(result.body).at("message"),
            "Fingerprint is longer than 256 bytes");
  // Nothing was passed on for it: the next event is the next register's.
  EXPECT_EQ(curl(url, post_json(register_body("AFTER"))).status, 200);
  event = server.next_event();
  ASSERT_TRUE(event.has_value());
  reg = std::get_if<trevalin::http::server::ServerEventV2::Register>(&event->value);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->info.fingerprint, "AFTER");
}

TEST(ServerHttp, RegisterEventsBeyondTheChannelAreDroppedButAnswered) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  std::vector<std::string> args{
      "curl", "-sS",           "--max-time",      "60", "-w", "%{http_code}\n", "-X",
      "POST", "--data-binary", register_body("F")};
  for (int i = 0; i < 33; ++i) {
    args.insert(args.end(), {"-o", "/dev/null", server.url("/api/trevalin/v2/register")});
  }
  const auto run = run_command(args);
  std::string expected;
  for (int i = 0; i < 33; ++i) expected += "200\n";
  EXPECT_EQ(run.out, expected);

  int queued = 0;
  while (server.events().try_recv()) ++queued;
  EXPECT_EQ(queued, 32);
}

TEST(ServerHttp, AnswersExpectContinueWhenTheBodyIsRead) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  // curl waits for the interim answer before it sends the body.
  const auto run = run_command({"curl", "-sS", "-v", "--max-time", "20", "--expect100-timeout",
                                "15", "-H", "Expect: 100-continue", "-X", "POST", "--data-binary",
                                register_body("E"), server.url("/api/trevalin/v2/register")},
                               true);
  EXPECT_NE(run.out.find("< HTTP/1.1 100 Continue"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("< HTTP/1.1 200 OK"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(kOwnDescription), std::string::npos) << run.out;

  // A refusal that needs no body sends no interim answer.
  const auto refused =
      run_command({"curl", "-sS", "-v", "--max-time", "20", "--expect100-timeout", "15", "-H",
                   "Expect: 100-continue", "-X", "POST", "--data-binary", register_body("E"),
                   server.url("/api/trevalin/v2/nothing")},
                  true);
  EXPECT_EQ(refused.out.find("100 Continue"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("< HTTP/1.1 404 Not Found"), std::string::npos) << refused.out;
}

TEST(ServerHttp, KeepsConnectionsAlive) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  const auto run = run_command({"curl", "-sS", "-w", "%{num_connects}\n", "-o", "/dev/null",
                                server.url("/api/trevalin/v2/info"), "-o", "/dev/null",
                                server.url("/api/trevalin/v1/info")});
  EXPECT_EQ(run.out, "1\n0\n");
}

// A blocking client for what curl cannot do: hold a connection half-sent.
struct RawClient {
  net::io_context io;
  tcp::socket socket{io};

  explicit RawClient(const std::string& host, std::uint16_t port, const std::string& from = "") {
    if (!from.empty()) {
      socket.open(tcp::v4());
      socket.bind(tcp::endpoint(net::ip::make_address(from), 0));
    }
    socket.connect(tcp::endpoint(net::ip::make_address(host), port));
  }
  // Bytes until the end of the next answer's head.
  std::string read_head() {
    std::string out;
    char byte = 0;
    while (!out.ends_with("\r\n\r\n")) {
      boost::system::error_code ec;
      const std::size_t n = socket.read_some(net::buffer(&byte, 1), ec);
      if (ec || n == 0) return out;
      out.push_back(byte);
    }
    return out;
  }
  void send(const std::string& bytes) { net::write(socket, net::buffer(bytes)); }
  // Everything until the server closes the connection.
  std::string read_to_end(boost::system::error_code& ec) {
    std::string out;
    char buffer[4096];
    for (;;) {
      const std::size_t n = socket.read_some(net::buffer(buffer), ec);
      if (ec) return out;
      out.append(buffer, n);
    }
  }
};

TEST(ServerHttp, StopClosesOpenRequestsAndKeepsEarlierEvents) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  ASSERT_EQ(
      curl(server.url("/api/trevalin/v2/register"), post_json(register_body("BEFORE"))).status,
      200);

  // A request whose body never comes.
  RawClient client("127.0.0.1", server.port());
  client.send(
      "POST /api/trevalin/v2/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 500\r\n\r\n{\"al");
  // The request is being served once the server has accepted it; the idle
  // connection of the register above may still be open too.
  server.stop();
  EXPECT_TRUE(server.handle().is_stopped());

  boost::system::error_code ec;
  const std::string answer = client.read_to_end(ec);
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();

  // New connections are refused.
  EXPECT_NE(curl(server.url("/api/trevalin/v2/info")).exit_code, 0);

  // The event raised before the stop is still there, then the channel ends
  // once the owner lets the handle go.
  auto event = server.next_event();
  ASSERT_TRUE(event.has_value());
  const auto* reg = std::get_if<trevalin::http::server::ServerEventV2::Register>(&event->value);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->info.fingerprint, "BEFORE");
  server.release_handle();
  EXPECT_FALSE(util::block_on(server.events().recv()).has_value());
}

TEST(ServerHttp, DroppingTheShutdownSenderStopsTheServer) {
  auto [shutdown_sender, shutdown_receiver] = util::oneshot<std::monostate>();
  auto started = util::block_on(server::start_with_port(
      trevalin::http::state::ClientInfo{"A", "2.2", "F", std::nullopt, std::nullopt}, 0,
      std::nullopt, server::WebConfig{}, std::nullopt, std::nullopt, std::move(shutdown_receiver)));
  ASSERT_TRUE(started);
  EXPECT_EQ(
      curl("http://127.0.0.1:" + std::to_string(started->port) + "/api/trevalin/v2/info").status,
      404);
  shutdown_sender.reset();
  util::block_on(started->wait_stopped());
  EXPECT_TRUE(started->is_stopped());
  // A second wait returns at once.
  util::block_on(started->wait_stopped());
}

TEST(ServerHttp, AnswersMalformedRequestsWith400AndCloses) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  RawClient client("127.0.0.1", server.port());
  client.send("GET /api/trevalin/v2/info HTTP/1.1\r\nHost x\r\n\r\n");
  boost::system::error_code ec;
  const std::string answer = client.read_to_end(ec);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
}

}  // namespace

namespace {

std::size_t answers_in(const std::string& stream) {
  std::size_t count = 0;
  for (auto at = stream.find("HTTP/1.1 "); at != std::string::npos;
       at = stream.find("HTTP/1.1 ", at + 1)) {
    ++count;
  }
  return count;
}

// A body that is itself a request: a server that misreads the framing answers
// it as a second request.
const std::string kSmuggled = "GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct CodingCase {
  const char* name;
  std::string fields;  // header lines, each ending in CRLF
  std::string version = "1.1";
  unsigned status;
};

}  // namespace

TEST(ServerHttp, RefusesTransferCodingsThatHideTheEndOfTheBody) {
  const std::vector<CodingCase> cases{
      {"gzip", "Transfer-Encoding: gzip\r\n", "1.1", 400},
      {"identity", "Transfer-Encoding: identity\r\n", "1.1", 400},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", "1.1", 400},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", "1.1", 400},
      {"chunked with a parameter", "Transfer-Encoding: chunked;x=1\r\n", "1.1", 400},
      {"empty", "Transfer-Encoding: \r\n", "1.1", 400},
      {"gzip with a length", "Transfer-Encoding: gzip\r\nContent-Length: 46\r\n", "1.1", 400},
      {"on HTTP/1.0", "Transfer-Encoding: chunked\r\n", "1.0", 400},
      {"a coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", "1.1", 501},
      {"a coding before chunked on two lines",
       "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "1.1", 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    ASSERT_TRUE(server.started()) << server.start_error();
    RawClient client("127.0.0.1", server.port());
    client.send("POST /api/trevalin/v2/register HTTP/" + c.version + "\r\nHost: 127.0.0.1\r\n" + c.fields +
                "\r\n" + kSmuggled);
    boost::system::error_code ec;
    const std::string answers = client.read_to_end(ec);
    EXPECT_TRUE(answers.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answers;
    // Only the refusal: the body was never read as a request, and the route
    // never ran.
    EXPECT_EQ(answers_in(answers), 1u) << answers;
    EXPECT_EQ(answers.find("Test Device"), std::string::npos) << answers;
    EXPECT_NE(answers.find("Connection: close"), std::string::npos) << answers;
  }

  // A chunked body, in any letter case, is read as its framing says, and the
  // request after it is served.
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  RawClient client("127.0.0.1", server.port());
  const std::string body = register_body("CHUNKED");
  std::ostringstream size;
  size << std::hex << body.size();
  client.send("POST /api/trevalin/v2/register HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: Chunked\r\n"
              "\r\n" +
              size.str() + "\r\n" + body + "\r\n0\r\n\r\n" +
              "GET /api/trevalin/v2/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  boost::system::error_code ec;
  const std::string answers = client.read_to_end(ec);
  EXPECT_TRUE(answers.starts_with("HTTP/1.1 200 ")) << answers;
  EXPECT_EQ(answers_in(answers), 2u) << answers;
}

namespace {

// A prepare-upload that announces `length` bytes of body and waits for the
// server's go-ahead before it sends any.
std::string announce_body(std::size_t length) {
  return "POST /api/trevalin/v2/prepare-upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
         "application/json\r\nExpect: 100-continue\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

}  // namespace

// Bodies read whole share one budget: a body that does not fit is refused
// with 503 before a byte of it is read, and one address cannot take it all.
TEST(ServerHttp, RefusesJsonBodiesBeyondTheSharedBudget) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kLarge = 15 * kMiB;
  const std::string kRefusal = R"({"message":"Status code: 503 Service Unavailable"})";

  const auto refused = [&](const std::string& from, std::size_t length) {
    RawClient client("127.0.0.1", server.port(), from);
    client.send(announce_body(length));
    boost::system::error_code ec;
    const std::string answer = client.read_to_end(ec);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << from << ": " << answer;
    EXPECT_TRUE(answer.ends_with(kRefusal)) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    // Never asked for the body.
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
  };
  const auto holding = [&](const std::string& from, std::size_t length) {
    auto client = std::make_unique<RawClient>("127.0.0.1", server.port(), from);
    client->send(announce_body(length));
    EXPECT_TRUE(client->read_head().starts_with("HTTP/1.1 100 Continue")) << from;
    client->send("{");
    return client;
  };

  // One address holds a large body; it may not start a second one, though
  // another address may.
  auto first = holding("127.0.0.1", kLarge);
  refused("127.0.0.1", 3 * kMiB);
  { auto other = holding("127.0.0.2", 3 * kMiB); }

  // Three more addresses all but fill the budget; then a body that does not
  // fit is refused.
  std::vector<std::unique_ptr<RawClient>> held;
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    held.push_back(holding(from, kLarge));
  }
  refused("127.0.0.6", 5 * kMiB);

  // A body that ends gives its memory back.
  first.reset();
  bool admitted = false;
  for (int i = 0; i < 200 && !admitted; ++i) {
    RawClient client("127.0.0.1", server.port(), "127.0.0.6");
    client.send(announce_body(5 * kMiB));
    admitted = client.read_head().starts_with("HTTP/1.1 100 Continue");
    if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(admitted);
}

// A body that does not fit takes the memory of the bodies that stopped
// arriving some seconds ago, the one silent longest first (their connections
// are closed), instead of being refused until their time-out; bodies that
// are still arriving, or too young to count as stalled, keep theirs.
TEST(ServerHttp, ABodyThatDoesNotFitTakesTheMemoryOfTheBodySilentLongest) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kLarge = 15 * kMiB;
  constexpr std::size_t kOffer = 6 * kMiB;

  // Four addresses fill 60 of the 64 MiB with bodies of which one byte came.
  std::vector<std::unique_ptr<RawClient>> held;
  for (const char* from : {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"}) {
    held.push_back(std::make_unique<RawClient>("127.0.0.1", server.port(), from));
    held.back()->send(announce_body(kLarge));
    ASSERT_TRUE(held.back()->read_head().starts_with("HTTP/1.1 100 Continue")) << from;
    held.back()->send("{");
  }
  const auto offer_from = [&](const char* from) {
    auto client = std::make_unique<RawClient>("127.0.0.1", server.port(), from);
    client->send(announce_body(kOffer));
    std::string head = client->read_head();
    return std::make_pair(std::move(client), std::move(head));
  };
  // Just now they all sent a byte: the offer is refused.
  {
    auto [client, head] = offer_from("127.0.0.20");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 503 ")) << head;
  }

  // The server dates each body by when it read its last bytes, which under
  // load can come in another order than they were sent: the third and the
  // fourth send one more byte a second later, so that the second is clearly
  // the one silent longest.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  held[2]->send(" ");
  held[3]->send(" ");

  // The first keeps sending; the others fall silent for longer than a body
  // may before its memory can be taken back.
  const auto silent_until = std::chrono::steady_clock::now() +
                            server::body_budget::BodyBudget::kDefaultStalledAfter +
                            std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < silent_until) {
    held[0]->send(" ");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // The offer now takes the memory of the second (silent longest), which is
  // closed; the others go on.
  auto [client, head] = offer_from("127.0.0.20");
  ASSERT_TRUE(head.starts_with("HTTP/1.1 100 Continue")) << head;
  boost::system::error_code ec;
  EXPECT_EQ(held[1]->read_to_end(ec), "");
  for (const std::size_t still : {0u, 2u, 3u}) {
    held[still]->socket.non_blocking(true);
    char byte = 0;
    held[still]->socket.read_some(net::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, net::error::would_block) << still << ": " << ec.message();
  }

  // The offer is read whole and reaches the owner.
  const std::string offer =
      R"({"info":{"alias":"Peer","version":"2.1","deviceModel":"Laptop","deviceType":"mobile",)"
      R"("fingerprint":"PEER","port":53317,"protocol":"http","download":false},)"
      R"("files":{"t":{"id":"t","fileName":"note.txt","size":1,"fileType":"text/plain",)"
      R"("preview":")";
  client->send(offer + std::string(kOffer - offer.size() - 4, 'n') + R"("}}})");
  auto event = server.next_event();
  ASSERT_TRUE(event.has_value());
  auto* prepare = std::get_if<server::ServerEventV2::PrepareUpload>(&event->value);
  ASSERT_NE(prepare, nullptr);
  prepare->responder.send(server::PrepareUploadDecisionV2::reject());
  EXPECT_TRUE(client->read_head().starts_with("HTTP/1.1 403 "));
}

// The version 3 routes: the nonce exchange over a real server and called
// directly (to look into the nonce caches), and the version 3 register.

#include "web_test_support.hpp"

#include <trevalin/http/server/v3/v3.hpp>
#include <trevalin/util/base64.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace web_test;
namespace v3 = trevalin::http::server::v3;
namespace base64 = trevalin::util::base64;

// The bytes follow a fixed pattern, so the same length always gives the same nonce and a test can
// compute the expected value again. The cast wraps at 256: position 37 gives 260 and is stored as
// 4. Different lengths give different nonces.
std::string nonce_of_length(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return base64::encode(bytes);
}

// The nonce is inserted without escaping. That suits base64 text and the malformed variants below,
// but a quote or backslash would change the JSON itself.
std::string nonce_body(const std::string& nonce) {
  return R"({"nonce":")" + nonce + R"("})";
}

std::vector<std::string> post(const std::string& body) {
  return {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body};
}

TEST(ServerV3, ExchangesNoncesOfSixteenToOneHundredTwentyEightBytes) {
  WebServer server(WebSetup{});
  ASSERT_TRUE(server.started()) << server.start_error();
  const std::string url = server.url("/api/trevalin/v3/nonce");

  std::set<std::string> answers;
  // 16 and 128 are the two ends of the accepted range and have to be accepted themselves. The
  // tests with 15 and 129 bytes cover the other side of each end.
  for (std::size_t length : {16u, 17u, 64u, 128u}) {
    const auto result = curl(url, post(nonce_body(nonce_of_length(length))));
    EXPECT_EQ(result.status, 200) << length;
    EXPECT_EQ(result.content_type, "application/json");
    const auto answer = nlohmann::json::parse(result.body);
    ASSERT_EQ(answer.size(), 1u);
    const std::string nonce = answer.at("nonce").get<std::string>();
    // 32 bytes are 256 bits, and at 6 bits to a character that takes 43 characters when no padding
    // is added.
    EXPECT_EQ(nonce.size(), 43u);
    const auto decoded = base64::decode(nonce);
    ASSERT_TRUE(decoded) << nonce;
    EXPECT_EQ(decoded->size(), 32u);
    answers.insert(nonce);
  }
  // The set drops duplicates, so four entries mean that each call was answered with a new nonce.
  EXPECT_EQ(answers.size(), 4u);
}

TEST(ServerV3, RefusesNoncesOfTheWrongLengthOrAlphabet) {
  WebServer server(WebSetup{});
  ASSERT_TRUE(server.started()) << server.start_error();
  const std::string url = server.url("/api/trevalin/v3/nonce");
  // 16 bytes are the shortest valid nonce, so the variants built from it fail for their characters
  // and not for their length.
  const std::string sixteen = nonce_of_length(16);  // 22 characters
  struct Case {
    std::string body;
    const char* message;
  };
  // The message separates the reasons: text that decodes to the wrong number of bytes, text that
  // is not in the accepted encoding, and a body that is not the expected JSON. Plus, slash and
  // padding belong to standard base64 and are refused. 22 characters carry 132 bits for 128 bits
  // of data, so the last four bits must be zero; a final B sets the lowest of them.
  const std::vector<Case> cases{
      {nonce_body(nonce_of_length(15)), "Invalid nonce"},
      {nonce_body(nonce_of_length(129)), "Invalid nonce"},
      {nonce_body(""), "Invalid nonce"},
      {nonce_body("+" + sixteen.substr(1)), "Invalid nonce format"},
      {nonce_body("/" + sixteen.substr(1)), "Invalid nonce format"},
      {nonce_body(sixteen + "=="), "Invalid nonce format"},
      {nonce_body(sixteen.substr(0, 21) + "B"), "Invalid nonce format"},  // trailing bits
      {"not json", "Invalid JSON body"},
      {R"({"nonce":16})", "Invalid JSON body"},
      {R"({})", "Invalid JSON body"},
  };
  for (const auto& c : cases) {
    const auto result = curl(url, post(c.body));
    EXPECT_EQ(result.status, 400) << c.body;
    // The whole body is compared, so an added member or other wording would fail as well.
    EXPECT_EQ(result.body, std::string(R"({"message":")") + c.message + "\"}") << c.body;
  }
}

TEST(ServerV3, RegisterAnswersOurDescriptionWithoutAnEvent) {
  const std::string body =
      R"({"alias":"Peer","version":"3.0","deviceType":"MOBILE","token":"abc","port":1,)"
      R"("protocol":"HTTPS","hasWebInterface":true})";
  struct Case {
    WebSetup::Mode mode;
    const char* expected;
  };
  // The member hasWebInterface appears only while a download share is active. In the other modes
  // it is left out and not sent as false, and an upload share makes no difference to the answer.
  const std::vector<Case> cases{
      {WebSetup::Mode::Download,
       R"({"alias":"Web Device","version":"2.2","deviceModel":"Test Model","deviceType":"DESKTOP",)"
       R"("token":"SERVER-FINGERPRINT","hasWebInterface":true})"},
      {WebSetup::Mode::Upload,
       R"({"alias":"Web Device","version":"2.2","deviceModel":"Test Model","deviceType":"DESKTOP",)"
       R"("token":"SERVER-FINGERPRINT"})"},
      {WebSetup::Mode::Disabled,
       R"({"alias":"Web Device","version":"2.2","deviceModel":"Test Model","deviceType":"DESKTOP",)"
       R"("token":"SERVER-FINGERPRINT"})"},
  };
  for (const auto& c : cases) {
    WebSetup setup;
    setup.mode = c.mode;
    // Each mode gets a server of its own, so no event or state from one round can reach the next.
    WebServer server(std::move(setup));
    ASSERT_TRUE(server.started()) << server.start_error();
    const auto result = curl(server.url("/api/trevalin/v3/register"), post(body));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.content_type, "application/json");
    EXPECT_EQ(result.body, c.expected);
    // A valid register is answered but raises no event for the application, which is why the queue
    // is watched and not just the answer.
    EXPECT_TRUE(stays_empty(server.server_events()));

    const auto broken = curl(server.url("/api/trevalin/v3/register"), post("{"));
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(broken.body, R"({"message":"Invalid JSON body"})");
  }
}

// ---------------------------------------------------------------- the caches

struct DirectCall {
  // A state without a server around it. The route is called on it directly, so the tests can look
  // into both nonce caches, which no HTTP answer reveals.
  server::AppState state = server::AppState::create(
      std::make_shared<server::Guarded<server::ClientInfo>>(
          server::ClientInfo{"Me", "2.2", "FP", std::nullopt, std::nullopt}),
      std::nullopt, std::nullopt, server::WebConfig{});

  // The request refers to the body by pointer, and both live on this stack frame. That holds
  // because block_on returns only when the exchange is finished.
  v3::RouteResult exchange(const server::RequestClientInfo& client, const std::string& nonce) {
    MemoryBody body(nonce_body(nonce));
    server::Request request(&body);
    request.method = "POST";
    request.path = "/api/trevalin/v3/nonce";
    return util::block_on(v3::nonce_exchange(state, client, request));
  }
};

// A client without a certificate, which the caches know by the text of its address.
server::RequestClientInfo plain_client(const std::string& ip) {
  server::RequestClientInfo client;
  client.peer = server::PeerIp(boost::asio::ip::make_address(ip));
  return client;
}

// Call this only after the result was asserted to be a success: neither the result nor the body
// pointer is checked here.
std::vector<std::uint8_t> sent_nonce(const v3::RouteResult& result) {
  const auto* full = result->body.as_full();
  const auto answer = nlohmann::json::parse(full->bytes);
  return *base64::decode(answer.at("nonce").get<std::string>());
}

TEST(ServerV3Caches, KeepTheLastNoncesOfEachClient) {
  DirectCall call;
  const auto client = plain_client("192.0.2.7");
  const std::string first = nonce_of_length(16);
  const std::string second = nonce_of_length(40);

  const auto one = call.exchange(client, first);
  ASSERT_TRUE(one);
  EXPECT_EQ(call.state.received_nonces->lock()->size(), 1u);
  // The received cache holds the decoded bytes of the client's nonce, not its base64 text, under
  // the client's address.
  EXPECT_EQ(*call.state.received_nonces->lock()->peek("192.0.2.7"), *base64::decode(first));
  // The sent cache must hold exactly what the client was told, since both sides need the same pair
  // of nonces later on.
  EXPECT_EQ(*call.state.sent_nonces->lock()->peek("192.0.2.7"), sent_nonce(one));

  const auto two = call.exchange(client, second);
  ASSERT_TRUE(two);
  // Still one entry: a second exchange replaces the nonce of that client and does not add another.
  EXPECT_EQ(call.state.received_nonces->lock()->size(), 1u);
  EXPECT_EQ(*call.state.received_nonces->lock()->peek("192.0.2.7"), *base64::decode(second));
  EXPECT_EQ(*call.state.sent_nonces->lock()->peek("192.0.2.7"), sent_nonce(two));
  EXPECT_NE(sent_nonce(one), sent_nonce(two));

  // A refused nonce changes neither cache.
  const auto refused = call.exchange(client, nonce_of_length(15));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().body_message(), "Invalid nonce");
  // The nonce of the last successful exchange is still there, so a malformed request cannot push
  // out a valid one.
  EXPECT_EQ(*call.state.received_nonces->lock()->peek("192.0.2.7"), *base64::decode(second));
}

TEST(ServerV3Caches, ForgetTheLeastRecentlyUsedClientAfterTwoHundred) {
  DirectCall call;
  for (int i = 0; i < 201; ++i) {
    const std::string ip = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    ASSERT_TRUE(call.exchange(plain_client(ip), nonce_of_length(16)));
  }
  for (auto* cache : {call.state.received_nonces.get(), call.state.sent_nonces.get()}) {
    auto locked = cache->lock();
    EXPECT_EQ(locked->size(), 200u);
    // With 201 clients and 200 places exactly one has to go, and it is the first. The second one
    // still being there shows that no more than needed was dropped.
    EXPECT_FALSE(locked->contains("10.0.0.1"));
    EXPECT_TRUE(locked->contains("10.0.1.1"));
    EXPECT_TRUE(locked->contains("10.0.200.1"));
  }
}

TEST(ServerV3Caches, KnowAClientByItsCertificateKeyAcrossAddresses) {
  DirectCall call;
  const auto identity = trevalin::crypto::cert::generate_self_signed();
  ASSERT_TRUE(identity);
  const auto certificate = trevalin::crypto::cert::Certificate::from_pem(identity->certificate_pem);
  ASSERT_TRUE(certificate);
  auto from_a = plain_client("192.0.2.1");
  auto from_b = plain_client("2001:db8::1");
  // Both clients get the same certificate but keep their different addresses, one IPv4 and one
  // IPv6.
  for (auto* client : {&from_a, &from_b}) {
    client->client_cert = certificate->der();
    client->is_tls = true;
  }
  ASSERT_TRUE(call.exchange(from_a, nonce_of_length(16)));
  // The second nonce has another length, so the check at the end can tell which of the two was
  // kept.
  ASSERT_TRUE(call.exchange(from_b, nonce_of_length(32)));
  auto received = call.state.received_nonces->lock();
  // One entry for two addresses: a client with a certificate is known by its key, so changing
  // networks does not make it a new client.
  EXPECT_EQ(received->size(), 1u);
  const std::string key = trevalin::crypto::cert::public_key_from_cert(*certificate);
  EXPECT_NE(key.find("PUBLIC KEY"), std::string::npos);
  ASSERT_TRUE(received->contains(key));
  // The later exchange, made from the IPv6 address, has replaced the nonce that was stored from
  // the IPv4 address.
  EXPECT_EQ(*received->peek(key), *base64::decode(nonce_of_length(32)));
}

}  // namespace

// The server harness as the end-to-end tests drive it: started with a JSON
// configuration, it prints its port and every event as one JSON line.

#include "server_receive_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace receive_test;

// Runs the harness as a separate process and reads back the JSON lines it prints, while curl plays
// the peer. Each test passes base_config, plain or changed, through --config and reads the first
// line to learn how the start went. Port 0 lets the system pick a free port, so a test has to take
// the real one from the started line before it can send a request. The tests cover plain HTTP, a
// port already taken, a key that does not fit its certificate, and TLS with a client certificate.
json base_config() {
  return json{{"port", 0},
              {"alias", "Harness"},
              {"deviceModel", nullptr},
              {"deviceType", "SERVER"},
              {"fingerprint", "HARNESS-FP"},
              {"verifyChecksums", true},
              {"webMode", "disabled"}};
}

TEST(ServerHarness, PrintsItsPortAndEveryEventAsJsonLines) {
  HarnessProcess harness({"--config", base_config().dump(), "--policy", "accept-all"});
  const auto started = harness.next_line();
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ((*started)["type"], "started") << started->dump();
  const int port = (*started)["port"].get<int>();
  ASSERT_GT(port, 0);
  EXPECT_TRUE((*started)["ips"].is_array());

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const auto info = curl(base + "/api/trevalin/v2/info");
  EXPECT_EQ(info.status, 200);
  // The null deviceModel is left out of the answer, and SERVER is written in lower case. The body
  // is compared as text, so the order of the fields counts too.
  EXPECT_EQ(
      info.body,
      R"({"alias":"Harness","version":"2.2","deviceType":"server","fingerprint":"HARNESS-FP",)"
      R"("download":false})");
  const auto info_v6 = curl("http://[::1]:" + std::to_string(port) + "/api/trevalin/v1/info");
  EXPECT_EQ(info_v6.body, info.body);

  const auto registered =
      curl(base + "/api/trevalin/v2/register",
           {"-X", "POST", "--data-binary",
            R"({"alias":"Peer","version":"2.1","deviceType":"tablet","fingerprint":"PEER-FP",)"
            R"("port":53317,"protocol":"http"})"});
  EXPECT_EQ(registered.status, 200);
  const auto event = harness.next_of_type("register");
  ASSERT_TRUE(event.has_value());
  // The event is not a plain copy of the request: tablet comes out as DESKTOP, http as HTTP, the
  // missing deviceModel as null and the missing download as false.
  EXPECT_EQ(event->dump(),
            R"({"type":"register","ip":"127.0.0.1","alias":"Peer","version":"2.1",)"
            R"("deviceModel":null,"deviceType":"DESKTOP","fingerprint":"PEER-FP","port":53317,)"
            R"("protocol":"HTTP","download":false})");

  // Closing its input is what tells the harness to stop; a clean stop ends with exit code 0.
  harness.close_stdin();
  const auto stopped = harness.next_of_type("stopped");
  EXPECT_TRUE(stopped.has_value());
  EXPECT_EQ(harness.wait_exit(), 0);
}

TEST(ServerHarness, ReportsAFailedStartAndAFailedListener) {
  HarnessProcess first({"--config", base_config().dump()});
  const auto started = first.next_line();
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ((*started)["type"], "started");

  json taken = base_config();
  // The first harness stays in scope and keeps listening, so its port is sure to be taken when the
  // second one starts.
  taken["port"] = (*started)["port"];
  HarnessProcess second({"--config", taken.dump()});
  const auto failed = second.next_line();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ((*failed)["type"], "startFailed");
  EXPECT_EQ((*failed)["error"], std::error_code(EADDRINUSE, std::generic_category()).message());
  EXPECT_EQ(second.wait_exit(), 1);

  // A key that does not belong to the certificate: the listener fails at once.
  json mismatched = base_config();
  mismatched["certificate"] = device_identity().cert_pem;
  mismatched["privateKey"] = peer_identity().key_pem;
  HarnessProcess third({"--config", mismatched.dump()});
  ASSERT_EQ((*third.next_line())["type"], "started");
  // The mismatch does not prevent the started line; it arrives afterwards as an event of its own,
  // so a reader of the output cannot take started as proof that the listener works.
  const auto listener = third.next_of_type("listenerFailed");
  ASSERT_TRUE(listener.has_value());
  EXPECT_FALSE((*listener)["error"].get<std::string>().empty());
}

TEST(ServerHarness, ServesMutualTlsWithTheConfiguredIdentity) {
  json config = base_config();
  config["certificate"] = device_identity().cert_pem;
  config["privateKey"] = device_identity().key_pem;
  config["fingerprint"] = device_identity().fingerprint;
  HarnessProcess harness({"--config", config.dump()});
  const auto started = harness.next_line();
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ((*started)["type"], "started");
  TempDir dir;
  const auto cert = dir.write("cert.pem", peer_identity().cert_pem);
  const auto key = dir.write("key.pem", peer_identity().key_pem);
  const auto url = "https://127.0.0.1:" + std::to_string((*started)["port"].get<int>()) +
                   "/api/trevalin/v2/register";
  // The option -k makes curl accept the server's certificate unchecked, while --cert and --key
  // present the peer's. The body names the fingerprint of that same certificate, so claim and
  // certificate agree.
  const auto registered =
      curl(url, {"-k", "--cert", cert, "--key", key, "-X", "POST", "--data-binary",
                 R"({"alias":"Peer","version":"2.1","fingerprint":")" +
                     peer_identity().fingerprint + R"(","port":53317,"protocol":"https"})"});
  EXPECT_EQ(registered.status, 200);
  const auto event = harness.next_of_type("register");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["fingerprint"], peer_identity().fingerprint);
  EXPECT_EQ((*event)["protocol"], "HTTPS");
}

}  // namespace

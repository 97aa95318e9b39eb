#include "capi_test_support.hpp"

using namespace capi_test;

namespace {

struct Peer {
  nlohmann::json identity = take(zelvo_generate_security_context());
  Recorder& recorder = new_recorder();
  std::int64_t handle = -1;
  int port = 0;

  explicit Peer(bool https) {
    nlohmann::json extra = {{"alias", "Peer"}, {"fingerprint", identity["fingerprint"]}};
    if (https) {
      extra["certificate"] = identity["certificate"];
      extra["privateKey"] = identity["privateKey"];
    }
    auto started = take(zelvo_start_server(server_config(extra).dump().c_str(),
                                           &Recorder::callback, &recorder));
    handle = started["handle"];
    port = started["port"];
  }
  ~Peer() { zelvo_stop_server(handle); }
};

TEST(Discovery, UnreadableConfigurationsAndRequests) {
  Recorder& recorder = new_recorder();
  EXPECT_EQ(take(zelvo_start_discovery("{}", &Recorder::callback, &recorder)),
            nlohmann::json({{"error", "Invalid config: missing field `alias` at line 1 column 2"}}));
  EXPECT_EQ(take(zelvo_start_discovery(nullptr, &Recorder::callback, &recorder)),
            nlohmann::json(
                {{"error", "Invalid config: EOF while parsing a value at line 1 column 0"}}));
  // Reading comes before the handle lookup.
  auto lower = take(zelvo_discovery_scan_staged(
      12345, R"({"knownChannels":[],"interfaceIps":[],"port":3333,"protocol":"https"})"));
  EXPECT_EQ(std::string(lower["error"]).rfind("Invalid request: unknown variant `https`", 0), 0u)
      << lower;
  EXPECT_EQ(take(zelvo_discovery_scan_staged(
                12345, R"({"knownChannels":[],"interfaceIps":[],"port":3333,"protocol":"HTTPS"})")),
            nlohmann::json({{"error", "Discovery not running"}}));
  EXPECT_EQ(take_text(zelvo_discovery_devices(-1)), "[]");
  EXPECT_EQ(take(zelvo_discovery_probe(-1, "127.0.0.1", 1, "http")),
            nlohmann::json({{"error", "Discovery not running"}}));
  zelvo_discovery_announce(-1);
  zelvo_discovery_set_answering(-1, false);
  zelvo_discovery_observe_inbound(-1, "{}");
  zelvo_discovery_report_outbound(-1, "F", "127.0.0.1", 1, "http", nullptr);
  zelvo_stop_discovery(-1);
}

TEST(Discovery, ProbeListAndOutboundReportsOverBothProtocols) {
  for (const bool https : {false, true}) {
    Peer peer(https);
    auto me = take(zelvo_generate_security_context());
    Recorder& events = new_recorder();
    auto started = take(zelvo_start_discovery(discovery_config(me, 1).dump().c_str(),
                                              &Recorder::callback, &events));
    ASSERT_TRUE(started.contains("handle")) << started;
    const std::int64_t handle = started["handle"];
    const char* proto = https ? "HTTPS" : "hTtP";

    const std::string probe_text =
        take_text(zelvo_discovery_probe(handle, "127.0.0.1", peer.port + 65536, proto));
    auto probe = nlohmann::json::parse(probe_text);
    ASSERT_TRUE(probe.contains("device")) << probe_text;
    EXPECT_EQ(probe["device"]["fingerprint"], peer.identity["fingerprint"]);
    EXPECT_EQ(probe["device"]["verified"], https);
    // Sorted form: keys in ascending byte order at every level.
    EXPECT_LT(probe_text.find("\"channels\""), probe_text.find("\"confirmed\""));
    EXPECT_LT(probe_text.find("\"inboundAtMillis\""), probe_text.find("\"outbound\""));

    auto discovered = events.wait_for_type("discovered");
    ASSERT_TRUE(discovered);
    EXPECT_EQ((*discovered)["device"]["host"], "127.0.0.1");

    const std::string list_text = take_text(zelvo_discovery_devices(handle));
    auto list = nlohmann::json::parse(list_text);
    ASSERT_EQ(list.size(), 1u) << list_text;
    // List form: declared member order, nulls kept.
    EXPECT_LT(list_text.find("\"alias\""), list_text.find("\"version\""));
    EXPECT_LT(list_text.find("\"confirmed\""), list_text.find("\"channels\""));
    EXPECT_NE(list_text.find("\"deviceModel\":null"), std::string::npos);
    EXPECT_EQ(list[0]["channels"][0]["outbound"], "reachable");
    EXPECT_EQ(list[0]["channels"][0]["protocol"], https ? "HTTPS" : "HTTP");

    zelvo_discovery_report_outbound(handle, std::string(peer.identity["fingerprint"]).c_str(),
                                    "127.0.0.1", peer.port, https ? "https" : "http", "refused");
    auto after = take(zelvo_discovery_devices(handle));
    EXPECT_EQ(after[0]["channels"][0]["outbound"], "failed") << after;

    zelvo_stop_discovery(handle);
    zelvo_stop_discovery(handle);
    EXPECT_EQ(take_text(zelvo_discovery_devices(handle)), "[]");
  }
}

TEST(Discovery, ProbeOfOurOwnServerAndOfNothing) {
  auto me = take(zelvo_generate_security_context());
  Recorder& server_events = new_recorder();
  auto server = take(zelvo_start_server(
      server_config({{"fingerprint", me["fingerprint"]}}).dump().c_str(), &Recorder::callback,
      &server_events));
  const int port = server["port"];
  Recorder& events = new_recorder();
  auto started = take(zelvo_start_discovery(discovery_config(me, port).dump().c_str(),
                                            &Recorder::callback, &events));
  const std::int64_t handle = started["handle"];
  EXPECT_EQ(take(zelvo_discovery_probe(handle, "127.0.0.1", port, "http")),
            nlohmann::json({{"error", "Device did not respond"}}));
  zelvo_stop_server(server["handle"]);
  auto nothing = take(zelvo_discovery_probe(handle, "127.0.0.1", port, "http"));
  EXPECT_TRUE(nothing.contains("error")) << nothing;
  EXPECT_EQ(take_text(zelvo_discovery_devices(handle)), "[]");

  // Without multicast a staged scan with nothing to do ends at once.
  EXPECT_EQ(take(zelvo_discovery_scan_staged(
                handle, R"({"knownChannels":[],"interfaceIps":["::1","x"],"port":1,"protocol":"HTTP","graceMs":0})")),
            nlohmann::json({{"ok", true}}));
  zelvo_stop_discovery(handle);
}

// Events raised before the stop reach the callback after it has returned.
TEST(Discovery, StopReturnsWhileEarlierEventsAreStillBeingDelivered) {
  Peer first(false);
  Peer second(false);
  auto me = take(zelvo_generate_security_context());
  HeldCallback& held = new_held_callback();
  auto started = take(zelvo_start_discovery(discovery_config(me, 1).dump().c_str(),
                                            &HeldCallback::callback, &held));
  ASSERT_TRUE(started.contains("handle")) << started;
  const std::int64_t handle = started["handle"];
  for (const Peer* peer : {&first, &second}) {
    auto probed = take(zelvo_discovery_probe(handle, "127.0.0.1", peer->port, "http"));
    EXPECT_TRUE(probed.contains("device")) << probed;
  }
  ASSERT_TRUE(held.wait_held());
  zelvo_stop_discovery(handle);
  EXPECT_TRUE(held.held());
  held.stop_returned();
  held.open();
  const auto delivered = held.wait_delivered(2);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].event["device"]["port"], first.port);
  EXPECT_EQ(delivered[1].event["device"]["port"], second.port);
  for (const auto& delivery : delivered) {
    EXPECT_EQ(delivery.event["type"], "discovered");
    EXPECT_TRUE(delivery.after_stop);
  }
}

TEST(Discovery, InboundObservationRecordsAndDialsBack) {
  Peer peer(false);
  auto me = take(zelvo_generate_security_context());
  Recorder& events = new_recorder();
  auto started = take(zelvo_start_discovery(discovery_config(me, 1).dump().c_str(),
                                            &Recorder::callback, &events));
  const std::int64_t handle = started["handle"];
  nlohmann::json observed = {{"alias", "Peer"},
                             {"version", "2.1"},
                             {"fingerprint", peer.identity["fingerprint"]},
                             {"host", "127.0.0.1"},
                             {"port", peer.port},
                             {"protocol", "HTTP"},
                             {"download", false}};
  // A lower-case device type makes the record unreadable: ignored.
  auto lower = observed;
  lower["deviceType"] = "desktop";
  zelvo_discovery_observe_inbound(handle, lower.dump().c_str());
  zelvo_discovery_observe_inbound(handle, observed.dump().c_str());
  // The dial-back registers with the peer's server.
  EXPECT_TRUE(peer.recorder.wait_for_type("register"));
  auto discovered = events.wait_for_type("discovered");
  ASSERT_TRUE(discovered);
  EXPECT_EQ((*discovered)["device"]["deviceType"], nullptr);
  zelvo_stop_discovery(handle);
}

}  // namespace

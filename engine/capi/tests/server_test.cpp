/*
 * Starts the engine's server through its C interface, sends it requests with curl over the
 * loopback address and checks the JSON that comes back, both as return values and as events. A
 * test passes a context pointer with its callback; engine threads fill that context, and the test
 * waits on it before it compares. Contexts have to outlive the stop, because events already raised
 * are delivered after it returns. Server handles and cancel tokens are drawn from one counter, so
 * the tests that name exact ids depend on a process in which none was drawn before.
 */
#include "capi_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

using namespace capi_test;

namespace {

// The recorder travels as the callback's context pointer. The dumped text is a temporary that
// lives until the call returns, and no longer.
char* start(const nlohmann::json& config, Recorder& recorder) {
  return zelvo_start_server(config.dump().c_str(), &Recorder::callback, &recorder);
}

TEST(StartServer, UnreadableConfigurationsAreRefusedWithTheReadersText) {
  Recorder& recorder = new_recorder();
  struct Case {
    const char* config;
    std::string error;
  };
  // A null pointer must read the same as an empty text. For `{}` the reader gets as far as the
  // closing brace, column 2, before it misses `port`.
  const std::vector<Case> cases = {
      {nullptr, "Invalid config: EOF while parsing a value at line 1 column 0"},
      {"", "Invalid config: EOF while parsing a value at line 1 column 0"},
      {"{}", "Invalid config: missing field `port` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take(zelvo_start_server(c.config, &Recorder::callback, &recorder)),
              nlohmann::json({{"error", c.error}}));
  }
  // Texts that only start like the expected ones.
  auto lower_type = take(start(server_config({{"deviceType", "desktop"}}), recorder));
  // rfind with start position 0 can match at the very beginning alone, so this tests a prefix and
  // leaves the rest of the reader's message open.
  EXPECT_EQ(std::string(lower_type["error"]).rfind("Invalid config: unknown variant `desktop`", 0),
            0u)
      << lower_type;
  auto bad_file = take(start(
      server_config({{"webMode", "upload"}, {"webFiles", {{"a", {{"id", "a"}}}}}}), recorder));
  EXPECT_EQ(std::string(bad_file["error"]).rfind("Invalid config: missing field `fileName`", 0), 0u)
      << bad_file;
  // The error names `alias` and not `extra`, so an unknown member, even one with nested values, is
  // passed over.
  auto missing_alias = take(zelvo_start_server(
      R"({"port":0,"fingerprint":"F","verifyChecksums":true,"webMode":"x","extra":[1,{"a":2}]})",
      &Recorder::callback, &recorder));
  EXPECT_EQ(std::string(missing_alias["error"]).rfind("Invalid config: missing field `alias`", 0),
            0u);
  // A refused start raises no event; its error is in the return value.
  EXPECT_TRUE(recorder.texts().empty());
}

TEST(StartServer, HandlesFollowTheSharedCounterAndFailedStartsDrawNone) {
  Recorder& recorder = new_recorder();
  // The literal ids 1 to 4 hold if no earlier test in the same process has drawn from the counter.
  EXPECT_EQ(zelvo_create_cancel_token(), 1);
  EXPECT_EQ(zelvo_create_cancel_token(), 2);
  // The raw text is kept because a parsed nlohmann::json sorts its members by name, which would
  // hide the order the engine wrote.
  const std::string text = take_text(start(server_config(), recorder));
  auto started = nlohmann::json::parse(text);
  ASSERT_EQ(started["handle"], 3) << text;
  // Members come in the order handle, ips, port.
  EXPECT_LT(text.find("\"handle\""), text.find("\"ips\""));
  EXPECT_LT(text.find("\"ips\""), text.find("\"port\""));
  const int port = started["port"];
  EXPECT_GT(port, 0);
  for (const auto& ip : started["ips"]) {
    EXPECT_NE(ip, "127.0.0.1");
    EXPECT_NE(ip, "::1");
  }

  // Same port again: address in use, no id drawn.
  auto failed = take(start(server_config({{"port", port}}), recorder));
  ASSERT_TRUE(failed.contains("error")) << failed;
  EXPECT_NE(std::string(failed["error"]).find("in use"), std::string::npos) << failed;

  // The running server has 3, so 4 here shows that the failed start in between used up no number.
  EXPECT_EQ(zelvo_create_cancel_token(), 4);
  // Stopping the same handle twice, or a handle that was never given out, has to be harmless.
  zelvo_stop_server(3);
  zelvo_stop_server(3);
  zelvo_stop_server(999);
  EXPECT_TRUE(recorder.texts().empty());
}

TEST(StartServer, InfoAnswersWithTheConfiguredDescriptionAndLossyText) {
  Recorder& recorder = new_recorder();
  // An alias with an invalid UTF-8 byte is read with U+FFFD in its place.
  std::string config = server_config({{"webMode", "download"}}).dump();
  // The bad byte goes into the finished text, since dump() itself throws on invalid UTF-8. 13 is
  // the length of "Test Receiver".
  config.replace(config.find("Test Receiver"), 13, "Bad \xff Name");
  auto started = take(zelvo_start_server(config.c_str(), &Recorder::callback, &recorder));
  ASSERT_TRUE(started.contains("port")) << started;
  const int port = started["port"];
  auto info = run("curl -s http://127.0.0.1:" + std::to_string(port) + "/api/trevalin/v2/info");
  // EF BF BD is U+FFFD in UTF-8. The body is compared as raw text, which fixes the member order
  // too, and `download` is true because of the web mode.
  EXPECT_EQ(info.output,
            "{\"alias\":\"Bad \xEF\xBF\xBD Name\",\"version\":\"2.2\",\"fingerprint\":\"ABCDEF0123\","
            "\"download\":true}");
  zelvo_stop_server(started["handle"]);
}

TEST(StartServer, CertificateWithoutKeyServesPlainHttp) {
  Recorder& recorder = new_recorder();
  auto identity = take(zelvo_generate_security_context());
  auto started = take(start(server_config({{"certificate", identity["certificate"]}}), recorder));
  ASSERT_TRUE(started.contains("port")) << started;
  auto info = run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                  std::to_string(int(started["port"])) + "/api/trevalin/v1/info");
  EXPECT_EQ(info.output, "200");
  zelvo_stop_server(started["handle"]);
}

TEST(ServerEvents, RegisterEventCarriesThePeerRecordWithNullsWhereAbsent) {
  Recorder& recorder = new_recorder();
  auto started = take(start(server_config(), recorder));
  const int port = started["port"];
  // Leaves out deviceModel, deviceType and download, which the event must then show as null, null
  // and false; "https" comes out in capitals.
  const std::string body =
      R"({"alias":"Peer","version":"2.1","fingerprint":"PEERFP","port":53317,"protocol":"https"})";
  auto answer = run("curl -s -X POST -H 'Content-Type: application/json' --data " +
                    shell_quote(body) + " http://127.0.0.1:" + std::to_string(port) +
                    "/api/trevalin/v2/register");
  EXPECT_EQ(answer.output,
            R"({"alias":"Test Receiver","version":"2.2","fingerprint":"ABCDEF0123","download":false})");
  // Delivery runs on an engine thread, so the event may come later than curl's answer and has to
  // be waited for.
  auto event = recorder.wait_for_type("register");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->dump(),
            R"({"type":"register","ip":"127.0.0.1","alias":"Peer","version":"2.1","deviceModel":null,)"
            R"("deviceType":null,"fingerprint":"PEERFP","port":53317,"protocol":"HTTPS","download":false})");
  zelvo_stop_server(started["handle"]);
}

TEST(ServerEvents, EventsRaisedBeforeTheStopStillArriveAfterIt) {
  Recorder& recorder = new_recorder();
  auto started = take(start(server_config(), recorder));
  const int port = started["port"];
  for (int i = 0; i < 5; ++i) {
    const std::string body = R"({"alias":"P)" + std::to_string(i) +
                             R"(","version":"2.1","fingerprint":"F","port":1,"protocol":"http"})";
    run("curl -s -o /dev/null -X POST --data " + shell_quote(body) + " http://127.0.0.1:" +
        std::to_string(port) + "/api/trevalin/v2/register");
  }
  // Stops without waiting for any event first, so some of the five may still be undelivered at
  // this point.
  zelvo_stop_server(started["handle"]);
  for (int i = 0; i < 5; ++i) {
    const std::string alias = "P" + std::to_string(i);
    // Searches by alias, so this test says nothing about the order of arrival; the next one does.
    EXPECT_TRUE(recorder.wait_for([&](const auto& e) { return e["alias"] == alias; })) << alias;
  }
}

// The stop does not wait for the delivery of events already raised: they
// reach the callback after it has returned, so its context must outlive it.
TEST(ServerEvents, StopReturnsWhileEarlierEventsAreStillBeingDelivered) {
  HeldCallback& held = new_held_callback();
  auto started = take(zelvo_start_server(server_config().dump().c_str(), &HeldCallback::callback,
                                         &held));
  ASSERT_TRUE(started.contains("handle")) << started;
  const int port = started["port"];
  for (int i = 0; i < 3; ++i) {
    const std::string body = R"({"alias":"P)" + std::to_string(i) +
                             R"(","version":"2.1","fingerprint":"F","port":1,"protocol":"http"})";
    // The 200 shows that the server had handled the request, so all three events belong to the
    // time before the stop.
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' -X POST --data " + shell_quote(body) +
                  " http://127.0.0.1:" + std::to_string(port) + "/api/trevalin/v2/register")
                  .output,
              "200");
  }
  ASSERT_TRUE(held.wait_held());
  // open() comes later, so a stop that waited for the held delivery would hang here.
  zelvo_stop_server(started["handle"]);
  EXPECT_TRUE(held.held());
  // Has to come before open(): the deliveries let through afterwards are then the ones marked as
  // after the stop.
  held.stop_returned();
  held.open();
  const auto delivered = held.wait_delivered(3);
  ASSERT_EQ(delivered.size(), 3u);
  // The index is compared with the alias, so the events must arrive in the order they were raised:
  // P0, P1, P2.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(delivered[i].event["alias"], "P" + std::to_string(i));
    EXPECT_TRUE(delivered[i].after_stop) << i;
  }
}

}  // namespace

namespace {

TEST(StartServer, NullCallbackIsRefusedWithoutDrawingAnId) {
  EXPECT_EQ(take(zelvo_start_server(server_config().dump().c_str(), nullptr, nullptr)),
            nlohmann::json({{"error", "No event callback provided"}}));
  EXPECT_EQ(take(zelvo_start_discovery("{}", nullptr, nullptr)),
            nlohmann::json({{"error", "No event callback provided"}}));
  // Still the first number, so neither refused start took one. As above, this needs a process with
  // an untouched counter.
  EXPECT_EQ(zelvo_create_cancel_token(), 1);
}

// A callback that calls a blocking function gets a refusal instead of
// stalling the engine thread it runs on.
struct Reentrant {
  // Guards `answers`; `done` is signalled once they are filled in.
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::string> answers;
  // Read by the callback on an engine thread; the register request that
  // raises the event follows the write only through curl's connection.
  std::atomic<std::int64_t> server{-1};

  static void callback(const char* json, void* ctx) {
    auto* self = static_cast<Reentrant*>(ctx);
    // Other events are ignored, so they can't overwrite the answers.
    if (nlohmann::json::parse(json)["type"] != "register") return;
    // Gathered in a local first and moved over under the lock in one step, so the waiting test
    // sees either none of the answers or all three.
    std::vector<std::string> got;
    got.push_back(take_text(zelvo_discovery_probe(1, "127.0.0.1", 1, "http")));
    got.push_back(take_text(zelvo_hash_file("/etc/hostname", -1, nullptr, nullptr)));
    // `{}` lacks everything a cancel request needs, yet the refusal is the expected answer: the
    // thread is checked before the request is looked at.
    got.push_back(take_text(zelvo_send_cancel("{}")));
    zelvo_stop_server(self->server);  // returns at once
    {
      std::lock_guard lock(self->mutex);
      self->answers = std::move(got);
    }
    self->done.notify_all();
  }
};

TEST(ServerEvents, BlockingCallsFromACallbackAreRefused) {
  // Never deleted, because an engine thread could still hold the pointer when the test is over.
  static auto* reentrant = new Reentrant();
  auto started = take(zelvo_start_server(server_config().dump().c_str(), &Reentrant::callback,
                                         reentrant));
  // Stored before the register request goes out; the callback would otherwise pass -1 to the stop.
  reentrant->server.store(started["handle"].get<std::int64_t>());
  const std::string body =
      R"({"alias":"Peer","version":"2.1","fingerprint":"F","port":1,"protocol":"http"})";
  run("curl -s -o /dev/null -X POST --data " + shell_quote(body) + " http://127.0.0.1:" +
      std::to_string(int(started["port"])) + "/api/trevalin/v2/register");
  std::unique_lock lock(reentrant->mutex);
  // The predicate covers a callback that finishes before the wait begins, when the notification
  // would be missed.
  ASSERT_TRUE(reentrant->done.wait_for(lock, std::chrono::seconds(10),
                                       [] { return !reentrant->answers.empty(); }));
  const std::string refusal = R"({"error":"Blocking engine call made from an engine thread"})";
  for (const auto& answer : reentrant->answers) EXPECT_EQ(answer, refusal);
  // Released before the server is used again, so that a further callback could not get stuck on
  // the mutex.
  lock.unlock();
  // The server is still running: the stop from the callback did nothing.
  auto info = run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                  std::to_string(int(started["port"])) + "/api/trevalin/v2/info");
  // The stop returns nothing, so that it was refused shows only in the server still answering.
  EXPECT_EQ(info.output, "200");
  zelvo_stop_server(started["handle"]);
}

// The real check comes after the body: the process has to end normally while engine threads are
// still running, which shows in its exit status.
TEST(StartServer, ProcessMayExitWithTheServerRunning) {
  auto started = take(zelvo_start_server(server_config().dump().c_str(), &Recorder::callback,
                                         &new_recorder()));
  ASSERT_TRUE(started.contains("handle"));
  // No stop: the runtime and tables are left to the end of the process.
}

}  // namespace

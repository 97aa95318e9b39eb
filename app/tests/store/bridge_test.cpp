// The engine bridge: events routed per engine handle, stops that drop only
// their own handler, and engine texts released exactly once. The real engine
// on loopback (with curl as the peer) for routing; a scripted engine for the
// races a real one cannot be made to hit on demand.
#include "store_test_support.hpp"

#include "bridge/zelvo_bridge.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

using namespace zelvo;
using namespace store_test;

namespace {

// Text that is not a JSON object gives an empty object, so a bad engine reply shows up as missing
// keys in the checks that follow.
QJsonObject object(const QByteArray& text) {
  return QJsonDocument::fromJson(text).object();
}

// Port 0 lets the system choose a free port, and the tests read the chosen one from the start
// result. The alias also goes into the fingerprint, so servers "A" and "B" have different
// identities.
QByteArray serverConfig(const QString& alias) {
  return QJsonDocument(QJsonObject{{"port", 0},
                                   {"alias", alias},
                                   {"fingerprint", "BRIDGE-" + alias},
                                   {"verifyChecksums", true},
                                   {"webMode", "disabled"}})
      .toJson(QJsonDocument::Compact);
}

// Plays a remote device that registers over HTTP. The alias fills both %1 places, so "one" also
// gives the fingerprint "FP-one", and the tests recognise the resulting event by its alias.
void registerWith(int port, const QString& alias) {
  const QString body =
      QStringLiteral(R"({"alias":"%1","version":"2.1","fingerprint":"FP-%1","port":1,)"
                     R"("protocol":"http"})")
          .arg(alias);
  run("curl -s -o /dev/null -X POST -H 'Content-Type: application/json' --data " +
      shellQuote(body.toStdString()) + " http://127.0.0.1:" + std::to_string(port) +
      "/api/trevalin/v2/register");
}

TEST(BridgeRealEngine, StoppingTheOlderServerKeepsTheNewerOnesEvents) {
  EventLog first, second;
  // The handler count covers the whole process, so the tests compare it with its value at the
  // start instead of with zero.
  const std::size_t before = ZelvoBridge::registeredHandlerCount();
  const auto a = object(ZelvoBridge::startServer(serverConfig("A"), first.handler()));
  const auto b = object(ZelvoBridge::startServer(serverConfig("B"), second.handler()));
  ASSERT_TRUE(a.contains("handle") && b.contains("handle"));
  EXPECT_EQ(ZelvoBridge::registeredHandlerCount(), before + 2);

  registerWith(a["port"].toInt(), "one");
  registerWith(b["port"].toInt(), "two");
  EXPECT_TRUE(first.waitFor([](const QJsonObject& e) { return e["alias"] == "one"; }));
  EXPECT_TRUE(second.waitFor([](const QJsonObject& e) { return e["alias"] == "two"; }));

  // The older instance is stopped after the newer one was started, as a
  // superseded restart does: the newer one must keep its handler.
  ZelvoBridge::stopServer(a["handle"].toInteger());
  EXPECT_EQ(ZelvoBridge::registeredHandlerCount(), before + 1);
  registerWith(b["port"].toInt(), "three");
  EXPECT_TRUE(second.waitFor([](const QJsonObject& e) { return e["alias"] == "three"; }));
  // Event "three" was sent to the second server, so finding it in the first log would mean that
  // events are routed to the wrong handle.
  for (const auto& e : first.events()) EXPECT_NE(e["alias"], "three");

  ZelvoBridge::stopServer(b["handle"].toInteger());
  EXPECT_EQ(ZelvoBridge::registeredHandlerCount(), before);
}

TEST(BridgeRealEngine, FailedStartKeepsNoHandlerAndReturnsTheEnginesText) {
  const std::size_t before = ZelvoBridge::registeredHandlerCount();
  EventLog log;
  // The empty object is refused as a configuration, so the start fails without a handle by which a
  // handler could later be removed.
  const auto result = object(ZelvoBridge::startServer("{}", log.handler()));
  EXPECT_TRUE(result["error"].toString().startsWith("Invalid config: "))
      << result["error"].toString().toStdString();
  EXPECT_EQ(ZelvoBridge::registeredHandlerCount(), before);
}

// ---- a scripted engine --------------------------------------------------

struct Script {
  // Guards the containers and values that the fake functions change, since events may be fired
  // from a second thread while the test stops a handle. It is not recursive, so a function holding
  // it must not call handOut or fire.
  std::mutex mutex;
  std::set<char*> outstanding;  // texts handed out and not yet released
  // Counts releases of pointers that are not outstanding, which covers a second release as well as
  // a pointer the script did not hand out.
  int badFrees = 0;
  // Entries stay after a stop, so a test can still fire at a stopped handle, as a late engine
  // thread would.
  std::map<std::int64_t, std::pair<zelvo_event_callback, void*>> callbacks;
  // Servers and discoveries draw from the same counter, so one number does not stand for both.
  std::int64_t nextHandle = 100;
  std::pair<zelvo_event_callback, void*> upload{nullptr, nullptr};
  // Tells three cases apart: "unset" means no call came, an empty optional means null was passed,
  // and other text is what the bridge passed.
  std::optional<std::string> lastAcceptedIds = std::string("unset");
  std::function<void(std::int64_t)> onStop;
};

// The engine functions are plain function pointers and cannot capture state, so they reach the
// current test's script through this pointer, set in SetUp and cleared in TearDown.
Script* script = nullptr;

// Each text is a separate heap copy, even for equal content, so every release can be matched to
// one pointer.
char* handOut(const std::string& text) {
  char* copy = strdup(text.c_str());
  std::lock_guard lock(script->mutex);
  script->outstanding.insert(copy);
  return copy;
}

// A pointer that is not outstanding is counted and left alone, so a double release fails the test
// in TearDown instead of corrupting the heap.
void fakeFree(char* text) noexcept {
  if (text == nullptr) return;
  {
    std::lock_guard lock(script->mutex);
    if (script->outstanding.erase(text) == 0) {
      ++script->badFrees;
      return;
    }
  }
  // The entry is erased before the memory is freed. The other way round, strdup on another thread
  // could get the same address back and its new entry would be erased.
  free(text);
}

char* fakeStart(const char*, zelvo_event_callback callback, void* ctx) noexcept {
  std::lock_guard lock(script->mutex);
  const auto handle = script->nextHandle++;
  script->callbacks[handle] = {callback, ctx};
  // Copied and recorded here instead of through handOut, which would lock the mutex this function
  // already holds.
  char* text = strdup(("{\"handle\":" + std::to_string(handle) + "}").c_str());
  script->outstanding.insert(text);
  return text;
}

char* fakeFailingStart(const char*, zelvo_event_callback, void*) noexcept {
  return handOut(R"({"error":"Address already in use"})");
}

// Runs the hook without the lock, so the hook may call fire, and before returning, so its events
// fall inside the stop.
void fakeStop(std::int64_t handle) noexcept {
  if (script->onStop) script->onStop(handle);
}

// Copies the callback under the lock and calls it after the lock is gone, because a handler may
// run long or lead back into the script. For an unknown handle the lookup adds an empty pair and
// nothing is called.
void fire(std::int64_t handle, const std::string& json) {
  std::pair<zelvo_event_callback, void*> target;
  {
    std::lock_guard lock(script->mutex);
    target = script->callbacks[handle];
  }
  if (target.first) target.first(json.c_str(), target.second);
}

// Sends progress 1, 2 and 3 during the call, then keeps the callback and context so that a test
// can use them after the upload has returned.
char* fakeUpload(const char*, std::int64_t, zelvo_event_callback callback, void* ctx) noexcept {
  for (int i = 1; i <= 3; ++i) {
    callback(("{\"type\":\"uploadProgress\",\"sent\":" + std::to_string(i) + "}").c_str(), ctx);
  }
  {
    std::lock_guard lock(script->mutex);
    script->upload = {callback, ctx};
  }
  return handOut(R"({"ok":true})");
}

void fakeRespondPrepare(std::int64_t, const char*, const char* ids) noexcept {
  std::lock_guard lock(script->mutex);
  script->lastAcceptedIds = ids ? std::optional<std::string>(ids) : std::nullopt;
}

char* fakeProbe(std::int64_t, const char*, std::int32_t, const char*) noexcept {
  return handOut(R"({"error":"Device did not respond"})");
}

class BridgeScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    script = &script_;
    // Starts from the real library's table, so functions not replaced below still reach the real
    // engine.
    functions_ = EngineFunctions::library();
    functions_.free_string = &fakeFree;
    functions_.start_server = &fakeStart;
    functions_.start_discovery = &fakeStart;
    functions_.stop_server = &fakeStop;
    functions_.stop_discovery = &fakeStop;
    functions_.send_upload_file = &fakeUpload;
    functions_.respond_prepare_upload = &fakeRespondPrepare;
    functions_.discovery_probe = &fakeProbe;
    // The bridge is given the table's address, so a test can swap an entry afterwards, as
    // AFailedStartLeavesNoHandler does.
    ZelvoBridge::setEngine(&functions_);
  }
  void TearDown() override {
    // Detaches the bridge first, because the table and the script are destroyed with the fixture.
    ZelvoBridge::setEngine(nullptr);
    EXPECT_TRUE(script_.outstanding.empty()) << "an engine text was never released";
    EXPECT_EQ(script_.badFrees, 0) << "an engine text was released twice";
    script = nullptr;
  }
  Script script_;
  EngineFunctions functions_{};
};

TEST_F(BridgeScripted, EventsAfterTheStopReturnedAreDropped) {
  std::atomic<int> seen{0};
  const auto handle =
      object(ZelvoBridge::startServer("{}", [&](const QByteArray&) { ++seen; }))["handle"]
          .toInteger();
  fire(handle, R"({"type":"register"})");
  EXPECT_EQ(seen, 1);
  // An event the engine drains while it stops still reaches the handler.
  script_.onStop = [&](std::int64_t h) { fire(h, R"({"type":"register"})"); };
  ZelvoBridge::stopServer(handle);
  EXPECT_EQ(seen, 2);
  // The count goes from 1 to 2 with the event sent during the stop and must stay at 2 here,
  // although the script still holds a callback and context for this handle.
  fire(handle, R"({"type":"register"})");
  EXPECT_EQ(seen, 2);
}

TEST_F(BridgeScripted, StopWaitsForAHandlerStillRunningOnAnEngineThread) {
  std::atomic<bool> inHandler{false};
  std::atomic<int> seen{0};
  std::atomic<bool> started{false};
  const auto handle = object(ZelvoBridge::startDiscovery("{}",
                                                         [&](const QByteArray&) {
                                                           inHandler = true;
                                                           started = true;
                                                           // The long sleep, with events fired back to back,
                                                           // makes it very likely that the stop arrives in the
                                                           // middle of a handler.
                                                           std::this_thread::sleep_for(
                                                               std::chrono::milliseconds(200));
                                                           ++seen;
                                                           inHandler = false;
                                                         }))["handle"]
                          .toInteger();
  std::atomic<bool> stopFiring{false};
  std::thread engineThread([&] {
    while (!stopFiring) fire(handle, R"({"type":"discovered"})");
  });
  while (!started) std::this_thread::yield();
  ZelvoBridge::stopDiscovery(handle);
  EXPECT_FALSE(inHandler) << "a handler still ran after the stop returned";
  // Read while the engine thread is still firing. It is told to end only afterwards, so events
  // sent after the stop get a chance to raise the count wrongly.
  const int afterStop = seen;
  stopFiring = true;
  engineThread.join();
  EXPECT_EQ(seen, afterStop);
}

TEST_F(BridgeScripted, AStopOfAnUnknownHandleTouchesNoHandler) {
  std::atomic<int> seen{0};
  const auto handle =
      object(ZelvoBridge::startServer("{}", [&](const QByteArray&) { ++seen; }))["handle"]
          .toInteger();
  ZelvoBridge::stopServer(handle + 1000);
  ZelvoBridge::stopDiscovery(handle);  // the same number, but not a discovery handle
  fire(handle, R"({"type":"register"})");
  // The handler still receives its event, so neither of the two mismatched stops removed it.
  EXPECT_EQ(seen, 1);
  // The handler refers to the local counter, so it is removed before that counter goes out of
  // scope.
  ZelvoBridge::stopServer(handle);
}

TEST_F(BridgeScripted, AFailedStartLeavesNoHandler) {
  functions_.start_server = &fakeFailingStart;
  const std::size_t before = ZelvoBridge::registeredHandlerCount();
  EXPECT_EQ(ZelvoBridge::startServer("{}", [](const QByteArray&) {}),
            R"({"error":"Address already in use"})");
  EXPECT_EQ(ZelvoBridge::registeredHandlerCount(), before);
}

TEST_F(BridgeScripted, UploadProgressReachesTheHandlerOnlyUntilTheUploadReturns) {
  std::vector<QByteArray> progress;
  const auto result =
      ZelvoBridge::sendUploadFile("{}", -1, [&](const QByteArray& e) { progress.push_back(e); });
  EXPECT_EQ(result, R"({"ok":true})");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress.back(), R"({"type":"uploadProgress","sent":3})");
  // Reuses the context of a finished upload. The event must be dropped, because the handler writes
  // to a vector the bridge may not touch once the call has returned.
  script_.upload.first(R"({"type":"uploadProgress","sent":4})", script_.upload.second);
  EXPECT_EQ(progress.size(), 3u);
}

TEST_F(BridgeScripted, CallbacksWithoutAContextAreDropped) {
  std::atomic<int> seen{0};
  const auto handle =
      object(ZelvoBridge::startServer("{}", [&](const QByteArray&) { ++seen; }))["handle"]
          .toInteger();
  // The handle is registered and its handler is live, so the null context alone has to cause the
  // drop.
  script_.callbacks[handle].first(R"({"type":"register"})", nullptr);
  EXPECT_EQ(seen, 0);
  ZelvoBridge::stopServer(handle);
}

TEST_F(BridgeScripted, DeclineWithoutIdsPassesNull) {
  ZelvoBridge::respondPrepareUpload(1, "session", std::nullopt);
  // The script started with "unset", so an empty optional proves both that the call arrived and
  // that it carried null instead of an empty text.
  EXPECT_FALSE(script_.lastAcceptedIds.has_value());
  ZelvoBridge::respondPrepareUpload(1, "session", QByteArray(R"(["a","b"])"));
  EXPECT_EQ(script_.lastAcceptedIds, std::optional<std::string>(R"(["a","b"])"));
}

TEST_F(BridgeScripted, ResultTextsAreCopiedAndReleasedOnce) {
  EXPECT_EQ(ZelvoBridge::discoveryProbe(1, "10.0.0.1", 3333, "HTTP"),
            R"({"error":"Device did not respond"})");
  // TearDown checks that every text was released, and none twice.
}

}  // namespace

// The store over a scripted engine: the orders, generations and races that
// a real engine cannot be made to hit on demand, and the records the store
// writes for the engine and reads back from it.
#include "files/file_helper.h"
#include "scripted_store_fixture.hpp"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace zelvo;
using namespace store_test;

namespace zelvo::testing {

// Runs a store against an engine whose answers the test writes, and checks which engine calls the
// store makes, in what order, and what it then publishes. A typical test sets answers in script_,
// calls a store method, waits with waitUntil for the published value or a log entry, and compares.
// The store's work runs partly on other threads, so script_.mutex guards the answers and logs they
// share with the test. Handles in the expected logs count up over servers and discoveries
// together, so their numbers also tell the order of the starts. The operator prints a probe as
// host:port protocol, which makes failed comparisons readable.
std::ostream& operator<<(std::ostream& out, const ScriptedProbe& probe) {
  return out << probe.host << ":" << probe.port << " " << probe.protocol;
}

}  // namespace zelvo::testing

using Probe = zelvo::testing::ScriptedProbe;

namespace {

TEST_F(StoreScripted, StartUpStartsTheServerThenDiscoveryWithTheBoundPortAndAnnounces) {
  ZelvoStore& store = start();
  const auto seen = calls();
  // The iterators below reach five entries in, so a shorter log has to end the test here. More
  // calls may follow the first five without failing it.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 5),
            (std::vector<std::string>{"start_server 1", "start_discovery 2", "set_answering 2 on",
                                      "announce 2", "announce 2"}))
      << "the restart announces once, the scan once more";
  EXPECT_EQ(store.serverHandle(), 1);
  EXPECT_EQ(store.discoveryHandle(), 2);
  EXPECT_EQ(store.ownFingerprint(), "OWNFINGERPRINT");
  // The short form is the first eight characters: "OWNFINGERPRINT" gives "OWNFINGE".
  EXPECT_EQ(store.fingerprintShort(), "OWNFINGE");
}

// Restarts asked for while one runs are folded into one next restart.
TEST_F(StoreScripted, RestartsRequestedWhileOneRunsStopEveryInstanceTheQueueStarted) {
  {
    std::lock_guard lock(script_.mutex);
    // Set before the store exists, so that its very first server start is already held.
    script_.holdStarts = true;
  }
  prefs_->saveSettings(settingsWith("Scripted", 47000));
  // The store is built by hand rather than with start(), so that the test keeps control while the
  // first server start is still held.
  ZelvoStoreEnvironment environment = loopbackEnvironment(prefs_, &desktop_);
  environment.engine = &script_.functions();
  store_ = makeStore(std::move(environment));
  // The start-up restart (once the new key is made) is inside its server
  // start; two more are asked for.
  ASSERT_TRUE(waitUntil([&] {
    // A busy thread in the network lane shows that the start-up restart has begun. Requests made
    // earlier than that would not overlap a running restart.
    return store_->context().lanes().pool(WorkLanes::Lane::Network).activeThreadCount() > 0;
  }));
  // The two requests differ in their argument and still have to become a single restart.
  store_->restartNetworkServices(true);
  store_->restartNetworkServices(false);
  {
    std::lock_guard lock(script_.mutex);
    script_.holdStarts = false;
  }
  // The flag was changed under the mutex, so a held start either sees the new value or is already
  // waiting and gets this wake-up.
  script_.changed.notify_all();
  // The wait ends at the first positive handle it sees, and that must already be 3. Handle 1
  // belongs to the superseded restart and must not show up as the store's server.
  ASSERT_TRUE(waitUntil([&] { return store_->serverHandle() > 0; }));

  std::lock_guard lock(script_.mutex);
  EXPECT_EQ(script_.runningServers, (std::set<std::int64_t>{3}));
  EXPECT_EQ(script_.runningDiscoveries, (std::set<std::int64_t>{4}));
  // The held restart finishes with server 1 and discovery 2. The folded one then stops both,
  // discovery first, before it starts 3 and 4, so no instance is left running without an owner.
  const std::vector<std::string> expected{"start_server 1", "start_discovery 2",
                                          "stop_discovery 2", "stop_server 1",
                                          "start_server 3", "start_discovery 4"};
  ASSERT_GE(script_.callLog.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(script_.callLog.begin(), script_.callLog.begin() + 6), expected);
  // A restart uses two handles here, so a third one would have begun with "start_server 5".
  EXPECT_EQ(std::count(script_.callLog.begin(), script_.callLog.end(), "start_server 5"), 0)
      << "the two restarts asked for meanwhile run as one";
  EXPECT_EQ(store_->serverHandle(), 3);
  EXPECT_EQ(store_->discoveryHandle(), 4);
}

// One row holds what the user has set, then what the engine must be given. In the optional
// expectations nullopt means that the key is absent from the JSON, which differs from a key with
// an empty value.
struct ConfigCase {
  const char* name;
  bool https;
  QString receivePin;
  WebShareMode webShare;
  QString webPin;
  QList<SelectedSendItem> selection;
  // Expectations.
  std::optional<QString> pin;
  QString webMode;
  bool hasKeys;
  // An empty object is expected for a download share of nothing, nullopt for the modes that share
  // no files.
  std::optional<QJsonObject> webFiles;
  std::optional<QString> sentWebPin;
  bool discoveryDownload;
};

TEST_F(StoreScripted, TheServerAndDiscoveryConfigurationsFollowTheSettingsAndTheShare) {
  const SelectedSendItem text{"T1", "hello", 5, "text", "text/plain", std::nullopt,
                              QString("hello"), std::nullopt, false};
  const SelectedSendItem file{"F1", "a.pdf", 10, "pdf", "application/pdf", QString("/tmp/a.pdf"),
                              std::nullopt, QString("2025-01-31T08:15:30.250Z"), false};
  // Has the same id as the item before it, to show which of the two ends up in webFiles, where the
  // records are keyed by id.
  const SelectedSendItem fileAgain{"F1", "b.pdf", 11, "pdf", "application/pdf",
                                   QString("/tmp/b.pdf"), std::nullopt, std::nullopt, false};
  const QJsonObject textRecord{{"id", "T1"}, {"fileName", "hello"}, {"size", 5},
                               {"fileType", "text"}, {"preview", "hello"}};
  // Records are compared whole, so the timestamp of the earlier F1 item must not survive in the
  // later one's record. It has no preview either, as that comes from an item's text.
  const QJsonObject laterFileRecord{{"id", "F1"}, {"fileName", "b.pdf"}, {"size", 11},
                                    {"fileType", "pdf"}};
  // The two PINs are treated differently. The receive PIN "   " is sent unchanged and is left out
  // when it is empty. The web PIN is trimmed first, so " 42 \n" becomes "42" and "  " is left out;
  // the upload share does not send its "99" at all.
  const std::vector<ConfigCase> cases{
      {"plain, no PINs", false, "", WebShareMode::off, "", {},
       std::nullopt, "disabled", false, std::nullopt, std::nullopt, false},
      {"https sends the keys; a PIN of spaces goes as it is", true, "   ", WebShareMode::off, "",
       {}, QString("   "), "disabled", true, std::nullopt, std::nullopt, false},
      {"download share of nothing", false, "", WebShareMode::download, "  ", {},
       std::nullopt, "download", false, QJsonObject{}, std::nullopt, true},
      {"download share: later item of one id stays, PIN trimmed", false, "1234",
       WebShareMode::download, " 42 \n", {text, file, fileAgain}, QString("1234"), "download",
       false, QJsonObject{{"T1", textRecord}, {"F1", laterFileRecord}}, QString("42"), true},
      {"upload share sends no files and no web PIN", false, "", WebShareMode::upload, "99",
       {text}, std::nullopt, "upload", false, std::nullopt, std::nullopt, false},
  };
  ZelvoStore& store = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings settings = settingsWith("Scripted", 47000, c.https);
    settings.receivePin = c.receivePin;
    store.setSettings(settings);
    store.setWebShare(c.webShare, c.webPin);
    ZelvoStoreTesting::setSelectedItems(store, c.selection);
    // The script keeps the configurations of earlier cases too. Counting them before the restart
    // lets the wait below tell a new one from those already there.
    const std::size_t before = [&] {
      std::lock_guard lock(script_.mutex);
      return script_.discoveryConfigs.size();
    }();
    store.restartNetworkServices(true);
    // Discovery is started after the server, so once its configuration has arrived the matching
    // server configuration is there as well.
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(script_.mutex);
      return script_.discoveryConfigs.size() > before;
    }));
    QJsonObject server, discovery;
    {
      // Both are copied under the lock, so that the checks below can run without holding it
      // against the store's threads.
      std::lock_guard lock(script_.mutex);
      server = script_.serverConfigs.back();
      discovery = script_.discoveryConfigs.back();
    }
    EXPECT_EQ(server.value("port").toInt(), 47000);
    EXPECT_EQ(server.value("alias").toString(), "Scripted");
    EXPECT_EQ(server.value("deviceType").toString(), "DESKTOP");
    EXPECT_EQ(server.value("fingerprint").toString(), "OWNFINGERPRINT");
    EXPECT_EQ(server.value("verifyChecksums"), QJsonValue(true));
    EXPECT_EQ(server.value("webMode").toString(), c.webMode);
    EXPECT_EQ(server.contains("privateKey"), c.hasKeys);
    EXPECT_EQ(server.contains("certificate"), c.hasKeys);
    // Presence is checked apart from the value, because reading a missing key gives an empty
    // string and would look the same as an empty PIN.
    EXPECT_EQ(server.contains("pin"), c.pin.has_value());
    if (c.pin) EXPECT_EQ(server.value("pin").toString(), *c.pin);
    EXPECT_EQ(server.contains("webFiles"), c.webFiles.has_value());
    if (c.webFiles) EXPECT_EQ(server.value("webFiles").toObject(), *c.webFiles);
    EXPECT_EQ(server.contains("webPin"), c.sentWebPin.has_value());
    if (c.sentWebPin) EXPECT_EQ(server.value("webPin").toString(), *c.sentWebPin);

    EXPECT_EQ(discovery.value("port").toInt(), 47000) << "the bound port";
    EXPECT_EQ(discovery.value("multicastPort").toInt(), 53317);
    EXPECT_EQ(discovery.value("protocol").toString(), c.https ? "HTTPS" : "HTTP");
    EXPECT_EQ(discovery.value("download").toBool(), c.discoveryDownload);
    EXPECT_EQ(discovery.value("multicastGroup").toString(), "224.0.0.167");
    EXPECT_EQ(discovery.value("timeoutMs").toInt(), 600);
    EXPECT_EQ(discovery.value("certPem").toString(), "CERT");
    EXPECT_EQ(discovery.value("whitelist").toArray(), QJsonArray{"192.168.1.20"});
    // Lets this case's restart and scan finish before the next case changes the settings.
    ASSERT_TRUE(waitUntil([&] { return store.discoveryHandle() > 0 && !store.isScanning(); }));
  }
}

TEST_F(StoreScripted, ServerStartFailuresAndResultsWithoutAPort) {
  ZelvoStore& store = start(settingsWith("Scripted", 47000));
  ASSERT_EQ(store.boundPort(), 47000);
  // Sets the JSON that later server starts return. A start runs on another thread, hence the lock.
  auto answerStarts = [&](const std::string& result) {
    std::lock_guard lock(script_.mutex);
    script_.serverResult = result;
  };

  struct Case {
    std::string result;
    QString error;
  };
  // An error text from the engine is shown as it is. A handle of the wrong type, a zero handle and
  // text that is not JSON all give the general message, even where a usable port came along. The
  // first literal needs its own delimiter because its text contains a bracket followed by a quote,
  // which would end a plain raw string.
  const std::vector<Case> failures{
      {R"x({"error":"Address already in use (os error 98)"})x", "Address already in use (os error 98)"},
      {R"({"handle":"seven","port":47001})", "Failed to start server"},
      {R"({"handle":0})", "Failed to start server"},
      {"not json", "Failed to start server"},
  };
  // Differs from the port already bound, so the first pass can tell the two apart: the failed
  // start must leave 47000 published although the settings now say 47001.
  store.setSettings(settingsWith("Scripted", 47001));
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.result);
    const int earlierPort = store.boundPort();
    answerStarts(failure.result);
    store.restartNetworkServices(true);
    // Three of the cases expect the same message. The wait proves something for each of them
    // because the successful restart at the end of the previous pass has cleared the error.
    ASSERT_TRUE(waitUntil([&] { return store.serverError() == failure.error; }));
    EXPECT_FALSE(store.serverRunning());
    EXPECT_EQ(store.boundPort(), earlierPort) << "the earlier port stays";
    EXPECT_EQ(store.serverHandle(), -1);
    // Discovery announces the server's port, so it must not be left running when there is no
    // server.
    EXPECT_EQ(store.discoveryHandle(), -1);

    // A server result without a port: the configured one is published and
    // given to discovery.
    answerStarts(R"({"handle":900})");
    store.restartNetworkServices(true);
    ASSERT_TRUE(waitUntil([&] { return store.serverRunning() && store.discoveryHandle() > 0; }));
    EXPECT_FALSE(store.serverError());
    EXPECT_EQ(store.serverHandle(), 900);
    EXPECT_EQ(store.boundPort(), 47001);
    std::lock_guard lock(script_.mutex);
    EXPECT_EQ(script_.discoveryConfigs.back().value("port").toInt(), 47001);
  }
}

TEST_F(StoreScripted, TypedAddressesAreProbedAsTheTableSays) {
  // One typed address with the local addresses known at that time. Empty probes mean that nothing
  // is sent, and a toast of nullopt means that the one already shown stays.
  struct Case {
    const char* typed;
    QStringList localIps;
    std::vector<Probe> probes;
    std::optional<QString> toast;
  };
  const std::vector<Case> cases{
      {"192.168.1.9:8080", {"10.0.0.15"}, {{"192.168.1.9", 8080, "HTTP"}}, std::nullopt},
      {"192.168.1.9:80", {"10.0.0.15"}, {{"192.168.1.9", 47000, "HTTP"}}, std::nullopt},
      {"192.168.1.9:70000", {"10.0.0.15"}, {{"192.168.1.9", 47000, "HTTP"}}, std::nullopt},
      {"192.168.1.9:abc", {"10.0.0.15"}, {{"192.168.1.9", 47000, "HTTP"}}, std::nullopt},
      {"192.168.1.9:1024", {"10.0.0.15"}, {{"192.168.1.9", 1024, "HTTP"}}, std::nullopt},
      {"192.168.1.9:65535", {}, {{"192.168.1.9", 65535, "HTTP"}}, std::nullopt},
      {"  printer.local \n", {}, {{"printer.local", 47000, "HTTP"}}, std::nullopt},
      {"#7", {"10.0.0.15"}, {{"10.0.0.7", 47000, "HTTP"}}, std::nullopt},
      {"# 7", {"10.0.0.15"}, {{"10.0.0.7", 47000, "HTTP"}}, std::nullopt},
      {"#135", {"192.168.1.20", "10.0.0.15"}, {{"192.168.1.135", 47000, "HTTP"}}, std::nullopt},
      {"#7", {}, {}, QString("No local IP detected for #code")},
      {"#7", {"localhost"}, {}, QString("No local IP detected for #code")},
      {":8080", {}, {{"8080", 47000, "HTTP"}}, std::nullopt},
      {"host::9000", {}, {{"host", 47000, "HTTP"}}, std::nullopt},
      {"::host:9000", {}, {{"host", 9000, "HTTP"}}, std::nullopt},
      {"host:", {}, {{"host", 47000, "HTTP"}}, std::nullopt},
      {":::", {"10.0.0.15"}, {}, std::nullopt},
      {":", {"10.0.0.15"}, {}, std::nullopt},
      {" \t\n", {"10.0.0.15"}, {}, std::nullopt},
  };
  ZelvoStore& store = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    {
      std::lock_guard lock(script_.mutex);
      script_.probeLog.clear();
    }
    // A known text, so that an address which should raise no toast can be seen to have left it
    // alone.
    store.showToast("before");
    ZelvoStoreTesting::setLocalIps(store, c.localIps);
    store.probeManualAddress(c.typed);
    // A marker probe behind it shows that the queue ran everything before.
    store.probeManualAddress("marker.invalid:5000");
    // Waiting for the marker also works for the cases that send no probe, where there would be
    // nothing else to wait for.
    ASSERT_TRUE(waitUntil([&] {
      auto seen = probes();
      return !seen.empty() && seen.back().host == "marker.invalid";
    }));
    auto seen = probes();
    // Drops the marker, which leaves the probes of the typed address itself.
    seen.pop_back();
    EXPECT_EQ(seen, c.probes);
    EXPECT_EQ(store.toastMessage().value_or(""), c.toast.value_or("before"));
  }
}

TEST_F(StoreScripted, AFailedProbeIsRetriedWithTheOtherProtocol) {
  struct Case {
    const char* name;
    bool https;
    // The engine's answer by protocol. A protocol without an entry here answers successfully,
    // which is why the first case has an empty map.
    std::map<std::string, std::string> answers;
    std::vector<std::string> protocols;
    std::optional<QString> toast;
  };
  // The settings choose which protocol goes first, and the other is tried only after an error.
  // When both fail, the toast shows "refused" from the first try and not "handshake" from the
  // second.
  const std::vector<Case> cases{
      {"first answers", false, {}, {"HTTP"}, std::nullopt},
      {"only the other protocol answers", false, {{"HTTP", R"({"error":"refused"})"}},
       {"HTTP", "HTTPS"}, std::nullopt},
      {"https first, plain answers", true, {{"HTTPS", R"({"error":"handshake"})"}},
       {"HTTPS", "HTTP"}, std::nullopt},
      {"both fail: the first text is shown", false,
       {{"HTTP", R"({"error":"refused"})"}, {"HTTPS", R"({"error":"handshake"})"}},
       {"HTTP", "HTTPS"}, QString("refused")},
  };
  ZelvoStore& store = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.setSettings(settingsWith("Scripted", 47000, c.https));
    {
      std::lock_guard lock(script_.mutex);
      script_.probeLog.clear();
      script_.probeAnswers = c.answers;
      script_.deviceReads = 0;
    }
    store.showToast("none");
    store.probeManualAddress("192.168.1.9");
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(script_.mutex);
      // The two ways a probe can end: success makes the store read the device list, failure of
      // both protocols shows a toast. The counter and the toast are reset above so that neither is
      // left over from the case before.
      return script_.deviceReads > 0 || store.toastMessage() != QString("none");
    }));
    std::vector<std::string> protocols;
    for (const auto& probe : probes()) protocols.push_back(probe.protocol);
    EXPECT_EQ(protocols, c.protocols);
    EXPECT_EQ(store.toastMessage().value_or(""), c.toast.value_or("none"));
  }
}

TEST_F(StoreScripted, TheDeviceListIsReadLenientlyAndLeavesTheOwnDeviceOut) {
  ZelvoStore& store = start();
  // Three of the five entries are kept. The first is the own device, and the third has no
  // fingerprint to be known by. The second stays because fingerprints are compared with regard to
  // case.
  const QJsonArray list{
      QJsonObject{{"fingerprint", "OWNFINGERPRINT"}, {"alias", "Me"}},
      QJsonObject{{"fingerprint", "ownfingerprint"}, {"alias", "Not me"}},
      QJsonObject{{"alias", "No fingerprint"}},
      QJsonObject{{"fingerprint", "BARE"},
                  {"channels", QJsonArray{QJsonObject{{"host", "10.0.0.9"}},
                                          QJsonObject{{"port", 1}},
                                          QJsonObject{{"host", "10.0.0.10"},
                                                      {"port", 4000},
                                                      {"protocol", "https"},
                                                      {"outbound", "reachable"}}}}},
      QJsonObject{{"fingerprint", "TYPED"},
                  {"alias", 7},
                  {"version", "2.2"},
                  {"deviceModel", "Pixel"},
                  {"deviceType", "MOBILE"},
                  {"download", true},
                  {"verified", "yes"},
                  {"confirmed", true},
                  {"channels", "none"}},
  };
  {
    std::lock_guard lock(script_.mutex);
    script_.devices = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
  }
  // The device inside the event is empty on purpose: the event is just the signal to read the
  // whole list from the engine again.
  store.handleDiscoveryEventJson(R"({"type":"discovered","device":{}})");
  ASSERT_TRUE(waitUntil([&] { return store.nearbyDevices().size() == 3; }));

  const auto& devices = store.nearbyDevices();
  ASSERT_EQ(devices.size(), 3);
  EXPECT_EQ(devices[0].fingerprint, "ownfingerprint");
  EXPECT_EQ(devices[0].channels.size(), 0);
  // Has a fingerprint and channels but nothing else, so the values checked here are the defaults
  // for missing fields.
  const PeerDevice& bare = devices[1];
  EXPECT_EQ(bare.alias, "Device");
  EXPECT_EQ(bare.version, "2.1");
  EXPECT_FALSE(bare.deviceModel);
  ASSERT_EQ(bare.channels.size(), 2) << "a channel without host is left out";
  // Nothing but the host was given, so port, protocol and state are the defaults of a channel.
  EXPECT_EQ(bare.channels[0], (DeviceChannelInfo{"10.0.0.9", 3333, ProtocolMode::http, "untested"}));
  EXPECT_EQ(bare.channels[1],
            (DeviceChannelInfo{"10.0.0.10", 4000, ProtocolMode::https, "reachable"}));
  // A value of the wrong type is treated like a missing one: the number 7 as alias gives "Device",
  // and the text "yes" does not count as verified. The well-formed fields next to them are still
  // taken.
  const PeerDevice& typed = devices[2];
  EXPECT_EQ(typed.alias, "Device");
  EXPECT_EQ(typed.version, "2.2");
  EXPECT_EQ(typed.deviceModel, "Pixel");
  EXPECT_EQ(typed.deviceType, "MOBILE");
  EXPECT_TRUE(typed.download);
  EXPECT_FALSE(typed.verified);
  EXPECT_TRUE(typed.confirmed);

  // What the views see of it.
  const QModelIndex shown = store.peers()->nearbyDevices()->index(1);
  EXPECT_EQ(shown.data(DeviceListModel::AliasRole).toString(), "Device");
  // The missing model, an empty optional in the store, reaches the views as an empty string.
  EXPECT_EQ(shown.data(DeviceListModel::DeviceModelRole).toString(), "");

  // Other kinds of event, and lists that cannot be read, change nothing.
  const int reads = script_.deviceReads;
  // An event of another kind, an object without a type, an array and text that is not JSON.
  for (const char* event : {R"({"type":"unreachable","device":{},"error":"x"})", R"({"kind":1})",
                            "[1,2]", "garbage"}) {
    store.handleDiscoveryEventJson(event);
  }
  EXPECT_EQ(script_.deviceReads, reads);
  // None of these may be taken for an empty list, since that would make every known device vanish
  // from the views.
  for (const char* unreadable : {"{}", "[1]", "not json"}) {
    {
      std::lock_guard lock(script_.mutex);
      script_.devices = unreadable;
    }
    store.handleDiscoveryEventJson(R"({"type":"updated"})");
    EXPECT_EQ(store.nearbyDevices().size(), 3) << unreadable;
  }
  store.handleDiscoveryEventJson(R"({"type":"multicastFailed"})");
  EXPECT_TRUE(store.multicastError());
}

// A crowd of devices met at once: the list is read again for a handful of
// reports, not for each, and the last report's devices all show.
TEST_F(StoreScripted, ACrowdOfReportsSharesItsListReads) {
  ZelvoStore& store = start();
  // A scan reads the list too, so it has to be over before the reads are counted.
  ASSERT_TRUE(waitUntil([&] { return !store.isScanning(); }));
  int readsBefore = 0;
  {
    std::lock_guard lock(script_.mutex);
    readsBefore = script_.deviceReads;
  }
  QJsonArray list;
  for (int i = 0; i < 500; ++i) {
    // The list grows by one device with each report, so 500 devices can show only if the list is
    // read after the last report. Sharing reads must not lose that final one.
    list.append(QJsonObject{{"fingerprint", QStringLiteral("FP%1").arg(i)}, {"alias", "Crowd"}});
    {
      std::lock_guard lock(script_.mutex);
      script_.devices = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
    }
    store.handleDiscoveryEventJson(R"({"type":"discovered","device":{}})");
  }
  ASSERT_TRUE(waitUntil([&] { return store.nearbyDevices().size() == 500; }));
  std::lock_guard lock(script_.mutex);
  EXPECT_LE(script_.deviceReads - readsBefore, 3);
}

TEST_F(StoreScripted, EventsOfAStoppedInstanceNeverReachTheStore) {
  ZelvoStore& store = start();
  const std::int64_t discovery = store.discoveryHandle();

  // While it runs, its events arrive.
  fire(discovery, R"({"type":"multicastFailed"})");
  ASSERT_TRUE(waitUntil([&] { return store.multicastError(); }));
  // A new scan clears the flag, which gives the checks below a known start.
  store.scanNearbyDevices();
  ASSERT_TRUE(waitUntil([&] { return !store.isScanning(); }));
  ASSERT_FALSE(store.multicastError());

  // An event already on its way to the GUI thread when a restart stops its
  // instance (the restart fails, so nothing else touches the flag).
  fire(discovery, R"({"type":"multicastFailed"})");
  {
    std::lock_guard lock(script_.mutex);
    script_.serverResult = R"({"error":"Address already in use"})";
  }
  store.restartNetworkServices(true);
  {
    std::unique_lock lock(script_.mutex);
    // Blocks on the condition variable instead of using waitUntil, so this thread handles no
    // events meanwhile. The fired event therefore stays queued until the restart has gone past its
    // stop and tried the new server.
    script_.changed.wait(lock, [&] {
      return std::find(script_.callLog.begin(), script_.callLog.end(), "start_server failed") !=
             script_.callLog.end();
    });
  }
  // Events are handled again from here on, the old instance's event among them, and the flag must
  // still be down afterwards.
  ASSERT_TRUE(waitUntil([&] { return store.serverError().has_value(); }));
  EXPECT_FALSE(store.multicastError());
  // And one the engine still drains after the stop returned.
  fire(discovery, R"({"type":"multicastFailed"})");
  QCoreApplication::processEvents();
  EXPECT_FALSE(store.multicastError());

  // The same at shutdown.
  {
    std::lock_guard lock(script_.mutex);
    script_.serverResult.clear();
  }
  store.restartNetworkServices(true);
  ASSERT_TRUE(waitUntil([&] { return store.discoveryHandle() > 0 && !store.isScanning(); }));
  const std::int64_t current = store.discoveryHandle();
  fire(current, R"({"type":"multicastFailed"})");
  // The event fired just above may still be queued when the instance is stopped, and the one below
  // is fired after the stop. Handling the queue must not let either of them set the flag.
  store.shutdown();
  fire(current, R"({"type":"multicastFailed"})");
  QCoreApplication::processEvents();
  EXPECT_FALSE(store.multicastError());
}

TEST_F(StoreScripted, ShutdownCancelsTheSendStopsDiscoveryThenTheServerAndDeletesPackedBundles) {
  ZelvoStore& store = start();
  QTemporaryDir folder;
  const QString packed = folder.filePath("Notes.app.zip");
  const QString picked = folder.filePath("report.pdf");
  for (const QString& path : {packed, picked}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  // Deleting needs both the mark and a path. A has both and its file goes. B is a file the user
  // picked, so it is unmarked and must stay. C is marked but has no path, so there is nothing to
  // delete.
  ZelvoStoreTesting::setSelectedItems(
      store, {SelectedSendItem{"A", "Notes.app.zip", 1, "other", "application/zip", packed,
                               std::nullopt, std::nullopt, true},
              SelectedSendItem{"B", "report.pdf", 1, "pdf", "application/pdf", picked,
                               std::nullopt, std::nullopt, false},
              SelectedSendItem{"C", "hello", 5, "text", "text/plain", std::nullopt, QString("hello"),
                               std::nullopt, true}});
  // Puts the store in the state of having a send under way, without running one.
  ZelvoStoreTesting::setSendCancelToken(store, 77);
  const std::size_t before = calls().size();
  QSignalSpy published(store.network(), &NetworkState::serverChanged);

  store.shutdown();
  const auto seen = calls();
  // The token is cancelled before it is freed, since a freed one can no longer be used. Discovery
  // stops before the server, the reverse of the order in which they were started.
  EXPECT_EQ(std::vector<std::string>(seen.begin() + before, seen.end()),
            (std::vector<std::string>{"cancel_token 77", "free_cancel_token 77", "stop_discovery 2",
                                      "stop_server 1"}));
  EXPECT_FALSE(QFile::exists(packed));
  EXPECT_TRUE(QFile::exists(picked));
  EXPECT_EQ(store.serverHandle(), -1);
  EXPECT_EQ(store.discoveryHandle(), -1);
  EXPECT_EQ(published.count(), 0) << "no published value changes during shutdown";

  // Nothing starts any more.
  store.restartNetworkServices(true);
  store.scanNearbyDevices();
  QCoreApplication::processEvents();
  // An unchanged number of calls shows that neither the restart nor the scan reached the engine.
  EXPECT_EQ(calls().size(), seen.size());
}

TEST_F(StoreScripted, AToastClearsItselfAndANewerOneRestartsTheWait) {
  ZelvoStore& store = start();
  QSignalSpy changes(store.window(), &WindowState::toastChanged);
  const QTimer& timer = store.toastClearTimer();

  store.showToast("Copied to clipboard");
  EXPECT_EQ(store.toastMessage(), "Copied to clipboard");
  EXPECT_TRUE(timer.isActive());
  EXPECT_TRUE(timer.isSingleShot());
  EXPECT_EQ(timer.interval(), 2600);

  store.showToast("refused");
  EXPECT_EQ(store.toastMessage(), "refused");
  EXPECT_TRUE(timer.isActive());
  EXPECT_GT(timer.remainingTime(), 2000) << "the wait starts again for the newer toast";

  // Fires the timer at once instead of waiting 2.6 seconds. It is called by name because timeout
  // is a private signal that code outside QTimer cannot emit directly.
  QMetaObject::invokeMethod(const_cast<QTimer*>(&timer), "timeout");
  EXPECT_FALSE(store.toastMessage());
  // One change for each of the two toasts and one for the clearing.
  EXPECT_EQ(changes.count(), 3);
}

// A settings file that cannot be read is not written over: it is kept aside,
// and the user hears of it once, when it is found.
TEST_F(StoreScripted, ADamagedSettingsFileIsKeptAsideAndToldOnce) {
  const QString path = installation_.folder.path() + QStringLiteral("/damaged/settings.cbor");
  // The literal is split because a hex escape takes in every hex digit after it: the "a" of alias
  // and the "C" of Calm would otherwise become part of the escapes.
  const QByteArray damaged("\xa3\x65" "alias\x6a" "Calm Ot", 16);  // a map cut short
  QDir().mkpath(QFileInfo(path).absolutePath());
  {
    // The inner scope closes the file, so that its bytes are written out before the store opens
    // it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
  }
  // Both launches use the same settings path and key file but build new preferences, so the second
  // one knows only what the first left on disk.
  const auto launch = [&] {
    auto prefs = std::make_shared<AppPreferences>(
        std::make_shared<platform::UserDefaults>(path), installation_.keyFile, nullptr,
        [] { return ZelvoBridge::takeText(ZelvoBridge::engine().generate_security_context()); });
    ZelvoStoreEnvironment environment = loopbackEnvironment(prefs, &desktop_);
    environment.engine = &script_.functions();
    return makeStore(std::move(environment));
  };

  store_ = launch();
  // Attached once the store is built, so the toast it counts has to be raised later, from the
  // event loop, when a view could be listening too.
  QSignalSpy toasts(store_->window(), &WindowState::toastChanged);
  EXPECT_TRUE(waitUntil([&] { return store_->discoveryHandle() > 0 && !store_->isScanning(); }));
  ASSERT_GE(toasts.count(), 1);
  EXPECT_EQ(store_->toastMessage(), ZelvoStore::damagedSettingsToast);
  EXPECT_EQ(store_->settings().alias, FileHelper::defaultDeviceAlias());
  // The part of the name after "damaged-" is not fixed, hence the pattern.
  const QStringList aside =
      QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("settings.cbor.damaged-*")});
  ASSERT_EQ(aside.size(), 1);
  QFile kept(QFileInfo(path).absolutePath() + QStringLiteral("/") + aside.first());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // The copy must hold the same bytes as the damaged file, with nothing repaired or rewritten.
  EXPECT_EQ(kept.readAll(), damaged);
  // The first store has to be gone before the second one works on the same file.
  store_.reset();

  // The next launch reads the file written since: nothing to tell.
  store_ = launch();
  QSignalSpy later(store_->window(), &WindowState::toastChanged);
  EXPECT_TRUE(waitUntil([&] { return store_->discoveryHandle() > 0 && !store_->isScanning(); }));
  EXPECT_EQ(later.count(), 0);
  EXPECT_FALSE(store_->toastMessage());
}

// The members the views read, typed: what is absent is empty, and every
// operation a view calls writes through to the preferences and the desktop.
TEST_F(StoreScripted, AbsentValuesAreEmptyAndTheViewsOperationsWriteThrough) {
  ZelvoStore& store = start();
  EXPECT_FALSE(store.serverError());
  EXPECT_FALSE(store.activeTransfer());
  EXPECT_FALSE(store.incomingRequest());
  EXPECT_FALSE(store.pinPrompt());
  EXPECT_FALSE(store.toastMessage());
  EXPECT_EQ(store.currentTab(), MainTab::receive);
  EXPECT_EQ(store.webShareMode(), WebShareMode::off);
  EXPECT_EQ(store.resolvedColorScheme(), ColorScheme::light);

  QSignalSpy strings(store.window(), &WindowState::stringsChanged);
  QSignalSpy scheme(store.window(), &WindowState::colorSchemeChanged);
  store.appSettings()->setThemeMode(ThemeModeSetting::dark);
  store.appSettings()->setLanguage(AppLanguage::de);
  EXPECT_EQ(store.resolvedColorScheme(), ColorScheme::dark);
  // The language change alone renews the strings; the theme change before it must not.
  EXPECT_EQ(strings.count(), 1);
  EXPECT_GE(scheme.count(), 1);
  EXPECT_EQ(store.settings().language, AppLanguage::de);
  // Stored off the GUI thread, soon after.
  EXPECT_TRUE(waitUntil([&] {
    const AppSettings stored = installation_.preferences()->loadSettings();
    return stored.themeMode == ThemeModeSetting::dark && stored.language == AppLanguage::de;
  }));

  store.window()->selectTab(MainTab::settings);
  EXPECT_EQ(store.currentTab(), MainTab::settings);

  const ReceiveHistoryEntry entry{"h1", "a.txt", "text", 3, "Kitchen", 1, std::nullopt,
                                  QString("abc")};
  // Differs from the first entry in its id alone, so the deletion below has to go by id to leave
  // the right one.
  ReceiveHistoryEntry other = entry;
  other.id = "h2";
  ZelvoStoreTesting::setHistory(store, {entry, other});
  store.receiveHistory()->deleteHistoryEntry("h2");
  EXPECT_EQ(store.history(), QList<ReceiveHistoryEntry>{entry});
  // Written off the GUI thread.
  EXPECT_TRUE(waitUntil(
      [&] { return installation_.preferences()->loadHistory() == QList<ReceiveHistoryEntry>{entry}; }));
  store.receiveHistory()->clearHistory();
  EXPECT_TRUE(store.history().isEmpty());
  EXPECT_TRUE(waitUntil([&] { return installation_.preferences()->loadHistory().isEmpty(); }));

  store.window()->copyText("hello");
  EXPECT_EQ(desktop_.copied, QStringList{"hello"});
  // Compared with the store's current strings rather than a fixed text, as the language was
  // switched to German above.
  EXPECT_EQ(store.toastMessage(), store.appStrings().copied);
  EXPECT_EQ(store.appSettings()->languageSelectionLabel(AppLanguage::de), "Deutsch");
  EXPECT_FALSE(store.window()->defaultSaveDirectory().isEmpty());
  EXPECT_FALSE(store.window()->appVersion().isEmpty());

  store.window()->openFileOrReveal("/tmp/a.txt");
  store.window()->revealInFileManager("/tmp/b.txt");
  // The exact lists show that each call reached its own desktop operation and not the other: a.txt
  // was opened without being revealed, and b.txt was revealed without being opened.
  EXPECT_EQ(desktop_.opened, QStringList{"/tmp/a.txt"});
  EXPECT_EQ(desktop_.revealed, QStringList{"/tmp/b.txt"});
}

}  // namespace

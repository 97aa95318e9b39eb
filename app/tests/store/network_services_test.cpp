// The network services as a part of their own: a context, the published
// network part, the identity in use and the services over the scripted
// engine, with no store around them; then the store's burst of selection
// changes during a browser download share.
#include "identity/identity_in_use.hpp"
#include "network/network_services.hpp"
#include "network/network_state.hpp"
#include "receiving/receive_targets.hpp"
#include "scripted_store_fixture.hpp"
#include "store/store_context.hpp"

#include <QJsonObject>

#include <algorithm>
#include <string>
#include <vector>

using namespace zelvo;
using namespace store_test;

namespace {

// Counts the logged calls that begin with the prefix. rfind with position 0 can only match at the
// very start, so "start_server" counts "start_server 1" and "start_server 7" alike, whatever
// handle follows.
int countOf(const std::vector<std::string>& calls, const std::string& prefix) {
  return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call.rfind(prefix, 0) == 0;
  }));
}

// Different numbers give different ids and texts, so a selection built from them holds no
// duplicates: 3 gives id "T3" and the text "note 3" of size 6.
SelectedSendItem textItem(int n) {
  const QString text = QStringLiteral("note %1").arg(n);
  return SelectedSendItem{QStringLiteral("T%1").arg(n), text, text.size(), "text", "text/plain",
                          std::nullopt, text, std::nullopt, false};
}

class NetworkServicesAlone : public ::testing::Test {
 protected:
  // The scripted engine goes in first because the preferences' callback asks ZelvoBridge for the
  // current engine. The services come last, since they are built on the context, the state and the
  // identity.
  void SetUp() override {
    ZelvoBridge::setEngine(&script_.functions());
    auto prefs = installation_.preferences(
        [] { return ZelvoBridge::takeText(ZelvoBridge::engine().generate_security_context()); });
    ZelvoStoreEnvironment environment =
        loopbackEnvironment(prefs, &desktop_, {QStringLiteral("192.168.1.20")});
    environment.engine = &script_.functions();
    context_ = std::make_unique<StoreContext>(std::move(environment));
    state_ = std::make_unique<NetworkState>();
    identity_ = std::make_unique<IdentityInUse>(*context_, [] { return false; });
    NetworkInputs inputs;
    inputs.settings = [this] { return settings_; };
    // Counting the reads lets a test tell when the selection is looked at, not just what was
    // served in the end.
    inputs.selectedItems = [this] {
      ++selectionReads_;
      return selection_;
    };
    inputs.receiveTargets = std::make_shared<ReceiveTargets>();
    NetworkEventSinks sinks;
    sinks.discoveryStarted = [this] { ++discoveryStarts_; };
    services_ = std::make_unique<NetworkServices>(*context_, *state_, *identity_,
                                                  std::move(inputs), std::move(sinks));
  }

  // A start still held would keep the network lane busy, so the hold is lifted before anything is
  // stopped or closed. The parts then go in the reverse order of their making, and the engine is
  // taken away once none of them is left to call it.
  void TearDown() override {
    hold(false);
    services_->stop();
    context_->lanes().close();
    services_.reset();
    identity_.reset();
    state_.reset();
    context_.reset();
    ZelvoBridge::setEngine(nullptr);
    EXPECT_TRUE(script_.outstanding.empty()) << "an engine text was never released";
  }

  // Reads the identity; the first one known starts the services.
  void startIdentity() {
    identity_->start();
    ASSERT_TRUE(waitUntil([&] { return identity_->known(); }));
    // A known identity alone is not enough: the server starts on a lane, and its handle turns
    // positive only once that start has come back.
    ASSERT_TRUE(waitUntil([&] { return services_->serverHandle() > 0; }));
  }
  void hold(bool held) {
    {
      // The lock ends before the notification, so a woken engine call can take the mutex at once.
      std::lock_guard lock(script_.mutex);
      script_.holdStarts = held;
    }
    script_.changed.notify_all();
  }
  // Whether the lane runs a restart (held inside its server start).
  bool restartRunning() {
    return context_->lanes().pool(WorkLanes::Lane::Network).activeThreadCount() > 0;
  }
  // Needs at least one server start before it, as back() on an empty list is undefined. It takes
  // the script's mutex itself, so the caller must not hold it.
  QJsonObject lastServerConfig() {
    std::lock_guard lock(script_.mutex);
    return script_.serverConfigs.back();
  }

  ScriptedEngine script_;
  Installation installation_;
  RecordingDesktop desktop_;
  AppSettings settings_ = settingsWith("Alone", 47100);
  QList<SelectedSendItem> selection_;
  int selectionReads_ = 0;
  int discoveryStarts_ = 0;
  std::unique_ptr<StoreContext> context_;
  std::unique_ptr<NetworkState> state_;
  std::unique_ptr<IdentityInUse> identity_;
  std::unique_ptr<NetworkServices> services_;
};

TEST_F(NetworkServicesAlone, NothingStartsBeforeTheIdentityIsKnownAndItsArrivalStartsThem) {
  services_->restart(true);
  state_->restartNetworkServices(true);
  // Neither request is kept for later: the generation stays 0, and the identity's arrival below
  // accounts for the single restart.
  EXPECT_EQ(services_->generation(), 0u);
  EXPECT_TRUE(script_.calls().empty());

  startIdentity();
  EXPECT_EQ(services_->restartsRun(), 1u);
  EXPECT_EQ(state_->fingerprintShort(), "OWNFINGE");
  EXPECT_TRUE(state_->serverRunning());
  EXPECT_EQ(state_->boundPort(), 47100);
  EXPECT_EQ(state_->localIps(), QStringList{"192.168.1.20"});
  EXPECT_EQ(discoveryStarts_, 1);
  const auto seen = script_.calls();
  // Guards the begin() + 4 below, which would run past the end of a shorter log.
  ASSERT_GE(seen.size(), 4u);
  // Server and discovery draw their handles from one sequence, so the server gets 1 and discovery
  // 2, and the two calls after them name handle 2. Calls after these four are left open.
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"start_server 1", "start_discovery 2", "set_answering 2 on",
                                      "announce 2"}));
}

// serverStarts includes the restart held while the burst arrives, so 1 means that nothing was
// folded. lastAnnounces concerns only the discovery instance in use at the end.
struct BurstCase {
  const char* name;
  // Restarts asked for while the first one is inside its server start.
  std::vector<bool> burstAnnounces;
  int serverStarts;
  bool lastAnnounces;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class RestartBurst : public NetworkServicesAlone,
                     public ::testing::WithParamInterface<BurstCase> {};

// A download share's selection changes in a burst while a restart runs: the
// changes cost one more restart at most, and it serves the last selection.
TEST_P(RestartBurst, IsFoldedIntoOneRestartThatServesTheLastSelection) {
  const BurstCase& c = GetParam();
  startIdentity();
  state_->setWebShare(WebShareMode::download, QString());
  const int startsBefore = countOf(script_.calls(), "start_server");
  // Held before the restart is asked for, so the restart cannot finish before the burst arrives.
  hold(true);
  services_->restart(false);
  ASSERT_TRUE(waitUntil([&] { return restartRunning(); }));
  // Taken once the restart is running, so any read during the loop would have to come from the
  // burst itself.
  const int readsBefore = selectionReads_;
  for (std::size_t i = 0; i < c.burstAnnounces.size(); ++i) {
    selection_.append(textItem(int(i)));
    services_->restart(c.burstAnnounces[i]);
    EXPECT_EQ(services_->serverHandle(), -1) << "the handles of a restart asked for are gone";
  }
  EXPECT_EQ(selectionReads_, readsBefore) << "the selection is read when a restart starts";
  hold(false);
  ASSERT_TRUE(waitUntil([&] {
    // Both conditions are needed: the count rises when a start is merely logged, while the handle
    // shows that its result was taken over.
    return services_->serverHandle() > 0 &&
           countOf(script_.calls(), "start_server") - startsBefore == c.serverStarts;
  }));
  // Gives a surplus restart the chance to show itself before the exact counts are checked.
  for (int round = 0; round < 20; ++round) QCoreApplication::processEvents();

  const auto calls = script_.calls();
  EXPECT_EQ(countOf(calls, "start_server") - startsBefore, c.serverStarts);
  // The generation counts requests, restartsRun the restarts carried out. Fifty changes give 2 +
  // 50 = 52 requests (startup, the held one and the burst) but 1 + 2 = 3 runs.
  EXPECT_EQ(services_->generation(), 2u + c.burstAnnounces.size());
  EXPECT_EQ(services_->restartsRun(), 1u + std::uint64_t(c.serverStarts));
  EXPECT_EQ(lastServerConfig().value("webFiles").toObject().size(), selection_.size());
  // Looking for the final handle keeps startup's announcement from counting. With false, true,
  // false the folded restart still announces: a later quiet request does not cancel an earlier
  // announcing one.
  const std::string lastAnnounce = "announce " + std::to_string(services_->discoveryHandle());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), lastAnnounce) != calls.end(), c.lastAnnounces);
  // Locked only now, because lastServerConfig() above takes the same mutex, which is not
  // recursive.
  std::lock_guard lock(script_.mutex);
  EXPECT_EQ(script_.runningServers, (std::set<std::int64_t>{services_->serverHandle()}))
      << "every superseded server was stopped";
  EXPECT_EQ(script_.runningDiscoveries,
            (std::set<std::int64_t>{services_->discoveryHandle()}));
}

INSTANTIATE_TEST_SUITE_P(
    NetworkServicesAlone, RestartBurst,
    ::testing::Values(BurstCase{"nothing asked meanwhile", {}, 1, false},
                      BurstCase{"one change", {false}, 2, false},
                      BurstCase{"fifty changes", std::vector<bool>(50, false), 2, false},
                      BurstCase{"an announcing restart among them", {false, true, false}, 2, true}),
    [](const ::testing::TestParamInfo<BurstCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "one change" becomes
      // "one_change".
      std::string name = info.param.name;
      std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

TEST_F(NetworkServicesAlone, AStopWhileARestartRunsLeavesNothingRunningAndEndsRestarts) {
  startIdentity();
  hold(true);
  services_->restart(true);
  ASSERT_TRUE(waitUntil([&] { return restartRunning(); }));
  services_->restart(true);  // folded, then dropped by the stop
  hold(false);
  services_->stop();
  EXPECT_EQ(services_->serverHandle(), -1);
  EXPECT_EQ(services_->discoveryHandle(), -1);
  // The handles drop at once, but the interrupted restart ends on its lane later. The sets of
  // running instances mean something only after that and after its queued events are handled.
  context_->lanes().waitForIdle();
  for (int round = 0; round < 20; ++round) QCoreApplication::processEvents();
  services_->restart(true);
  context_->lanes().waitForIdle();
  // Startup and the held restart make 2; the folded request and the one made after the stop add
  // nothing.
  EXPECT_EQ(services_->restartsRun(), 2u) << "nothing restarts after the stop";
  std::lock_guard lock(script_.mutex);
  EXPECT_TRUE(script_.runningServers.empty());
  EXPECT_TRUE(script_.runningDiscoveries.empty());
}

// The store: a drop of many files is many selection changes when it comes
// in pieces; during a browser download share they cost at most two restarts
// (the one running and one folded), and the last serves the whole selection.
TEST_F(StoreScripted, FiftySelectionChangesDuringADownloadShareCostAtMostTwoRestarts) {
  ZelvoStore& store = start();
  store.startWebShare(WebShareMode::download, QString());
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(script_.mutex);
    // The emptiness check must precede back(). The newest configuration has to be the download
    // one, so that the baseline below already includes the share's own restart.
    return store.discoveryHandle() > 0 && !script_.serverConfigs.empty() &&
           script_.serverConfigs.back().value("webMode").toString() == "download";
  }));
  ASSERT_TRUE(waitUntil([&] { return !store.isScanning(); }));
  const int startsBefore = countOf(calls(), "start_server");
  for (int i = 0; i < 50; ++i) store.selection()->addTextToSelection(QStringLiteral("note %1").arg(i));
  // Waits for the content served, not for a number of starts, because one restart or two may be
  // needed to reach all 50 items.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(script_.mutex);
    return store.serverHandle() > 0 &&
           script_.serverConfigs.back().value("webFiles").toObject().size() == 50;
  }));
  ASSERT_TRUE(waitUntil([&] { return store.discoveryHandle() > 0 && !store.isScanning(); }));
  const int restarts = countOf(calls(), "start_server") - startsBefore;
  EXPECT_GE(restarts, 1);
  EXPECT_LE(restarts, 2);
  // Startup and the web share account for the first 2 requests, and each added text for one more,
  // giving 52 however few restarts were run.
  EXPECT_EQ(ZelvoStoreTesting::networkGeneration(store), 2u + 50u)
      << "each change asked for a restart";
}

}  // namespace

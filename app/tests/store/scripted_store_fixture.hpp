#pragma once
// A store over the scripted engine (scripted_engine.hpp), started and ready:
// its start-up restart has completed.
#include "store_fixture.hpp"

#include "scripted_engine.hpp"

#include <string>
#include <vector>

namespace store_test {

using zelvo::testing::ScriptedEngine;
using namespace zelvo;

class StoreScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs_ = installation_.preferences(
        [] { return ZelvoBridge::takeText(ZelvoBridge::engine().generate_security_context()); });
  }

  void TearDown() override {
    store_.reset();
    EXPECT_TRUE(script_.outstanding.empty()) << "an engine text was never released";
  }

  // A store whose start-up restart has completed.
  ZelvoStore& start(const AppSettings& settings = settingsWith("Scripted", 47000),
                    QStringList addresses = {QStringLiteral("192.168.1.20")}) {
    prefs_->saveSettings(settings);
    ZelvoStoreEnvironment environment = loopbackEnvironment(prefs_, &desktop_, addresses);
    environment.engine = &script_.functions();
    store_ = makeStore(std::move(environment));
    EXPECT_TRUE(waitUntil([&] { return store_->discoveryHandle() > 0 && !store_->isScanning(); }));
    return *store_;
  }

  // A store over `environment` whose list models are under Qt's model tester.
  static std::unique_ptr<ZelvoStore> makeStore(ZelvoStoreEnvironment environment) {
    auto store = std::make_unique<ZelvoStore>(std::move(environment));
    zelvo::testing::testStoreModels(*store);
    return store;
  }

  std::vector<std::string> calls() { return script_.calls(); }
  std::vector<zelvo::testing::ScriptedProbe> probes() { return script_.probes(); }
  void fire(std::int64_t handle, const std::string& json) { script_.fire(handle, json); }

  ScriptedEngine script_;
  Installation installation_;
  std::shared_ptr<AppPreferences> prefs_;
  RecordingDesktop desktop_;
  std::unique_ptr<ZelvoStore> store_;
};

}  // namespace store_test

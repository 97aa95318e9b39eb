#pragma once
// Builds stores for tests: preferences in a temporary folder, the address
// list and discovery confined to loopback, no desktop and no D-Bus.

#include "settings/app_preferences.h"
#include "platform/desktop.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"
#include "store_model_testers.hpp"
#include "store_testing.hpp"
#include "store/zelvo_store.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace store_test {

using namespace std::chrono_literals;

// Runs the GUI thread's events until `done` holds; false after `limit` (a
// bound against hanging, not a measured time). It is generous: every store
// here scans the /24 of its loopback address at start, where every address
// reaches its own server, and a restart or probe waits behind that scan; on a
// busy machine the 254 exchanges at once overflow the listen backlog and wait
// on connect retries.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(5);
  }
  return true;
}

class RecordingDesktop : public zelvo::platform::Desktop {
 public:
  bool openFile(const QString& path) override {
    opened.append(path);
    return true;
  }
  bool revealFile(const QString& path) override {
    revealed.append(path);
    return true;
  }
  void copyText(const QString& text) override { copied.append(text); }
  QStringList opened, revealed, copied;
};

// One "installation": a settings file and a key file in a folder of its own.
struct Installation {
  Installation() {
    defaults = std::make_shared<zelvo::platform::UserDefaults>(folder.path() +
                                                              QStringLiteral("/settings.cbor"));
    keyFile = std::make_shared<zelvo::platform::KeyFile>(folder.path() +
                                                         QStringLiteral("/key/device-key.pem"));
  }

  std::shared_ptr<zelvo::AppPreferences> preferences(
      zelvo::AppPreferences::IdentityGenerator generate =
          zelvo::AppPreferences::engineIdentityGenerator()) {
    // No Secret Service: the key file keeps the key.
    return std::make_shared<zelvo::AppPreferences>(defaults, keyFile, nullptr, std::move(generate));
  }

  QTemporaryDir folder;
  std::shared_ptr<zelvo::platform::UserDefaults> defaults;
  std::shared_ptr<zelvo::platform::KeyFile> keyFile;
};

inline zelvo::AppSettings settingsWith(const QString& alias, int port, bool https = false) {
  zelvo::AppSettings settings;
  settings.alias = alias;
  settings.port = port;
  settings.useHttps = https;
  return settings;
}

// A store over `installation`'s preferences with loopback as its only
// address and discovery confined to it.
inline zelvo::ZelvoStoreEnvironment loopbackEnvironment(
    std::shared_ptr<zelvo::AppPreferences> preferences, zelvo::platform::Desktop* desktop,
    QStringList addresses = {QStringLiteral("127.0.0.1")}) {
  zelvo::ZelvoStoreEnvironment environment;
  environment.preferences = std::move(preferences);
  environment.localAddresses = [addresses] { return addresses; };
  environment.discoveryWhitelist = addresses;
  environment.followSystemColorScheme = false;
  environment.desktop = desktop;
  return environment;
}

}  // namespace store_test

#pragma once
// Stores for the transfer tests: each over its own preferences file, key
// store, save folder and fixed port in the test's private network, with one
// of a few identities made once per run (making RSA keys is slow).

#include "settings/app_preferences.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"
#include "store_model_testers.hpp"
#include "bridge/zelvo_bridge.hpp"
#include "store/zelvo_store.hpp"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace store_test {

// Turns the GUI thread's event loop until `ready` holds; false after `within`
// (a guard against a hang, not a measured time).
inline bool waitUntil(const std::function<bool()>& ready, int within = 60000) {
  QDeadlineTimer deadline(within);
  while (!ready()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(5);
  }
  return true;
}

inline QByteArray identityText(int index) {
  static std::vector<QByteArray> identities;
  while (static_cast<int>(identities.size()) <= index) {
    identities.push_back(
        zelvo::ZelvoBridge::takeText(zelvo::ZelvoBridge::engine().generate_security_context()));
  }
  return identities[index];
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
}

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Pseudo-random bytes, different for every seed.
inline QByteArray bytesOf(qsizetype size, quint32 seed) {
  QByteArray data(size, Qt::Uninitialized);
  quint32 state = seed * 2654435761u + 1;
  for (auto& c : data) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return data;
}

// Every file below `root`, as paths relative to it, sorted.
inline QStringList filesBelow(const QString& root) {
  QStringList files;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
  files.sort();
  return files;
}

inline int nextPort() {
  static int port = 41000;
  return ++port;
}

struct TestStore {
  QTemporaryDir dir;
  std::shared_ptr<zelvo::AppPreferences> prefs;
  std::unique_ptr<ZelvoStore> store;
  QString saveDir;
  std::function<std::int64_t()> clock;

  TestStore(const QString& alias, int identity,
            const std::function<void(zelvo::AppSettings&)>& tweak = {},
            std::function<std::int64_t()> monotonicClock = {}) {
    auto defaults = std::make_shared<zelvo::platform::UserDefaults>(dir.filePath("settings.cbor"));
    auto keys = std::make_shared<zelvo::platform::KeyFile>(dir.filePath("key/device-key.pem"));
    prefs = std::make_shared<zelvo::AppPreferences>(defaults, keys, nullptr,
                                                    [identity] { return identityText(identity); });
    saveDir = dir.filePath("received");
    zelvo::AppSettings settings = prefs->loadSettings();
    settings.alias = alias;
    settings.port = nextPort();
    settings.saveDirectoryPath = saveDir;
    settings.quickSave = zelvo::QuickSaveMode::on;
    settings.useHttps = false;
    settings.sendMode = zelvo::SendMode::multiple;
    if (tweak) tweak(settings);
    prefs->saveSettings(settings);

    zelvo::ZelvoStoreEnvironment environment;
    environment.preferences = prefs;
    environment.localAddresses = [] { return QStringList{}; };
    environment.discoveryWhitelist = QStringList{QStringLiteral("127.0.0.1")};
    environment.followSystemColorScheme = false;
    environment.monotonicClock = std::move(monotonicClock);
    store = std::make_unique<ZelvoStore>(std::move(environment));
    zelvo::testing::testStoreModels(*store);
  }

  ~TestStore() {
    if (store) store->shutdown();
  }

  bool waitRunning() {
    return waitUntil([this] { return store->serverRunning() && store->serverHandle() > 0; });
  }

  // This store as a peer of another, by loopback.
  zelvo::PeerDevice asPeer() const {
    zelvo::PeerDevice peer;
    peer.alias = store->settings().alias;
    peer.version = "2.1";
    peer.deviceType = "DESKTOP";
    peer.fingerprint = store->ownFingerprint();
    peer.verified = store->settings().useHttps;
    peer.channels = {{"127.0.0.1", store->boundPort(),
                      store->settings().useHttps ? zelvo::ProtocolMode::https
                                                       : zelvo::ProtocolMode::http,
                      "untested"}};
    return peer;
  }

  std::optional<zelvo::SessionStatus> status() const {
    const auto& transfer = store->activeTransfer();
    if (!transfer) return std::nullopt;
    return transfer->status;
  }

  bool ended() const {
    const auto& transfer = store->activeTransfer();
    return transfer && transfer->endTimeMs.has_value();
  }
};

}  // namespace store_test

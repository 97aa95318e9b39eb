// The store over the real engine, in a network namespace of the test's own
// (only loopback exists): start-up, restarts, a port that is taken, peers
// found by typed addresses, favourites, and what reaches the log.
#include "store_fixture.hpp"
#include "store_test_support.hpp"

#include <zelvo_test/private_network.hpp>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>

#include <mutex>

using namespace zelvo;
using namespace store_test;

namespace {

// Returns an empty object when curl gets no answer within ten seconds or the reply is not JSON, so
// callers can read isEmpty() as "no server there". It speaks plain HTTP only, which suits the
// tests that leave HTTPS off in their settings.
QJsonObject infoOf(int port) {
  const auto result =
      run("curl -s --max-time 10 http://127.0.0.1:" + std::to_string(port) + "/api/trevalin/v2/info");
  return QJsonDocument::fromJson(QByteArray::fromStdString(result.output)).object();
}

// Compares letter for letter, unlike isFavorite(), which ignores case.
bool lists(const ZelvoStore& store, const QString& fingerprint) {
  for (const auto& device : store.nearbyDevices()) {
    if (device.fingerprint == fingerprint) return true;
  }
  return false;
}

// A second device on loopback: a plain engine server.
struct PeerServer {
  // A start that fails is not reported here: a reply without a "handle" number leaves handle at
  // -1, so the test has to check it before relying on the peer.
  PeerServer(const QString& alias, const QString& fingerprint, int port) {
    const QByteArray config = QJsonDocument(QJsonObject{{"port", port},
                                                        {"alias", alias},
                                                        {"deviceType", "HEADLESS"},
                                                        {"fingerprint", fingerprint},
                                                        {"verifyChecksums", true},
                                                        {"webMode", "disabled"}})
                                  .toJson(QJsonDocument::Compact);
    handle = QJsonDocument::fromJson(ZelvoBridge::startServer(config, events.handler()))
                 .object()
                 .value("handle")
                 .toInteger(-1);
  }
  // The body runs before the members are destroyed, so the event log is still alive while the
  // server stops.
  ~PeerServer() {
    if (handle > 0) ZelvoBridge::stopServer(handle);
  }
  EventLog events;
  std::int64_t handle = -1;
};

TEST(StoreRealEngine, StartsWithItsPreferencesAndAnswersWithItsAlias) {
  REQUIRE_PRIVATE_NETWORK();
  Installation installation;
  {
    auto prefs = installation.preferences();
    // All three lists are saved before the store is built, because the checks below read them
    // right after its constructor returns, without waiting.
    prefs->saveSettings(settingsWith("Quiet Heron", 41001));
    prefs->saveFavorites({FavoriteDevice{"AB12", "Kitchen Laptop", "192.168.1.7", 3333, false}});
    prefs->saveHistory({ReceiveHistoryEntry{"h1", "notes.txt", "text", 12, "Kitchen Laptop",
                                            1700000000000, std::nullopt, QString("hello")}});
  }
  // Creating the identity first gives the test a fingerprint to compare with; the store must come
  // up under this same one instead of making another.
  const auto identity = installation.preferences()->getOrCreateSecurityContext().context;
  ASSERT_TRUE(identity);

  RecordingDesktop desktop;
  ZelvoStore store(loopbackEnvironment(installation.preferences(), &desktop));
  zelvo::testing::testStoreModels(store);
  EXPECT_EQ(store.settings().alias, "Quiet Heron");
  ASSERT_EQ(store.favorites().size(), 1);
  EXPECT_EQ(store.favorites().first().alias, "Kitchen Laptop");
  ASSERT_EQ(store.history().size(), 1);
  EXPECT_EQ(store.fingerprintShort(), identity->fingerprint.left(8));
  EXPECT_EQ(store.ownFingerprint(), identity->fingerprint);

  // The services come up after the constructor has returned, so port, addresses and handles are
  // checked only once both the server and discovery are there.
  ASSERT_TRUE(waitUntil([&] { return store.serverRunning() && store.discoveryHandle() > 0; }));
  EXPECT_EQ(store.boundPort(), 41001);
  EXPECT_EQ(store.localIps(), QStringList{"127.0.0.1"});
  EXPECT_FALSE(store.serverError());
  EXPECT_GT(store.serverHandle(), 0);

  const QJsonObject info = infoOf(41001);
  EXPECT_EQ(info.value("alias").toString(), "Quiet Heron");
  EXPECT_EQ(info.value("fingerprint").toString(), identity->fingerprint);
  store.shutdown();
  EXPECT_EQ(store.serverHandle(), -1);
  // There is no wait here: the port must already be silent when shutdown() returns.
  EXPECT_TRUE(infoOf(41001).isEmpty()) << "the server still answers after shutdown";
}

TEST(StoreRealEngine, WithoutAnIdentityRunsUnderATemporaryFingerprintAndStoresNothing) {
  REQUIRE_PRIVATE_NETWORK();
  Installation installation;
  installation.preferences()->saveSettings(settingsWith("No Keys", 41011));
  // Declared outside the block below, so the count can still be read after the store is gone.
  int generated = 0;
  // Stands in for the key generator: it counts its calls and answers with an error instead of
  // keys.
  auto failing = [&generated] {
    ++generated;
    return QByteArray(R"({"error":"no randomness"})");
  };

  {
    RecordingDesktop desktop;
    ZelvoStore store(loopbackEnvironment(installation.preferences(failing), &desktop));
    zelvo::testing::testStoreModels(store);
    // The key is made off the GUI thread: the services start once it failed.
    ASSERT_TRUE(waitUntil([&] { return store.serverRunning(); }));
    // Upper-case hex digits in groups of 8, 4, 4, 4 and 12.
    static const QRegularExpression uuid(
        "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(uuid.match(store.ownFingerprint()).hasMatch()) << store.ownFingerprint().toStdString();
    EXPECT_EQ(store.fingerprintShort(), store.ownFingerprint().left(8));
    // Peers must be told the same temporary fingerprint the store uses for itself.
    EXPECT_EQ(infoOf(41011).value("fingerprint").toString(), store.ownFingerprint());
    store.shutdown();
  }
  // A single attempt for the whole launch: the store neither retried nor asked for a key a second
  // time.
  EXPECT_EQ(generated, 1);
  // The next launch tries again: nothing was kept.
  EXPECT_FALSE(installation.preferences(failing)->getOrCreateSecurityContext().context);
  EXPECT_EQ(generated, 2);
}

TEST(StoreRealEngine, TwoQuickRestartsOnAFixedPortEndWithOneServerAndOneDiscovery) {
  REQUIRE_PRIVATE_NETWORK();
  Installation installation;
  installation.preferences()->saveSettings(settingsWith("Restarted", 41021));
  RecordingDesktop desktop;
  // Taken before the store exists, so the later checks count only the handlers this store adds.
  const std::size_t handlersBefore = ZelvoBridge::registeredHandlerCount();
  ZelvoStore store(loopbackEnvironment(installation.preferences(), &desktop));
  zelvo::testing::testStoreModels(store);
  ASSERT_TRUE(waitUntil([&] { return store.serverHandle() > 0 && store.discoveryHandle() > 0; }));

  // Two restarts right behind the first one, and two more once it ran.
  store.restartNetworkServices(true);
  // Called without waiting in between, so this request can arrive while the one before it is still
  // being carried out.
  store.restartNetworkServices(false);
  ASSERT_TRUE(waitUntil([&] { return store.serverHandle() > 0 && store.discoveryHandle() > 0; }));
  store.restartNetworkServices(true);
  store.restartNetworkServices(true);
  ASSERT_TRUE(waitUntil([&] { return store.serverHandle() > 0 && store.discoveryHandle() > 0; }));

  EXPECT_TRUE(store.serverRunning());
  EXPECT_FALSE(store.serverError()) << store.serverError().value_or("").toStdString();
  // The fixed port makes an overlap visible: a new server that started while the old one still
  // held 41021 could fail to bind and leave a server error.
  EXPECT_EQ(store.boundPort(), 41021);
  // One server and one discovery instance hold handlers: every other one
  // was stopped.
  EXPECT_EQ(ZelvoBridge::registeredHandlerCount(), handlersBefore + 2);
  EXPECT_EQ(infoOf(41021).value("alias").toString(), "Restarted");
  store.shutdown();
  EXPECT_EQ(ZelvoBridge::registeredHandlerCount(), handlersBefore);
}

TEST(StoreRealEngine, AFailedStartPublishesTheEnginesTextAndKeepsTheBoundPort) {
  REQUIRE_PRIVATE_NETWORK();
  Installation installation;
  installation.preferences()->saveSettings(settingsWith("Blocked", 41041));
  RecordingDesktop desktop;
  ZelvoStore store(loopbackEnvironment(installation.preferences(), &desktop));
  zelvo::testing::testStoreModels(store);
  ASSERT_TRUE(waitUntil([&] { return store.serverHandle() > 0; }));

  QTcpServer blocker;
  // Listening on every IPv4 address takes the port on loopback as well.
  ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, 41042));
  // Changes only the wanted port; the server stays on 41041 until the restart below stops it and
  // tries 41042.
  store.setSettings(settingsWith("Blocked", 41042));
  store.restartNetworkServices(true);
  ASSERT_TRUE(waitUntil([&] { return store.serverError().has_value(); }));

  EXPECT_FALSE(store.serverRunning());
  EXPECT_FALSE(store.serverError()->isEmpty());
  EXPECT_NE(*store.serverError(), "Failed to start server") << "the engine's own text is shown";
  // The last port that was really bound, not the one that was refused. It does not mean a server
  // is running: the handle below is -1.
  EXPECT_EQ(store.boundPort(), 41041);
  EXPECT_EQ(store.serverHandle(), -1);
  // Discovery does not run on its own when the server could not start.
  EXPECT_EQ(store.discoveryHandle(), -1);

  // The next restart on a free port recovers.
  blocker.close();
  // The settings still ask for 41042, so closing the blocker is all that has to change. Success
  // must also clear the earlier error.
  store.restartNetworkServices(true);
  ASSERT_TRUE(waitUntil([&] { return store.serverRunning(); }));
  EXPECT_FALSE(store.serverError());
  EXPECT_EQ(store.boundPort(), 41042);
  store.shutdown();
}

TEST(StoreRealEngine, TypedAddressesFindAPeerAndFavouritesPersist) {
  REQUIRE_PRIVATE_NETWORK();
  // Contains letters, so its lower-case form differs; the favourite checks below depend on that.
  const QString peerFingerprint = "C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00";
  // Declared before the store, so the peer outlives it.
  PeerServer peer("Kitchen Laptop", peerFingerprint, 41032);
  ASSERT_GT(peer.handle, 0);

  Installation installation;
  // Our side speaks HTTPS; the peer only plain HTTP, so the first probe
  // fails and the retry with the other protocol finds it.
  installation.preferences()->saveSettings(settingsWith("Desk", 41031, true));
  RecordingDesktop desktop;
  ZelvoStore store(loopbackEnvironment(installation.preferences(), &desktop));
  zelvo::testing::testStoreModels(store);
  // Lets the start-up scan end first, so the typed address is not probed in the middle of it.
  ASSERT_TRUE(waitUntil([&] { return store.discoveryHandle() > 0 && !store.isScanning(); }));

  // The space and the line break, as a pasted address may carry them, must not spoil the host or
  // the port.
  store.probeManualAddress(" 127.0.0.1:41032\n");
  ASSERT_TRUE(waitUntil([&] { return lists(store, peerFingerprint); }));
  // The failed first protocol must stay silent when the second one succeeds. The text after << is
  // evaluated only if the check fails, which is when the optional holds a message.
  EXPECT_FALSE(store.toastMessage()) << store.toastMessage()->toStdString();
  const PeerDevice found = [&] {
    for (const auto& device : store.nearbyDevices()) {
      if (device.fingerprint == peerFingerprint) return device;
    }
    return PeerDevice{};
  }();
  EXPECT_EQ(found.alias, "Kitchen Laptop");
  ASSERT_FALSE(found.channels.isEmpty());
  EXPECT_EQ(found.channels.first().port, 41032);
  EXPECT_EQ(found.channels.first().protocolMode, ProtocolMode::http);

  // Our own server answers too, but the own device is never listed.
  store.probeManualAddress("127.0.0.1:41031");
  store.probeManualAddress("127.0.0.1:41039");  // nothing listens there
  // The queue runs the probes in order, so the closed port's toast comes last.
  ASSERT_TRUE(waitUntil([&] { return store.toastMessage().value_or("").contains("41039"); }));
  EXPECT_FALSE(lists(store, store.ownFingerprint()));
  EXPECT_TRUE(lists(store, peerFingerprint));
  // Runs the same probe on the engine directly, over HTTPS as in our own settings, to get the
  // expected text without spelling out the engine's wording here.
  const QJsonObject refused = QJsonDocument::fromJson(
      ZelvoBridge::discoveryProbe(store.discoveryHandle(), "127.0.0.1", 41039, "HTTPS")).object();
  EXPECT_EQ(store.toastMessage()->toStdString(), refused.value("error").toString().toStdString());

  // Favourites: added from the device a card of the views hands back, matched
  // in any letter case, kept by the preferences, removed again.
  const DeviceListModel& devices = *store.peers()->nearbyDevices();
  // Stays empty if no row matches; the assertion after the loop then stops the test before an
  // empty device is toggled.
  PeerDevice shown;
  for (int row = 0; row < devices.count(); ++row) {
    const auto device = devices.index(row).data(DeviceListModel::DeviceRole).value<PeerDevice>();
    if (device.fingerprint == peerFingerprint) shown = device;
  }
  ASSERT_EQ(shown.fingerprint, peerFingerprint);
  store.peers()->toggleFavorite(shown);
  EXPECT_TRUE(store.isFavorite(peerFingerprint.toLower()));
  // The favourites are written on the disk lane.
  store.context().lanes().waitForIdle();
  auto stored = installation.preferences()->loadFavorites();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.first(), (FavoriteDevice{peerFingerprint, "Kitchen Laptop", "127.0.0.1", 41032, false}));

  // The lower-case copy must match the stored upper-case favourite and remove it, not add a second
  // entry.
  PeerDevice lowerCase = found;
  lowerCase.fingerprint = peerFingerprint.toLower();
  store.toggleFavorite(lowerCase);
  EXPECT_FALSE(store.isFavorite(peerFingerprint));
  store.context().lanes().waitForIdle();
  EXPECT_TRUE(installation.preferences()->loadFavorites().isEmpty());

  // A device without channels is not added, yet the list is stored.
  installation.defaults->remove(QStringLiteral("favorites"));
  store.toggleFavorite(PeerDevice{"Ghost", "2.1", std::nullopt, std::nullopt, "F00D", false, false, false, {}});
  EXPECT_TRUE(store.favorites().isEmpty());
  store.context().lanes().waitForIdle();
  // The key was removed just before the toggle, so finding it again proves that even an empty list
  // was written.
  EXPECT_TRUE(installation.defaults->contains(QStringLiteral("favorites")));
  store.shutdown();
}

// Every message the process logs while it runs, from any thread.
struct LogCapture {
  LogCapture() {
    // Set before the handler is installed, because handle() uses instance without checking it and
    // a message may come at once.
    instance = this;
    previous = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() {
    // The reverse order of the constructor: the handler is taken out first, then the pointer it
    // uses is cleared.
    qInstallMessageHandler(previous);
    instance = nullptr;
  }
  // Static because Qt takes a plain function pointer. Qt calls it on whichever thread logs, hence
  // the lock. Messages are not passed on to the previous handler, so they are kept here and not
  // printed.
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard lock(instance->mutex);
    instance->messages.append(message);
  }
  // Returns a copy made under the lock, so the caller can go through it while other threads still
  // log.
  QStringList all() {
    std::lock_guard lock(mutex);
    return messages;
  }
  // One pointer for the whole process, so only one capture can exist at a time.
  static inline LogCapture* instance = nullptr;
  QtMessageHandler previous = nullptr;
  std::mutex mutex;
  QStringList messages;
};

TEST(StoreRealEngine, ThePrivateKeyNeverReachesTheLog) {
  REQUIRE_PRIVATE_NETWORK();
  Installation installation;
  installation.preferences()->saveSettings(settingsWith("Secretive", 41051, true));
  const auto identity = installation.preferences()->getOrCreateSecurityContext().context;
  ASSERT_TRUE(identity);

  LogCapture log;
  // A control message: without it, a capture that recorded nothing would pass the loop below
  // unnoticed.
  qWarning() << "capture check";
  {
    RecordingDesktop desktop;
    ZelvoStore store(loopbackEnvironment(installation.preferences(), &desktop));
    zelvo::testing::testStoreModels(store);
    ASSERT_TRUE(waitUntil([&] { return store.serverHandle() > 0 && store.discoveryHandle() > 0; }));
    // A restart starts the HTTPS server once more, so the log covers a second start as well as the
    // first.
    store.restartNetworkServices(true);
    ASSERT_TRUE(waitUntil([&] { return store.serverHandle() > 0; }));
    store.shutdown();
  }
  // Section 1 is the key text's second line, the one after its BEGIN line. It finds key material
  // that was logged without that header.
  const QString keyBody = identity->privateKey.section('\n', 1, 1);
  // Every string contains the empty string, so an empty needle would make each message look like a
  // leak.
  ASSERT_FALSE(keyBody.isEmpty());
  const QStringList messages = log.all();
  EXPECT_TRUE(messages.contains("capture check"));
  for (const QString& message : messages) {
    EXPECT_FALSE(message.contains("PRIVATE KEY")) << message.toStdString();
    EXPECT_FALSE(message.contains(keyBody)) << message.toStdString();
  }
}

}  // namespace

// The peers part over a scripted engine: discovery reports change the one row
// of their device, the engine's list completes what reports do not carry, a
// device found while a scan runs shows before the scan ends, and favourites
// are written on the disk lane and flushed at shutdown.
#include "peers/peers_state.hpp"
#include "scripted_store_fixture.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace zelvo;
using namespace store_test;

namespace {

// A discovery event as the engine writes it: the device with the one channel
// it was described over.
std::string report(const char* type, const QString& fingerprint, const QString& alias,
                   const QString& host, int port = 53317, const char* protocol = "HTTP") {
  const QJsonObject device{{"alias", alias},         {"version", "2.2"},
                           {"deviceModel", QJsonValue()}, {"deviceType", "DESKTOP"},
                           {"fingerprint", fingerprint},  {"host", host},
                           {"port", port},                {"protocol", protocol},
                           {"download", false}};
  return QJsonDocument(QJsonObject{{"type", type}, {"device", device}})
      .toJson(QJsonDocument::Compact)
      .toStdString();
}

QJsonObject listed(const QString& fingerprint, const QString& alias, const QJsonArray& channels,
                   bool verified) {
  return QJsonObject{{"alias", alias},        {"version", "2.2"},        {"deviceType", "DESKTOP"},
                     {"fingerprint", fingerprint}, {"download", false}, {"verified", verified},
                     {"confirmed", true},     {"channels", channels}};
}

QJsonObject channel(const QString& host, int port, const char* protocol, const char* outbound) {
  return QJsonObject{{"host", host}, {"port", port}, {"protocol", protocol}, {"outbound", outbound}};
}

DeviceChannelInfo shownChannel(const QString& host, int port = 53317,
                               ProtocolMode mode = ProtocolMode::http,
                               const char* outbound = "untested") {
  return DeviceChannelInfo{host, port, mode, outbound};
}

class PeersPart : public StoreScripted {
 protected:
  void setEngineList(const QJsonArray& list) {
    std::lock_guard lock(script_.mutex);
    script_.devices = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
  }
  void holdScans(bool hold) {
    std::lock_guard lock(script_.mutex);
    script_.holdScans = hold;
    script_.changed.notify_all();
  }
  QStringList fingerprints(const ZelvoStore& store) {
    QStringList shown;
    for (const auto& device : store.nearbyDevices()) shown.append(device.fingerprint);
    return shown;
  }
};

// With no discovery instance in use there is no list to read: whatever shows
// comes from the reports alone, one row at a time.
TEST_F(PeersPart, ReportsInsertAndChangeTheirOneRow) {
  ZelvoStore& store = start();
  ZelvoStoreTesting::setDiscoveryHandle(store, -1);
  DeviceListModel& model = *store.peers()->nearbyDevices();
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  const QString own = store.ownFingerprint();

  struct Step {
    const char* name;
    std::string event;
    QStringList rows;
    int insertions;
    int changes;
  };
  const Step steps[] = {
      {"a device found goes in", report("discovered", "AAA", "Kitchen", "10.0.0.5"), {"AAA"}, 1, 0},
      {"a second one goes after it", report("discovered", "BBB", "Desk", "10.0.0.6"),
       {"AAA", "BBB"}, 1, 0},
      {"a changed device changes its row", report("updated", "AAA", "Kitchen 2", "10.0.0.5"),
       {"AAA", "BBB"}, 0, 1},
      {"a changed device met on a new host gains the channel",
       report("updated", "BBB", "Desk", "10.0.0.16", 4000, "HTTPS"), {"AAA", "BBB"}, 0, 1},
      {"the same description again changes nothing",
       report("updated", "BBB", "Desk", "10.0.0.16", 4000, "HTTPS"), {"AAA", "BBB"}, 0, 0},
      {"this device is left out", report("discovered", own, "Me", "10.0.0.1"), {"AAA", "BBB"}, 0, 0},
      {"an unreachable device is not listed", report("unreachable", "CCC", "Gone", "10.0.0.7"),
       {"AAA", "BBB"}, 0, 0},
      {"a report without a fingerprint", R"({"type":"discovered","device":{"alias":"x"}})",
       {"AAA", "BBB"}, 0, 0},
      {"not an event", "garbage", {"AAA", "BBB"}, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    inserted.clear();
    changed.clear();
    store.handleDiscoveryEventJson(QByteArray::fromStdString(step.event));
    QCoreApplication::processEvents();
    EXPECT_EQ(fingerprints(store), step.rows);
    EXPECT_EQ(inserted.size(), step.insertions);
    EXPECT_EQ(changed.size(), step.changes);
  }
  EXPECT_EQ(removed.size(), 0);
  EXPECT_EQ(reset.size(), 0);

  const PeerDevice& kitchen = store.nearbyDevices().at(0);
  EXPECT_EQ(kitchen.alias, "Kitchen 2");
  EXPECT_EQ(kitchen.deviceType, "DESKTOP");
  EXPECT_TRUE(kitchen.confirmed);
  EXPECT_FALSE(kitchen.verified) << "only the engine's list tells";
  EXPECT_EQ(kitchen.channels, QList<DeviceChannelInfo>{shownChannel("10.0.0.5")});
  EXPECT_EQ(store.nearbyDevices().at(1).channels,
            (QList<DeviceChannelInfo>{shownChannel("10.0.0.6"),
                                      shownChannel("10.0.0.16", 4000, ProtocolMode::https)}));

  // A crowd reporting in one turn of the event loop goes in as one insertion;
  // a device reported twice in it is one row with the later description.
  inserted.clear();
  for (int i = 0; i < 300; ++i) {
    store.handleDiscoveryEventJson(QByteArray::fromStdString(
        report("discovered", QStringLiteral("CROWD%1").arg(i), "Crowd", "10.0.1.1")));
  }
  store.handleDiscoveryEventJson(
      QByteArray::fromStdString(report("updated", "CROWD0", "Crowd again", "10.0.1.1")));
  QCoreApplication::processEvents();
  EXPECT_EQ(store.nearbyDevices().size(), 302);
  EXPECT_EQ(store.nearbyDevices().at(2).alias, "Crowd again");
  EXPECT_EQ(inserted.size(), 1);
  EXPECT_EQ(removed.size(), 0);
  EXPECT_EQ(reset.size(), 0);

  // Multicast failing is a report too.
  store.handleDiscoveryEventJson(R"({"type":"multicastFailed"})");
  EXPECT_TRUE(store.multicastError());
}

// The engine's list, read after reports, tells what they cannot (the proof of
// the fingerprint, the channels' order) and drops the devices it forgot.
TEST_F(PeersPart, TheListReadAfterReportsCompletesAndRemovesRows) {
  ZelvoStore& store = start();
  const std::int64_t discovery = store.discoveryHandle();
  setEngineList({listed("AAA", "Kitchen",
                        {channel("10.0.0.15", 53317, "HTTPS", "reachable"),
                         channel("10.0.0.5", 53317, "HTTP", "untested")},
                        true)});
  fire(discovery, report("discovered", "AAA", "Kitchen", "10.0.0.5"));
  ASSERT_TRUE(waitUntil([&] {
    return store.nearbyDevices().size() == 1 && store.nearbyDevices().first().verified;
  }));
  EXPECT_EQ(store.nearbyDevices().first().channels,
            (QList<DeviceChannelInfo>{
                shownChannel("10.0.0.15", 53317, ProtocolMode::https, "reachable"),
                shownChannel("10.0.0.5")}));

  // The engine forgot AAA to make room for BBB.
  setEngineList({listed("BBB", "Desk", {channel("10.0.0.6", 53317, "HTTP", "untested")}, false)});
  fire(discovery, report("discovered", "BBB", "Desk", "10.0.0.6"));
  ASSERT_TRUE(waitUntil([&] { return fingerprints(store) == QStringList{"BBB"}; }));
}

// A scan holds the network lane for seconds; what is found meanwhile shows
// while it still runs.
TEST_F(PeersPart, ADeviceFoundDuringAScanShowsBeforeTheScanEnds) {
  ZelvoStore& store = start();
  const std::int64_t discovery = store.discoveryHandle();
  holdScans(true);
  // A failed expectation must not leave the scan held when the store goes.
  struct Release {
    std::function<void()> release;
    ~Release() { release(); }
  } release{[this] { holdScans(false); }};
  store.scanNearbyDevices();
  ASSERT_TRUE(store.isScanning());
  {
    std::unique_lock lock(script_.mutex);
    ASSERT_TRUE(script_.changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::count(script_.callLog.begin(), script_.callLog.end(),
                        "scan " + std::to_string(discovery)) == 2;
    }));
  }
  setEngineList({listed("NEW", "Found", {channel("10.0.0.9", 53317, "HTTP", "reachable")}, false)});
  fire(discovery, report("discovered", "NEW", "Found", "10.0.0.9"));
  ASSERT_TRUE(waitUntil([&] { return fingerprints(store) == QStringList{"NEW"}; }));
  // Also the list read after the report: it does not wait for the scan.
  ASSERT_TRUE(waitUntil(
      [&] { return store.nearbyDevices().first().channels.first().outbound == "reachable"; }));
  EXPECT_TRUE(store.isScanning());

  holdScans(false);
  ASSERT_TRUE(waitUntil([&] { return !store.isScanning(); }));
  EXPECT_EQ(fingerprints(store), QStringList{"NEW"});
}

// Toggling a favourite never waits for the disk: the list is published at
// once and written on the disk lane; what is still waiting there when the
// store goes is written all the same.
TEST_F(PeersPart, FavouritesAreWrittenOffTheGuiThreadAndFlushedAtShutdown) {
  ZelvoStore& store = start();
  WorkLanes& lanes = store.context().lanes();
  // Holds the disk lane until the lanes close.
  std::atomic<bool> holding{false};
  auto held = lanes.run(WorkLanes::Lane::Disk, [&] {
    holding = true;
    while (!lanes.closed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!holding) std::this_thread::yield();

  PeerDevice kitchen;
  kitchen.alias = "Kitchen";
  kitchen.fingerprint = "AB12";
  kitchen.channels = {shownChannel("192.168.1.7", 3333)};
  PeerDevice desk = kitchen;
  desk.alias = "Desk";
  desk.fingerprint = "CD34";
  store.peers()->toggleFavorite(kitchen);
  store.peers()->toggleFavorite(desk);
  store.peers()->toggleFavorite(kitchen);
  EXPECT_EQ(store.peers()->favoriteCount(), 1);
  EXPECT_TRUE(store.isFavorite("cd34"));
  EXPECT_TRUE(installation_.preferences()->loadFavorites().isEmpty())
      << "nothing is written while the disk lane is held";

  store_.reset();
  const QList<FavoriteDevice> stored = installation_.preferences()->loadFavorites();
  EXPECT_EQ(stored, (QList<FavoriteDevice>{FavoriteDevice{"CD34", "Desk", "192.168.1.7", 3333, false}}));
}

}  // namespace

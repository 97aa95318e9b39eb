// The nearby devices (a copy of the engine's device list), scans, addresses
// typed by the user, and favourites.
#include "zelvo_store.hpp"

#include "file_helper.h"
#include "received_name.hpp"

#include <algorithm>
#include <utility>
#include <QJsonArray>
#include <QJsonDocument>

namespace zelvo {

namespace {

QString protocolText(bool https) {
  return https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP");
}

// An empty text is still a text and is returned as it stands. The fallback is for a missing key, a
// null or a value of another type.
QString textOr(const QJsonObject& object, const char* key, const QString& fallback) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isString() ? value.toString() : fallback;
}

std::optional<QString> optionalText(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// Only a JSON boolean counts: a 1 or the text "true" takes the fallback as well.
bool flagOr(const QJsonObject& object, const char* key, bool fallback) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isBool() ? value.toBool() : fallback;
}

// The host is the one field a channel cannot do without, and without a text there the entry is
// dropped. The other fields take their defaults, so an entry with a host alone becomes port 3333
// over HTTP, marked untested.
std::optional<DeviceChannelInfo> readChannel(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const QJsonValue host = object.value(QStringLiteral("host"));
  if (!host.isString()) return std::nullopt;
  DeviceChannelInfo channel;
  channel.host = host.toString();
  const QJsonValue port = object.value(QStringLiteral("port"));
  // The inner default covers numbers that are not whole: 8080 is taken as it is, 80.5 becomes
  // 3333.
  channel.port = port.isDouble() ? port.toInteger(3333) : 3333;
  const QString protocol = textOr(object, "protocol", QStringLiteral("HTTP"));
  // The case of the letters does not matter, and a word other than https, even an unknown one, is
  // read as HTTP.
  channel.protocolMode = protocol.compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0
                             ? ProtocolMode::https
                             : ProtocolMode::http;
  channel.outbound = textOr(object, "outbound", QStringLiteral("untested"));
  return channel;
}

}  // namespace

// No value means that the text was not a list of objects, and the callers then leave the shown
// devices alone. An empty list is a valid answer and clears them. A single entry that is not an
// object rejects the whole text, while an object without a text fingerprint is merely left out.
std::optional<QList<PeerDevice>> ZelvoStore::readDeviceList(const QByteArray& json) {
  const QJsonDocument document = QJsonDocument::fromJson(json);
  if (!document.isArray()) return std::nullopt;
  const QJsonArray array = document.array();
  for (const QJsonValue& value : array) {
    if (!value.isObject()) return std::nullopt;
  }
  QList<PeerDevice> devices;
  for (const QJsonValue& value : array) {
    const QJsonObject object = value.toObject();
    const QJsonValue fingerprint = object.value(QStringLiteral("fingerprint"));
    if (!fingerprint.isString()) continue;
    PeerDevice device;
    device.fingerprint = fingerprint.toString();
    // A peer's own words are shown with their hidden characters made visible.
    device.alias = received_name::shown(textOr(object, "alias", QStringLiteral("Device")));
    device.version = textOr(object, "version", QStringLiteral("2.1"));
    device.deviceModel = optionalText(object, "deviceModel");
    if (device.deviceModel) device.deviceModel = received_name::shown(*device.deviceModel);
    device.deviceType = optionalText(object, "deviceType");
    device.download = flagOr(object, "download", false);
    device.verified = flagOr(object, "verified", false);
    device.confirmed = flagOr(object, "confirmed", false);
    // A missing or malformed channel list reads as an empty array, so a device can end up with no
    // channels. Code that takes the first channel has to check for that.
    for (const QJsonValue& channel : object.value(QStringLiteral("channels")).toArray()) {
      if (auto read = readChannel(channel)) device.channels.append(std::move(*read));
    }
    devices.append(std::move(device));
  }
  return devices;
}

// Reads and publishes the list at once on the calling thread, for the moments after a restart, a
// scan or a successful probe. It stands in for a reading still waiting on the timer, so that one
// is called off.
void ZelvoStore::refreshNearbyDevices() {
  nearbyRefreshTimer_.stop();
  lastNearbyRefreshMs_ = monotonicMs();
  // A reading in the background that started before this one is older.
  ++nearbyReadSerial_;
  if (discoveryHandle() < 1) return;
  if (const auto devices = readNearbyDevices(discoveryHandle(), ownFingerprint())) {
    publishNearbyDevices(*devices);
  }
}

// Used on the GUI thread and on the network queue alike, which is why the handle and the
// fingerprint are passed in and not taken from the store. The entry carrying this device's own
// fingerprint is removed.
std::optional<QList<PeerDevice>> ZelvoStore::readNearbyDevices(std::int64_t handle,
                                                               const QString& ownFingerprint) {
  auto devices =
      readDeviceList(ZelvoBridge::takeText(ZelvoBridge::engine().discovery_devices(handle)));
  if (devices) {
    devices->removeIf(
        [&ownFingerprint](const PeerDevice& device) { return device.fingerprint == ownFingerprint; });
  }
  return devices;
}

void ZelvoStore::scheduleNearbyReading() {
  // At most one reading every quarter second: the first report after a quiet
  // spell shows at once, a crowd's are gathered.
  constexpr std::int64_t spacingMs = 250;
  // A running timer is not started afresh: under a steady stream of reports that would put the
  // reading off again and again.
  if (nearbyRefreshTimer_.isActive()) return;
  const std::int64_t since = monotonicMs() - lastNearbyRefreshMs_;
  // With the last reading 100 ms ago the wait is 150 ms. With 900 ms the difference is -650, which
  // the clamp turns into 0.
  nearbyRefreshTimer_.start(int(std::clamp<std::int64_t>(spacingMs - since, 0, spacingMs)));
}

// One background reading runs at a time. Requests that come meanwhile only set a flag, so ten of
// them lead to one further reading.
void ZelvoStore::readNearbyDevicesInBackground() {
  if (discoveryHandle() < 1) return;
  if (nearbyReadRunning_) {
    nearbyReadAgain_ = true;
    return;
  }
  nearbyReadRunning_ = true;
  lastNearbyRefreshMs_ = monotonicMs();
  // Marks this reading as the newest. If it takes serial 5 and refreshNearbyDevices then moves on
  // to 6, the result is dropped on arrival.
  const std::uint64_t serial = ++nearbyReadSerial_;
  const std::int64_t handle = discoveryHandle();
  const QString own = ownFingerprint();
  // The list is read and parsed on the network queue, in turn with restarts
  // that replace the handle; only the row changes reach the GUI thread.
  networkQueue_->post([handle, own, serial, link = link_] {
    auto devices = readNearbyDevices(handle, own);
    link->deliver([devices = std::move(devices), handle, serial](ZelvoStore& store) {
      // Cleared before the result is judged: a failed or outdated reading must not block the later
      // ones.
      store.nearbyReadRunning_ = false;
      // The handle is compared too, because a restart may have replaced the discovery instance
      // while the list was being read.
      if (devices && store.discoveryHandle() == handle && store.nearbyReadSerial_ == serial) {
        store.publishNearbyDevices(*devices);
      }
      // The repeat goes through the timer and not straight to a new reading, so the spacing holds
      // for it as well.
      if (std::exchange(store.nearbyReadAgain_, false)) store.scheduleNearbyReading();
    });
  });
}

void ZelvoStore::handleDiscoveryEventJson(const QByteArray& json) {
  const QJsonValue type = jsonObject(json).value(QStringLiteral("type"));
  if (!type.isString()) return;
  const QString kind = type.toString();
  if (kind == QLatin1String("discovered") || kind == QLatin1String("updated")) {
    scheduleNearbyReading();
  } else if (kind == QLatin1String("multicastFailed")) {
    network_->setMulticastError(true);
  }
}

void ZelvoStore::scanNearbyDevices() {
  if (peers_->isScanning() || discoveryHandle() < 1) return;
  const AppSettings settings = this->settings();
  const QStringList addresses = readLocalAddresses();
  network_->setLocalIps(addresses);
  peers_->setScanning(true);
  // An earlier failure is forgotten here; a new multicastFailed event sets it again.
  network_->setMulticastError(false);
  const std::uint64_t generation = ++scanGeneration_;
  const std::int64_t handle = discoveryHandle();

  networkQueue_->post([handle, addresses, settings, generation, link = link_] {
    ZelvoBridge::engine().discovery_announce(handle);
    const QJsonObject request{
        {QStringLiteral("knownChannels"), QJsonArray()},
        {QStringLiteral("interfaceIps"), QJsonArray::fromStringList(addresses)},
        {QStringLiteral("port"), settings.port},
        {QStringLiteral("protocol"), protocolText(settings.useHttps)},
        {QStringLiteral("graceMs"), 450},
    };
    ZelvoBridge::discoveryScanStaged(handle,
                                     QJsonDocument(request).toJson(QJsonDocument::Compact));
    link->deliver([generation](ZelvoStore& store) {
      if (store.scanGeneration_ != generation) return;
      // The list is brought up to date before the scanning state ends, so that the end of a scan
      // already shows what it found.
      store.refreshNearbyDevices();
      store.peers_->setScanning(false);
    });
  });
}

// Takes three forms: "#" and a code, which replaces the last part of the first local address, a
// host with a port, or a host alone. The port from the settings applies unless a usable one is
// typed.
void ZelvoStore::probeManualAddress(const QString& text) {
  const QString typed = text.trimmed();
  if (typed.isEmpty() || discoveryHandle() < 1) return;

  QString host;
  qint64 port = settings().port;
  if (typed.startsWith(QLatin1Char('#'))) {
    QString code = typed.mid(1);
    // Only spaces and tabs are taken off the code.
    qsizetype first = 0;
    qsizetype last = code.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && blank(code.at(first))) ++first;
    while (last > first && blank(code.at(last - 1))) --last;
    code = code.mid(first, last - first);
    const QStringList& localIps = network_->localIps();
    const QString base = localIps.isEmpty() ? QString() : localIps.first();
    // Without a local address the base is empty and no dot is found, so that case ends in the
    // toast too. With a base ending in ".17", the code 42 gives the same address ending in ".42".
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
      showToast(QStringLiteral("No local IP detected for #code"));
      return;
    }
    host = base.left(dot + 1) + code;
  } else if (typed.contains(QLatin1Char(':'))) {
    // At most two pieces; empty pieces are dropped and do not count as a
    // split, so leading colons are skipped and only colons leave nothing.
    qsizetype start = 0;
    while (start < typed.size() && typed.at(start) == QLatin1Char(':')) ++start;
    if (start == typed.size()) return;
    const QString rest = typed.mid(start);
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    // "nas:5000" gives two pieces, while "nas:" gives one and keeps the port from the settings.
    QStringList pieces{colon < 0 ? rest : rest.left(colon)};
    if (colon >= 0 && colon + 1 < rest.size()) pieces.append(rest.mid(colon + 1));
    host = pieces.first();
    if (pieces.size() == 2) {
      bool read = false;
      const qint64 number = pieces.at(1).toLongLong(&read, 10);
      // A port outside this range, or a text that is no number, is passed over without a message:
      // "nas:80" is probed on the port from the settings.
      if (read && number >= 1024 && number <= 65535) port = number;
    }
  } else {
    host = typed;
  }

  const QString protocol = protocolText(settings().useHttps);
  const std::int64_t handle = discoveryHandle();
  networkQueue_->post([handle, host, port, protocol, link = link_] {
    QJsonObject result =
        jsonObject(ZelvoBridge::discoveryProbe(handle, host, std::int32_t(port), protocol));
    if (result.contains(QStringLiteral("error"))) {
      const QString other =
          protocol == QLatin1String("HTTP") ? QStringLiteral("HTTPS") : QStringLiteral("HTTP");
      QJsonObject retry =
          jsonObject(ZelvoBridge::discoveryProbe(handle, host, std::int32_t(port), other));
      // The second answer counts only if it succeeded. When both protocols fail, the user sees the
      // error of the configured one.
      if (!retry.contains(QStringLiteral("error"))) result = retry;
    }
    link->deliver([result](ZelvoStore& store) {
      const QJsonValue error = result.value(QStringLiteral("error"));
      if (error.isString()) {
        store.showToast(error.toString());
      } else {
        store.refreshNearbyDevices();
      }
    });
  });
}

bool ZelvoStore::isFavorite(const QString& fingerprint) const {
  return peers_->isFavorite(fingerprint);
}

// Removal ignores the case of the fingerprint. A device without channels cannot be added, as there
// is no host or port to store, and the list then stays as it was.
void ZelvoStore::toggleFavorite(const PeerDevice& device) {
  QList<FavoriteDevice> updated = favorites();
  if (isFavorite(device.fingerprint)) {
    updated.removeIf([&](const FavoriteDevice& favorite) {
      return favorite.fingerprint.compare(device.fingerprint, Qt::CaseInsensitive) == 0;
    });
  } else if (!device.channels.isEmpty()) {
    const DeviceChannelInfo& channel = device.channels.first();
    updated.append(FavoriteDevice{device.fingerprint, device.alias, channel.host, channel.port,
                                  channel.protocolMode == ProtocolMode::https});
  }
  publishFavorites(updated);
  context_->preferences().saveFavorites(favorites());
}

void ZelvoStore::clearPinPrompt() { publishPinPrompt(std::nullopt); }

}  // namespace zelvo

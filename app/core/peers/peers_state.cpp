/*
 * Keeps the rows of nearby devices in step with the engine, and runs scans, manual probes and
 * favourites. Discovery events are gathered and merged into the rows in one batch by a queued
 * call; each found or changed event also asks for a spaced reading of the engine's list, which
 * replaces the rows only if no report came in meanwhile. Engine calls run on the work lanes with
 * values copied beforehand, and a reading's handle or a scan's generation decides whether its
 * result still counts. After shutdown() no new reading or scan starts.
 */
#include "peers/peers_state.hpp"

#include "peers/device_records.hpp"
#include "model/lenient_json.hpp"
#include "platform/user_defaults.h"
#include "network/network_state.hpp"
#include "bridge/zelvo_bridge.hpp"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <utility>

namespace zelvo {

namespace {

using Lane = WorkLanes::Lane;

QString protocolText(bool https) {
  return https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP");
}

// The instance's devices without this one; nullopt when the list does not
// read. Any thread: the engine answers from memory.
std::optional<QList<PeerDevice>> readNearbyDevices(std::int64_t handle, const QString& own) {
  auto devices = peers::readDeviceList(ZelvoBridge::discoveryDevices(handle));
  if (devices) {
    devices->removeIf([&own](const PeerDevice& device) { return device.fingerprint == own; });
  }
  return devices;
}

// Where a typed address points: the host and the port; nullopt when the
// text names no host.
struct TypedAddress {
  QString host;
  qint64 port = 0;
};
std::optional<TypedAddress> readTypedHost(const QString& typed, qint64 port) {
  if (typed.contains(QLatin1Char(':'))) {
    // At most two pieces; empty pieces are dropped and do not count as a
    // split, so leading colons are skipped and only colons leave nothing.
    qsizetype start = 0;
    while (start < typed.size() && typed.at(start) == QLatin1Char(':')) ++start;
    if (start == typed.size()) return std::nullopt;
    const QString rest = typed.mid(start);
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    QStringList pieces{colon < 0 ? rest : rest.left(colon)};
    if (colon >= 0 && colon + 1 < rest.size()) pieces.append(rest.mid(colon + 1));
    if (pieces.size() == 2) {
      bool read = false;
      const qint64 number = pieces.at(1).toLongLong(&read, 10);
      if (read && number >= 1024 && number <= 65535) port = number;
    }
    return TypedAddress{pieces.first(), port};
  }
  return TypedAddress{typed, port};
}

}  // namespace

PeersState::PeersState(StoreContext& context, Links links, QObject* parent)
    : QObject(parent),
      context_(context),
      links_(std::move(links)),
      nearbyDevices_(new DeviceListModel(this)),
      pinPrompt_(new PinPrompt(this)),
      favorites_(context.preferences().loadFavorites()),
      favoritesWriter_(context.lanes()) {
  // The model asks back through isFavorite instead of holding favourites itself, so setFavorites
  // has to tell it when the answers may have changed.
  nearbyDevices_->setFavoriteTest([this](const QString& fingerprint) { return isFavorite(fingerprint); });
  readingTimer_.setSingleShot(true);
  connect(&readingTimer_, &QTimer::timeout, this, [this] { readDeviceList(); });
}

// ---------------------------------------------------------------------------
// The list

void PeersState::handleDiscoveryEventJson(const QByteArray& json) {
  if (shutDown_) return;
  peers::DiscoveryReport report = peers::readDiscoveryEvent(json);
  switch (report.kind) {
    case peers::DiscoveryReport::Kind::found:
    case peers::DiscoveryReport::Kind::changed:
      if (report.device && report.device->fingerprint != links_.ownFingerprint()) {
        reports_.append(std::move(*report.device));
        // Only the first report of a batch posts the call; ten events handled before it runs cost
        // one pass over the rows.
        if (!std::exchange(reportsPosted_, true)) {
          QMetaObject::invokeMethod(this, &PeersState::applyReports, Qt::QueuedConnection);
        }
      }
      // The list says what the report cannot: the proof of the fingerprint
      // and which channel is best.
      ++reportCount_;
      // The count above rises even for a report without a usable device, so a reading under way at
      // that moment is discarded and repeated.
      readDeviceListSoon();
      break;
    case peers::DiscoveryReport::Kind::multicastFailed:
      links_.network->setMulticastError(true);
      break;
    case peers::DiscoveryReport::Kind::other:
      break;
  }
}

void PeersState::applyReports() {
  // The flag and the gathered reports are both reset before any row changes, so a report arriving
  // from here on posts a batch of its own.
  reportsPosted_ = false;
  const QList<PeerDevice> reports = std::exchange(reports_, {});
  // Devices new to the list go in after it, together, in the order met.
  QList<PeerDevice> added;
  // Maps a fingerprint to its index in `added`, so repeated reports of an unlisted device share
  // one row: reports A, B, A give two entries, with the second A merged into index 0.
  QHash<QString, qsizetype> addedAt;
  for (const PeerDevice& reported : reports) {
    const int row = nearbyDevices_->rowOf(reported.fingerprint);
    if (row >= 0) {
      const PeerDevice& shown = nearbyDevices_->records().at(row);
      nearbyDevices_->replaceDevice(row, peers::withReport(shown, reported));
      continue;
    }
    const auto earlier = addedAt.constFind(reported.fingerprint);
    if (earlier != addedAt.cend()) {
      added[*earlier] = peers::withReport(added[*earlier], reported);
    } else {
      addedAt.insert(reported.fingerprint, added.size());
      added.append(reported);
    }
  }
  nearbyDevices_->appendDevices(added);
}

void PeersState::readDeviceListSoon() {
  // A waiting timer is left alone, so a steady stream of events cannot keep pushing the reading
  // back.
  if (readingTimer_.isActive()) return;
  const std::int64_t since = context_.monotonicMs() - lastReadingMs_;
  // The wait is what remains of the spacing since the last reading started: after a quarter of it,
  // three quarters are left; after more than all of it, none.
  readingTimer_.start(int(std::clamp<std::int64_t>(readingSpacingMs - since, 0, readingSpacingMs)));
}

void PeersState::readDeviceList() {
  // A direct call does the work a waiting timer was set for, so that timer must not fire a second
  // reading.
  readingTimer_.stop();
  if (shutDown_ || links_.discoveryHandle() < 1) return;
  // Requests made during a reading collapse into one flag, and so into one further spaced reading
  // when it ends.
  if (readingRunning_) {
    readingAgain_ = true;
    return;
  }
  readingRunning_ = true;
  lastReadingMs_ = context_.monotonicMs();
  readThen([this] {
    readingRunning_ = false;
    if (std::exchange(readingAgain_, false)) readDeviceListSoon();
  });
}

// `after` runs on each path: at once without a handle, otherwise when the reading is back, even if
// its list was dropped. readDeviceList clears its running flag there and a scan ends there; a path
// that skipped it would leave them stuck.
void PeersState::readThen(std::function<void()> after) {
  const std::int64_t handle = links_.discoveryHandle();
  if (handle < 1) {
    after();
    return;
  }
  // Publishing a list read before a report could take that device's row away again, so the count
  // is noted before the job is sent and compared when the result is back.
  const std::uint64_t reportsBefore = reportCount_;
  context_.lanes().run(
      Lane::Compute, this,
      [handle, own = links_.ownFingerprint()] { return readNearbyDevices(handle, own); },
      [this, handle, reportsBefore, after = std::move(after)](
          const std::optional<QList<PeerDevice>>& devices) {
        // A changed handle means the list came from an instance no longer in use, so it is
        // dropped.
        if (devices && !shutDown_ && links_.discoveryHandle() == handle) {
          // A report newer than the reading may show a device the reading
          // has not seen yet: the next reading tells.
          if (reportCount_ == reportsBefore && reports_.isEmpty()) {
            publishDevices(*devices);
          } else {
            readDeviceListSoon();
          }
        }
        after();
      });
}

void PeersState::publishDevices(const QList<PeerDevice>& devices) {
  if (devices == nearbyDevices_->records()) return;
  nearbyDevices_->setDevices(devices);
}

void PeersState::discoveryStarted() { readDeviceList(); }

void PeersState::shutdown() {
  shutDown_ = true;
  // Makes a scan still on the lane outdated, so its completion returns without starting a reading
  // or touching the scanning flag.
  ++scanGeneration_;
  readingTimer_.stop();
}

// ---------------------------------------------------------------------------
// Scans and probes

void PeersState::scanNearbyDevices() {
  const std::int64_t handle = links_.discoveryHandle();
  if (isScanning_ || handle < 1 || shutDown_) return;
  const AppSettings settings = links_.settings();
  const QStringList addresses = context_.localAddresses();
  links_.network->setLocalIps(addresses);
  setScanning(true);
  // Cleared before the job is sent, so a failure reported during this scan is not wiped.
  links_.network->setMulticastError(false);
  const std::uint64_t generation = ++scanGeneration_;

  context_.lanes().run(
      Lane::Network, this,
      [handle, addresses, settings] {
        // Handle, addresses and settings were copied on the calling side, so the job reads nothing
        // from this object while it runs.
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
      },
      [this, generation] {
        if (scanGeneration_ != generation) return;
        // The scan ends once the list it leaves is shown.
        readThen([this, generation] {
          // Checked a second time because the reading is another trip through a lane, during which
          // shutdown() may have been called.
          if (scanGeneration_ == generation) setScanning(false);
        });
      });
}

void PeersState::probeManualAddress(const QString& text) {
  const QString typed = text.trimmed();
  const std::int64_t handle = links_.discoveryHandle();
  if (typed.isEmpty() || handle < 1) return;

  const AppSettings settings = links_.settings();
  QString host;
  qint64 port = settings.port;
  if (typed.startsWith(QLatin1Char('#'))) {
    QString code = typed.mid(1);
    // Only spaces and tabs are taken off the code.
    qsizetype first = 0;
    qsizetype last = code.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && blank(code.at(first))) ++first;
    while (last > first && blank(code.at(last - 1))) --last;
    code = code.mid(first, last - first);
    const QStringList& localIps = links_.network->localIps();
    const QString base = localIps.isEmpty() ? QString() : localIps.first();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // Without a local address `base` is empty and holds no dot, so that case ends here too.
    if (dot < 0) {
      links_.showToast(QStringLiteral("No local IP detected for #code"));
      return;
    }
    host = base.left(dot + 1) + code;
  } else {
    const auto address = readTypedHost(typed, port);
    if (!address) return;
    host = address->host;
    port = address->port;
  }

  const QString protocol = protocolText(settings.useHttps);
  context_.lanes().run(
      Lane::Network, this,
      [handle, host, port, protocol] {
        // The settings' protocol is tried first and the other one only after an error. If both
        // fail the first result is kept, so the message shown is about the configured protocol.
        nlohmann::json result = lenient::object(
            ZelvoBridge::discoveryProbe(handle, host, std::int32_t(port), protocol));
        if (result.contains("error")) {
          const QString other =
              protocol == QLatin1String("HTTP") ? QStringLiteral("HTTPS") : QStringLiteral("HTTP");
          nlohmann::json retry = lenient::object(
              ZelvoBridge::discoveryProbe(handle, host, std::int32_t(port), other));
          if (!retry.contains("error")) result = std::move(retry);
        }
        return result;
      },
      [this](const nlohmann::json& result) {
        if (const auto error = lenient::optText(result, "error")) {
          links_.showToast(*error);
        } else {
          // The probe's answer is not turned into a row itself; a device it found appears through
          // this reading of the engine's list.
          readDeviceList();
        }
      });
}

// ---------------------------------------------------------------------------
// Favourites and the PIN prompt

bool PeersState::isFavorite(const QString& fingerprint) const {
  return std::any_of(favorites_.cbegin(), favorites_.cend(), [&](const FavoriteDevice& favorite) {
    return favorite.fingerprint.compare(fingerprint, Qt::CaseInsensitive) == 0;
  });
}

void PeersState::toggleFavorite(const PeerDevice& device) {
  QList<FavoriteDevice> updated = favorites_;
  if (isFavorite(device.fingerprint)) {
    // Uses the same comparison as isFavorite, ignoring case. An exact match could leave an entry
    // that still counts as a favourite, and toggling would never remove it.
    updated.removeIf([&](const FavoriteDevice& favorite) {
      return favorite.fingerprint.compare(device.fingerprint, Qt::CaseInsensitive) == 0;
    });
  } else if (!device.channels.isEmpty()) {
    // A favourite stores a single channel, the first, which in the engine's list is the best one.
    // A device without channels has no host to store and is not added.
    const DeviceChannelInfo& channel = device.channels.first();
    updated.append(FavoriteDevice{device.fingerprint, device.alias, channel.host, channel.port,
                                  channel.protocolMode == ProtocolMode::https});
  }
  // Has to come before the post below, which copies favorites_: in the other order the file would
  // get the list from before the toggle.
  setFavorites(updated);
  // The settings file is written off the GUI thread, through a settings
  // object of the writer's own; every toggle stores the list.
  favoritesWriter_.post(
      [file = context_.preferences().defaults().filePath(), favorites = favorites_] {
        platform::UserDefaults defaults(file);
        AppPreferences::writeFavorites(defaults, favorites);
      });
}

void PeersState::flushFavorites() { favoritesWriter_.flush(); }

void PeersState::clearPinPrompt() { pinPrompt_->show(std::nullopt); }

void PeersState::setScanning(bool scanning) {
  if (scanning == isScanning_) return;
  isScanning_ = scanning;
  emit isScanningChanged();
}

void PeersState::setFavorites(const QList<FavoriteDevice>& favorites) {
  if (favorites == favorites_) return;
  // Stored before the refresh, since the model's favourite test reads this list through
  // isFavorite.
  favorites_ = favorites;
  nearbyDevices_->refreshFavorites();
  emit favoritesChanged();
}

}  // namespace zelvo

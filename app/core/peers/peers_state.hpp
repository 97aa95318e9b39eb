#pragma once
// `store.peers`: the nearby devices, favourites, scans, typed addresses and
// the PIN prompt.
//
// The engine's discovery instance owns the devices; the part shows a copy.
// Each discovery report changes the one row of the device it carries, at
// once, whatever else runs (a scan holds the network lane for seconds). What
// a report does not carry (whether the fingerprint was proven, the ranking
// of the channels) comes from the engine's whole list, read on the compute
// lane, never behind a scan: soon after reports, when a scan or a probe ends,
// and when a restart brings a new discovery instance, whose devices no
// report names.
//
// Scans and probes run on the network lane, in turn with restarts: both ask
// the instance a restart replaces. Favourites are written by the one writer
// on the disk lane; the last list is written at shutdown (flushFavorites).

#include "model/list_models.hpp"
#include "model/models.h"
#include "store/store_context.hpp"
#include "transfers/transfer_objects.hpp"

#include <QList>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace zelvo {

class NetworkState;

class PeersState : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::DeviceListModel* nearbyDevices READ nearbyDevices CONSTANT)
  Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
  Q_PROPERTY(int favoriteCount READ favoriteCount NOTIFY favoritesChanged)
  Q_PROPERTY(zelvo::PinPrompt* pinPrompt READ pinPrompt CONSTANT)

 public:
  // What the part reads of the rest of the store.
  struct Links {
    // Takes the addresses a scan reads and the multicast failure.
    NetworkState* network = nullptr;
    std::function<AppSettings()> settings;
    // The discovery instance in use; below 1 when there is none.
    std::function<std::int64_t()> discoveryHandle;
    // This device's fingerprint, left out of the list.
    std::function<QString()> ownFingerprint;
    std::function<void(const QString&)> showToast;
  };

  // Spacing of the list readings that follow reports, in milliseconds: the
  // first report after a quiet spell is followed at once, a crowd's share.
  static constexpr int readingSpacingMs = 250;

  PeersState(StoreContext& context, Links links, QObject* parent = nullptr);

  DeviceListModel* nearbyDevices() const { return nearbyDevices_; }
  bool isScanning() const { return isScanning_; }
  int favoriteCount() const { return int(favorites_.size()); }
  PinPrompt* pinPrompt() const { return pinPrompt_; }
  const QList<FavoriteDevice>& favorites() const { return favorites_; }

  // Announces this device and runs the engine's staged scan; returns at once.
  Q_INVOKABLE void scanNearbyDevices();
  // Registers with the address the user typed (IP, IP:port or #last part).
  Q_INVOKABLE void probeManualAddress(const QString& text);
  // Whether a favourite has this fingerprint, ignoring letter case. Rows of
  // nearbyDevices carry the same answer as their `favorite` role, which
  // follows changes.
  Q_INVOKABLE bool isFavorite(const QString& fingerprint) const;
  Q_INVOKABLE void toggleFavorite(const zelvo::PeerDevice& device);
  // Drops the PIN prompt (its sheet's Cancel).
  Q_INVOKABLE void clearPinPrompt();

  // ---- for the store
  // One event of the discovery instance in use, on the GUI thread.
  void handleDiscoveryEventJson(const QByteArray& json);
  // A restart adopted a new discovery instance: its list is read.
  void discoveryStarted();
  // Shutdown: a scan under way no longer ends the scanning state, and
  // nothing more is read.
  void shutdown();
  // Writes the favourites still waiting for the disk lane, on this thread
  // (after the lanes are closed).
  void flushFavorites();
  void setScanning(bool scanning);
  void setFavorites(const QList<FavoriteDevice>& favorites);

  // ---- tests
  std::uint64_t scanGeneration() const { return scanGeneration_; }

 signals:
  void isScanningChanged();
  void favoritesChanged();

 private:
  // Reads the engine's list on the compute lane; one reading at a time, and
  // one more when something asked for it meanwhile.
  void readDeviceList();
  void readDeviceListSoon();
  // Reads the list of the instance in use on the compute lane, shows it
  // unless reports came meanwhile, then runs `after`.
  void readThen(std::function<void()> after);
  void publishDevices(const QList<PeerDevice>& devices);
  // Applies the reports gathered since the last turn of the event loop.
  void applyReports();

  StoreContext& context_;
  Links links_;
  DeviceListModel* nearbyDevices_;
  PinPrompt* pinPrompt_;
  bool isScanning_ = false;
  QList<FavoriteDevice> favorites_;
  LatestWrite favoritesWriter_;

  std::uint64_t scanGeneration_ = 0;
  bool shutDown_ = false;
  // Reports waiting for the next turn of the event loop: a burst of them
  // changes the list once.
  QList<PeerDevice> reports_;
  bool reportsPosted_ = false;
  // Counts the reports applied: a reading that started before one of them
  // may not show it yet, and is not published.
  std::uint64_t reportCount_ = 0;
  QTimer readingTimer_;
  std::int64_t lastReadingMs_ = std::numeric_limits<std::int64_t>::min() / 2;
  bool readingRunning_ = false;
  bool readingAgain_ = false;
};

}  // namespace zelvo

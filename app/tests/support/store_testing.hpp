#pragma once
// The store's plain fields and publishing paths, for tests only: states that
// only a network peer could otherwise bring about.

#include "peers/device_records.hpp"
#include "store/zelvo_store.hpp"

namespace zelvo {

struct ZelvoStoreTesting {
  static std::optional<QList<PeerDevice>> readDeviceList(const QByteArray& json) {
    return peers::readDeviceList(json);
  }
  static void setSelectedItems(ZelvoStore& store, const QList<SelectedSendItem>& items) {
    store.selection()->setItems(items);
  }
  static std::uint64_t networkGeneration(const ZelvoStore& store) {
    return store.networkServices().generation();
  }
  static std::uint64_t scanGeneration(const ZelvoStore& store) {
    return store.peers()->scanGeneration();
  }
  static void setDiscoveryHandle(ZelvoStore& store, std::int64_t handle) {
    store.networkServices().setDiscoveryHandleForTesting(handle);
  }
  static void setSendCancelToken(ZelvoStore& store, std::int64_t token) {
    store.sender()->setCancelTokenForTesting(token);
  }
  static std::int64_t sendCancelToken(const ZelvoStore& store) { return store.sender()->cancelToken(); }
  static void setLocalIps(ZelvoStore& store, const QStringList& ips) {
    store.network_->setLocalIps(ips);
  }
  // Shows a transfer as the send pipeline or the receive road would.
  static void showTransfer(ZelvoStore& store, const std::optional<ActiveTransferState>& transfer) {
    store.publishActiveTransfer(transfer);
  }
  static void showPinPrompt(ZelvoStore& store, const std::optional<PinPromptState>& prompt) {
    store.publishPinPrompt(prompt);
  }
  static void setNearbyDevices(ZelvoStore& store, const QList<PeerDevice>& devices) {
    store.peers()->nearbyDevices()->setDevices(devices);
  }
  // The server as a restart left it: running on `port`, or stopped with an
  // error.
  static void setServer(ZelvoStore& store, bool running, int port,
                        const std::optional<QString>& error) {
    store.network_->setServer(running, port, error);
  }
  static void setScanning(ZelvoStore& store, bool scanning) { store.peers_->setScanning(scanning); }
  static void setHistory(ZelvoStore& store, const QList<ReceiveHistoryEntry>& entries) {
    store.receiveHistory()->setEntries(entries);
  }
  static void setInstalledApps(ZelvoStore& store, const QList<MacAppItem>& apps) {
    store.selection()->setInstalledApps(apps);
  }
};

}  // namespace zelvo

#pragma once
// What every part of the store is built over: the environment it runs in (the
// user's preferences, the machine's addresses, the engine, the desktop, the
// clock) and the lanes its background work runs on. The store creates one and
// hands it to each part; a part keeps a reference, never the store.

#include "settings/app_preferences.h"
#include "background/work_lanes.hpp"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelvo {

struct EngineFunctions;
namespace platform {
class Desktop;
}

// What the store is built over. Every member left empty means the real thing:
// the user's preferences, the machine's addresses, libzelvo, the desktop.
struct ZelvoStoreEnvironment {
  std::shared_ptr<AppPreferences> preferences;
  // The local IPv4 addresses, best first (FileHelper::getLocalIpv4Addresses).
  std::function<QStringList()> localAddresses;
  // Confines discovery's multicast sockets to interfaces with an address that
  // matches one of these patterns (the discovery configuration's whitelist).
  std::optional<QStringList> discoveryWhitelist;
  // The engine's functions; set as the bridge's table while the store lives.
  const EngineFunctions* engine = nullptr;
  // Follow the desktop portal's colour scheme over D-Bus.
  bool followSystemColorScheme = true;
  // Opening, revealing and the clipboard.
  platform::Desktop* desktop = nullptr;
  // Milliseconds of a clock that never jumps (elapsed times: speed samples).
  std::function<std::int64_t()> monotonicClock;
};

class StoreContext {
 public:
  explicit StoreContext(ZelvoStoreEnvironment environment);
  StoreContext(const StoreContext&) = delete;
  StoreContext& operator=(const StoreContext&) = delete;

  const ZelvoStoreEnvironment& environment() const { return environment_; }
  AppPreferences& preferences() { return *preferences_; }
  const std::shared_ptr<AppPreferences>& sharedPreferences() const { return preferences_; }
  WorkLanes& lanes() { return lanes_; }
  // The machine's local IPv4 addresses, best first.
  QStringList localAddresses() const;
  // Milliseconds of a clock that never jumps.
  std::int64_t monotonicMs() const;
  platform::Desktop& desktop() const;

 private:
  ZelvoStoreEnvironment environment_;
  std::shared_ptr<AppPreferences> preferences_;
  WorkLanes lanes_;
};

}  // namespace zelvo

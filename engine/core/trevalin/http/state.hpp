#pragma once

#include <trevalin/model/discovery.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace trevalin::http::state {

// How long either end of a transfer waits on a body that has stopped moving
// before it gives the transfer up: the receiver for the next bytes, the
// sender for the peer to take any.
inline constexpr std::chrono::seconds kTransferQuietLimit{60};

// The server's description of its own device, made once at server start and
// never changed while it runs. A plain value: copying it gives an independent
// record, so a copy taken under the server's lock can be used after the lock
// is released.
struct ClientInfo {
  std::string alias;
  std::string version;  // "2.2" for a server this engine starts
  std::string fingerprint;
  std::optional<std::string> device_model;
  std::optional<model::discovery::DeviceType> device_type;

  friend bool operator==(const ClientInfo&, const ClientInfo&) = default;
};

}  // namespace trevalin::http::state

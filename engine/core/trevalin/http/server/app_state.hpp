#pragma once

#include <trevalin/http/server/transport/body_budget.hpp>
#include <trevalin/http/server/config.hpp>
#include <trevalin/http/server/common/pin.hpp>
#include <trevalin/http/server/transport/connection_limit.hpp>
#include <trevalin/http/server/events.hpp>
#include <trevalin/http/server/guarded.hpp>
#include <trevalin/util/peer_ip.hpp>
#include <trevalin/http/server/web/web.hpp>
#include <trevalin/http/state.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/lru_map.hpp>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The state every request of one running server shares.
namespace trevalin::http::server {

using state::ClientInfo;

enum class SessionFileStatus : std::uint8_t {
  Waiting = 0,    // may be uploaded
  Receiving = 1,  // an upload is in progress
  Done = 2,       // stored
  Failed = 3,     // given up
};

struct SessionFileV2 {
  model::transfer::FileDto file;
  std::string token;  // the sender must present it with the upload
  SessionFileStatus status = SessionFileStatus::Waiting;
  std::uint8_t attempts = 0;  // uploads begun, saturating at 255
};

struct UploadSessionV2 {
  std::string session_id;
  PeerIp ip;                                   // uploads from another address are refused
  std::map<std::string, SessionFileV2> files;  // only the accepted files, each entering Waiting
  // How many of `files` are Done or Failed; kept by set_status, so that the
  // end of a session is seen without a walk over all its files.
  std::size_t finished = 0;
  // How many of `files` are Receiving, and since when none has been: a
  // session that stays silent too long is ended (v2_session.hpp).
  std::size_t receiving = 0;
  std::chrono::steady_clock::time_point quiet_since = std::chrono::steady_clock::now();
  // Fired when the session is called off before it completes (a cancel from
  // either end, or its sender's silence): its uploads under way stop at once,
  // store nothing and have their connections closed.
  util::CancellationToken called_off;

  // Every file Done or Failed (a session without files counts as complete).
  bool is_complete() const { return finished >= files.size(); }

  // Every change of a file's status goes through here.
  void set_status(SessionFileV2& file, SessionFileStatus status);
};


// The one session slot of the version 2 API.
struct SessionStateV2 {
  // A prepare-upload waits for the owner's decision.
  struct Pending {
    std::string session_id;
    util::CancellationToken cancel;  // the sender's cancel fires it
    PeerIp ip;
  };
  // Files are being received.
  struct Active {
    UploadSessionV2 session;
  };

  std::variant<Pending, Active> value;
};

// Empties the slot of a session that ends before it completes; an active
// session's uploads under way are called off first.
void call_off(std::optional<SessionStateV2>& slot);

using common::pin::PinFailures;

struct V2State {
  std::optional<std::string> pin;
  bool verify_checksums = true;
  util::ChannelSender<ServerEventV2> events;
  Guarded<std::optional<SessionStateV2>> session;
  Guarded<PinFailures> pin_failures{web::kPinFailureCapacity};
  // An active session with no upload in progress for this long ends as if
  // its sender had cancelled: the same patience as with a body that stops.
  std::chrono::milliseconds quiet_session_limit = ConnectionTimeouts{}.body_read;
  // Fired when the server stops; what watches its sessions stops with it.
  util::CancellationToken stopped;

  V2State(std::optional<std::string> pin_, bool verify_checksums_,
          util::ChannelSender<ServerEventV2> events_)
      : pin(std::move(pin_)), verify_checksums(verify_checksums_), events(std::move(events_)) {}
};

struct InternalState {
  std::string token;
  util::ChannelSender<InternalEvent> events;
};

using NonceCache = util::LruMap<std::string, std::vector<std::uint8_t>>;
inline constexpr std::size_t kNonceCacheCapacity = 200;

// Cheap to copy: every copy refers to the same members.
struct AppState {
  std::shared_ptr<Guarded<ClientInfo>> client_info;
  std::shared_ptr<const web::WebState> web;
  std::shared_ptr<Guarded<NonceCache>> received_nonces;
  std::shared_ptr<Guarded<NonceCache>> sent_nonces;
  std::shared_ptr<connection_limit::ConnectionLimiter> connection_limiter;
  // Memory for JSON bodies, which are read whole.
  std::shared_ptr<body_budget::BodyBudget> body_budget;
  std::shared_ptr<InternalState> internal;  // null: no show endpoint
  std::shared_ptr<V2State> v2;              // null: no version 2 API

  // Builds the state of a new server (the version 2 state, the internal
  // state, the browser share, both nonce caches, the limiter of 64 connections
  // with 8 per address, the budget of 64 MiB for JSON bodies).
  static AppState create(std::shared_ptr<Guarded<ClientInfo>> client_info,
                         std::optional<InternalConfig> internal, std::optional<ServerConfigV2> v2,
                         WebConfig web);

  // A copy of our own device description, taken under its lock.
  ClientInfo client_info_copy() const { return client_info->snapshot(); }
};

}  // namespace trevalin::http::server

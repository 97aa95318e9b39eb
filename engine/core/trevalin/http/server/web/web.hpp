#pragma once

#include <trevalin/http/server/common/pin.hpp>
#include <trevalin/http/server/events.hpp>
#include <trevalin/http/server/guarded.hpp>
#include <trevalin/util/peer_ip.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/lru_map.hpp>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// The browser share: its mode in the start configuration and the state the
// running server keeps for it.
namespace trevalin::http::server::web {

// The texts of the browser pages, served as /i18n.json.
struct WebI18n {
  std::string waiting;
  std::string enter_pin;
  std::string invalid_pin;
  std::string too_many_attempts;
  std::string rejected;
  std::string upload_rejected;
  std::string busy;
  std::string files;
  std::string file_name;
  std::string size;
  std::string drop_hint;

  // The built-in English texts.
  static WebI18n defaults();
};

// Replacements for the built-in pages; absent means built-in.
struct WebPages {
  std::optional<std::string> download_page;
  std::optional<std::string> upload_page;
  std::optional<std::string> forbidden_page;
};

struct WebMode {
  struct Disabled {};
  // Browsers may download `files` after the owner approved their session.
  struct Download {
    std::optional<std::string> pin;
    model::transfer::FileMap files;
    util::ChannelSender<WebDownloadEvent> events;
  };
  // Browsers may send files through the upload page.
  struct Upload {};

  std::variant<Disabled, Download, Upload> value;

  static WebMode disabled() { return {Disabled{}}; }
  static WebMode upload() { return {Upload{}}; }
  static WebMode download(std::optional<std::string> pin, model::transfer::FileMap files,
                          util::ChannelSender<WebDownloadEvent> events) {
    return {Download{std::move(pin), std::move(files), std::move(events)}};
  }
};

struct WebConfig {
  WebMode mode = WebMode::disabled();
  WebPages pages;
  WebI18n i18n = WebI18n::defaults();
};

// One browser's download session, keyed by its address text. The approval
// belongs to the browser that asked for it: the one that holds `token` in its
// session cookie, not whatever else runs at that address.
struct WebDownloadSession {
  PeerIp ip;
  bool approved = false;
  std::string token;  // set on approval
  std::chrono::steady_clock::time_point last_used = std::chrono::steady_clock::now();
};

inline constexpr std::size_t kPinFailureCapacity = 200;

// An approved session no request used for this long is over (the share's
// end ends every session at once).
inline constexpr std::chrono::hours kSessionIdleLimit{1};
// At most this many approved sessions are kept; the least recently used
// makes room. (Waiting entries are one per request in flight, which the
// connection limit bounds.)
inline constexpr std::size_t kMaxSessions = 64;

// The running state of a download share.
struct WebDownloadState {
  std::optional<std::string> pin;
  model::transfer::FileMap files;  // never changes while the server runs
  util::ChannelSender<WebDownloadEvent> events;
  Guarded<std::map<std::string, WebDownloadSession>> sessions;
  Guarded<common::pin::PinFailures> pin_failures{kPinFailureCapacity};

  WebDownloadState(std::optional<std::string> pin_, model::transfer::FileMap files_,
                   util::ChannelSender<WebDownloadEvent> events_)
      : pin(std::move(pin_)), files(std::move(files_)), events(std::move(events_)) {}
};

// The share the server keeps, made from the configured mode. Only the tag is
// read outside the browser routes: Disabled makes client certificates
// mandatory, Download sets `download` in the info and register answers.
struct WebShare {
  enum class Tag : std::uint8_t { Disabled = 0, Download = 1, Upload = 2 };

  Tag tag = Tag::Disabled;
  std::shared_ptr<WebDownloadState> download;  // set for Tag::Download

  static WebShare from(WebMode mode);
};

struct WebState {
  WebShare share;
  WebI18n i18n;
  WebPages pages;
};

}  // namespace trevalin::http::server::web

namespace trevalin::http::server {
using web::WebConfig;
using web::WebI18n;
using web::WebMode;
using web::WebPages;
}  // namespace trevalin::http::server

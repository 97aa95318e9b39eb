#pragma once

#include <trevalin/http/dto_v2.hpp>
#include <trevalin/util/peer_ip.hpp>
#include <trevalin/model/file_content.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/util/bytes.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/expected.hpp>
#include <trevalin/util/oneshot.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The events through which a running server asks its owner for decisions,
// and the answers the owner sends back on the one-shot reply channels
// (`responder`). Dropping a responder unanswered is a refusal.
namespace trevalin::http::server {

// The owner's answer to a prepare-upload: the ids it accepts (ids the offer
// did not contain are ignored; an empty set accepts nothing), or a refusal.
struct PrepareUploadDecisionV2 {
  struct Accept {
    std::set<std::string> file_ids;
  };
  struct Reject {};

  std::variant<Accept, Reject> value;

  static PrepareUploadDecisionV2 accept(std::set<std::string> ids) {
    return {Accept{std::move(ids)}};
  }
  static PrepareUploadDecisionV2 reject() { return {Reject{}}; }
};

// Success, or the text of a failure.
using UploadResult = util::Expected<void, std::string>;

// The owner's answer to a file upload: where its bytes go.
struct FileUploadTarget {
  // The server writes the file at `path`, reports the bytes written so far on
  // `progress` and the outcome on `done`. Below a save folder (a "/./" step
  // in `path`) nothing is ever replaced: when something took the name
  // meanwhile, the file is stored beside it under the name numbered " (1)"
  // ... before its extension. `stored_as`, when given, is told the path the
  // file was stored at before `done` reports success.
  struct Path {
    std::string path;
    std::optional<util::ChannelSender<std::uint64_t>> progress;
    util::OneshotSender<UploadResult> done;
    std::optional<util::OneshotSender<std::string>> stored_as{};
  };
  // The body is handed over chunk by chunk; the owner reports its outcome.
  struct Channel {
    util::ChannelSender<util::Bytes> chunks;
    util::OneshotReceiver<UploadResult> result;
  };

  std::variant<Path, Channel> value;
};

struct ServerEventV2 {
  // A peer registered: over TLS its certificate proved the fingerprint it
  // claims; over plain HTTP the fingerprint is its claim alone.
  struct Register {
    dto_v2::RegisterDtoV2 info;
    PeerIp ip;
  };
  // A sender offers files; the owner answers through `responder`.
  struct PrepareUpload {
    std::string session_id;
    PeerIp ip;
    dto_v2::RegisterDtoV2 info;
    // The fingerprint of the sender's client certificate; none without one
    // (plain HTTP, TLS without a certificate), whatever `info` claims.
    std::optional<std::string> sender_fingerprint;
    model::transfer::FileMap files;  // names already normalised
    util::OneshotSender<PrepareUploadDecisionV2> responder;
  };
  // One accepted file arrives; the owner answers with its target.
  struct FileUpload {
    std::string session_id;
    std::string file_id;
    model::transfer::FileDto file;
    util::OneshotSender<FileUploadTarget> responder;
  };
  struct SessionEnd {
    std::string session_id;
    bool cancelled = false;  // false: every file finished
  };
  // A pending prepare-upload ended without a decision.
  struct PrepareUploadAborted {
    std::string session_id;
  };
  // A cancel request that ended no session of ours.
  struct CancelReceived {
    PeerIp ip;
    std::string session_id;
  };
  // The IPv4 listener failed and the server stopped itself.
  struct ListenerFailed {
    std::string message;  // the error followed by its causes
  };

  using Variant = std::variant<Register, PrepareUpload, FileUpload, SessionEnd,
                               PrepareUploadAborted, CancelReceived, ListenerFailed>;
  Variant value;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> ServerEventV2(T&& event)
      : value(std::forward<T>(event)) {}
  ServerEventV2(ServerEventV2&&) noexcept = default;
  ServerEventV2& operator=(ServerEventV2&&) noexcept = default;
};

struct WebDownloadEvent {
  // A browser asks to open a download session; true lets it download.
  struct SessionRequest {
    std::string session_id;
    PeerIp ip;
    std::optional<std::string> user_agent;
    util::OneshotSender<bool> responder;
  };
  // A browser asks for one shared file's bytes.
  struct FileRequest {
    std::string session_id;
    std::string file_id;
    model::transfer::FileDto file;
    util::OneshotSender<model::transfer::FileContent> responder;
  };

  using Variant = std::variant<SessionRequest, FileRequest>;
  Variant value;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> WebDownloadEvent(T&& event)
      : value(std::forward<T>(event)) {}
  WebDownloadEvent(WebDownloadEvent&&) noexcept = default;
  WebDownloadEvent& operator=(WebDownloadEvent&&) noexcept = default;
};

// The argument list of a show request.
struct InternalEvent {
  std::vector<std::string> args;
};

}  // namespace trevalin::http::server

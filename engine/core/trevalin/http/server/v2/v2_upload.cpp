#include <trevalin/http/server/v2/v2.hpp>

#include <trevalin/http/server/common/query.hpp>
#include <trevalin/http/server/v2/v2_session.hpp>
#include <trevalin/storage/save/upload.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <utility>
#include <variant>

namespace trevalin::http::server::v2 {

namespace net = boost::asio;

namespace {

constexpr std::uint8_t kChecksumAttempts = 3;

// The outcome of one attempt, written into the active session with this id;
// true when it completed the session, which is then gone from the slot.
bool record_outcome(V2State& state, const std::string& session_id, const std::string& file_id,
                    UploadOutcome outcome) {
  return state.session.with([&](std::optional<SessionStateV2>& slot) {
    if (!slot) return false;
    auto* active = std::get_if<SessionStateV2::Active>(&slot->value);
    if (active == nullptr || active->session.session_id != session_id) return false;
    UploadSessionV2& session = active->session;
    if (const auto entry = session.files.find(file_id);
        entry != session.files.end() && entry->second.status == SessionFileStatus::Receiving) {
      SessionFileV2& file = entry->second;
      if (outcome == UploadOutcome::Ok) {
        session.set_status(file, SessionFileStatus::Done);
      } else if (outcome == UploadOutcome::ChecksumMismatch && file.attempts < kChecksumAttempts) {
        // The sender may try again with the same token.
        session.set_status(file, SessionFileStatus::Waiting);
      } else {
        session.set_status(file, SessionFileStatus::Failed);
      }
    }
    if (!session.is_complete()) return false;
    slot.reset();
    return true;
  });
}

// Tells the owner that the session is over; the event is on its way before
// the first wait.
util::OneshotReceiver<bool> announce_session_end(V2State& state, std::string session_id) {
  log::info("Upload session finished: {}", session_id);
  return session::start_delivery(state.events,
                                 ServerEventV2::SessionEnd{std::move(session_id), false});
}

// Owes the session the outcome of one upload attempt from the moment the file
// was marked Receiving: a request that is dropped on the way (the sender hung
// up, the server stops) counts as a failed upload, settled by a task of its
// own.
class UploadGuard {
 public:
  UploadGuard(std::string session_id, std::string file_id, std::shared_ptr<V2State> state)
      : session_id_(std::move(session_id)),
        file_id_(std::move(file_id)),
        state_(std::move(state)) {}
  UploadGuard(const UploadGuard&) = delete;
  UploadGuard& operator=(const UploadGuard&) = delete;
  ~UploadGuard() {
    if (!armed_) return;
    util::spawn_detached(finalize_file(std::move(state_), std::move(session_id_),
                                       std::move(file_id_), UploadOutcome::Failed));
  }

  // Records the outcome at once. When that ended the session, the owner's
  // event is on its way and the returned receiver tells when it is queued.
  std::optional<util::OneshotReceiver<bool>> finish(UploadOutcome outcome) {
    armed_ = false;
    if (!record_outcome(*state_, session_id_, file_id_, outcome)) return std::nullopt;
    return announce_session_end(*state_, session_id_);
  }

 private:
  std::string session_id_;
  std::string file_id_;
  std::shared_ptr<V2State> state_;
  bool armed_ = true;
};

struct Claim {
  model::transfer::FileDto file;
  util::CancellationToken called_off;  // the session's
};

// What the sender of an upload that was called off midway is told, just
// before its connection is closed.
AppError upload_cancelled_error() {
  return AppError::message(403, std::string(storage::save::kUploadCancelled));
}

// Marks the file Receiving when the request belongs to it: the active session
// with this id, from the session's own address, a file of the session with
// this token that is waiting for its upload.
std::optional<Claim> claim_file(V2State& v2, const std::string& session_id,
                                const std::string& file_id, const std::string& token,
                                const PeerIp& peer) {
  return v2.session.with([&](std::optional<SessionStateV2>& slot) -> std::optional<Claim> {
    if (!slot) return std::nullopt;
    auto* active = std::get_if<SessionStateV2::Active>(&slot->value);
    if (active == nullptr) return std::nullopt;
    UploadSessionV2& session = active->session;
    if (session.session_id != session_id || !(session.ip == peer)) return std::nullopt;
    const auto entry = session.files.find(file_id);
    if (entry == session.files.end()) return std::nullopt;
    SessionFileV2& file = entry->second;
    if (file.token != token || file.status != SessionFileStatus::Waiting) return std::nullopt;
    session.set_status(file, SessionFileStatus::Receiving);
    if (file.attempts < 255) ++file.attempts;
    return Claim{file.file, session.called_off};
  });
}

}  // namespace

net::awaitable<void> finalize_file(std::shared_ptr<V2State> state, std::string session_id,
                                   std::string file_id, UploadOutcome outcome) {
  if (!record_outcome(*state, session_id, file_id, outcome)) co_return;
  auto queued = announce_session_end(*state, std::move(session_id));
  co_await queued.recv();
}

net::awaitable<RouteResult> upload(const AppState& state, const RequestClientInfo& client,
                                   Request& request) {
  auto required = require_v2(state);
  if (!required) co_return util::unexpected(std::move(required).error());
  const std::shared_ptr<V2State> v2 = std::move(*required);

  const auto query = common::query::parse_query(request.query);
  const auto session_id = query.find("sessionId");
  const auto file_id = query.find("fileId");
  const auto token = query.find("token");
  if (session_id == query.end() || file_id == query.end() || token == query.end()) {
    co_return util::unexpected(AppError::message(400, "Missing parameters"));
  }

  auto claim = claim_file(*v2, session_id->second, file_id->second, token->second, client.peer);
  if (!claim) co_return util::unexpected(invalid_token_error());
  UploadGuard guard(session_id->second, file_id->second, v2);

  storage::save::UploadDescription description;
  description.expected_size = claim->file.size;
  if (v2->verify_checksums) description.expected_sha256 = claim->file.sha256;
  description.times = storage::save::FileTimes::from(claim->file);
  description.called_off = claim->called_off;

  auto [responder, target] = util::oneshot<FileUploadTarget>();
  const bool raised = co_await v2->events.send(ServerEventV2::FileUpload{
      session_id->second, file_id->second, std::move(claim->file), std::move(responder)});
  if (!raised) {
    if (auto queued = guard.finish(UploadOutcome::Failed)) co_await queued->recv();
    co_return util::unexpected(AppError::status(500));
  }
  auto chosen = co_await target.recv();
  if (!chosen) {
    // The owner gave no target (it refuses a name it cannot store, such as
    // one nested too deep); the body stays unread, and the sender is told so.
    if (auto queued = guard.finish(UploadOutcome::Failed)) co_await queued->recv();
    co_return util::unexpected(AppError::message(500, "The receiver did not store this file"));
  }

  // A cancel of the session, from either end, stops the body where it
  // stands: the staged file goes, the owner hears of a failed file, and the
  // answer goes out before the whole body came, which closes the connection.
  using namespace net::experimental::awaitable_operators;
  auto raced = co_await (storage::save::save_req_to_target(request, std::move(*chosen),
                                                          std::move(description)) ||
                         claim->called_off.cancelled());
  if (raced.index() == 1) {
    guard.finish(UploadOutcome::Failed);
    co_return util::unexpected(upload_cancelled_error());
  }
  const auto& saved = std::get<0>(raced);
  // The session end, if this was the last file, reaches the owner before the
  // sender learns the outcome.
  if (auto queued = guard.finish(saved.outcome)) co_await queued->recv();
  if (saved.outcome != UploadOutcome::Ok && claim->called_off.is_cancelled()) {
    co_return util::unexpected(upload_cancelled_error());
  }
  switch (saved.outcome) {
    case UploadOutcome::Ok:
      co_return common::response::status_only(200);
    case UploadOutcome::ChecksumMismatch:
      co_return util::unexpected(AppError::message(422, "Checksum mismatch"));
    case UploadOutcome::Failed:
      break;
  }
  co_return util::unexpected(AppError::status(500));
}

}  // namespace trevalin::http::server::v2

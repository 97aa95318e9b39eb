#include <trevalin/http/server/v2/v2.hpp>

#include <trevalin/http/dto_v2.hpp>
#include <trevalin/http/server/common/collect_to_json.hpp>
#include <trevalin/http/server/common/pin.hpp>
#include <trevalin/http/server/common/query.hpp>
#include <trevalin/http/server/v2/v2_session.hpp>
#include <trevalin/model/limits.hpp>
#include <trevalin/util/filename.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <variant>

namespace trevalin::http::server::v2 {

namespace net = boost::asio;

namespace {

net::awaitable<void> abort_pending_session(std::shared_ptr<V2State> state, std::string session_id) {
  clear_pending_session(*state);
  co_await state->events.send(ServerEventV2::PrepareUploadAborted{std::move(session_id)});
}

// Owns the pending session of a prepare-upload until the request has either
// handed it over as an active session or cleared it; a request that ends any
// other way (failure, cancellation, the sender hanging up) gives the slot back
// and tells the owner that the offer is off.
class PendingSessionGuard {
 public:
  PendingSessionGuard(std::string session_id, std::shared_ptr<V2State> state)
      : session_id_(std::move(session_id)), state_(std::move(state)) {}
  PendingSessionGuard(const PendingSessionGuard&) = delete;
  PendingSessionGuard& operator=(const PendingSessionGuard&) = delete;
  ~PendingSessionGuard() {
    if (!armed_) return;
    util::spawn_detached(abort_pending_session(std::move(state_), std::move(session_id_)));
  }

  // The owner decided that nothing comes of the offer: the slot is freed
  // without an event.
  void clear() {
    armed_ = false;
    clear_pending_session(*state_);
  }

  // The session went on as an active one.
  void disarm() { armed_ = false; }

 private:
  std::string session_id_;
  std::shared_ptr<V2State> state_;
  bool armed_ = true;
};

struct Decided {
  std::optional<PrepareUploadDecisionV2> decision;  // nullopt: the responder was dropped
};
struct CancelledBySender {};

bool coin_flip() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::bernoulli_distribution(0.5)(generator);
}

// Whichever comes first: the owner's decision or the sender's cancel. When
// both are ready at once, either may win; the order of the race is drawn
// anew each time.
net::awaitable<std::variant<Decided, CancelledBySender>> select_decision(
    util::OneshotReceiver<PrepareUploadDecisionV2>& decision,
    const util::CancellationToken& cancel) {
  using namespace net::experimental::awaitable_operators;
  if (coin_flip()) {
    auto first = co_await (decision.recv() || cancel.cancelled());
    if (first.index() == 0) co_return Decided{std::get<0>(std::move(first))};
    co_return CancelledBySender{};
  }
  auto first = co_await (cancel.cancelled() || decision.recv());
  if (first.index() == 1) co_return Decided{std::get<1>(std::move(first))};
  co_return CancelledBySender{};
}

// The accepted files, each with a fresh token, waiting for its upload.
std::map<std::string, SessionFileV2> accepted_session_files(const model::transfer::FileMap& offered,
                                                            const std::set<std::string>& accepted) {
  std::map<std::string, SessionFileV2> files;
  for (const auto& [id, file] : offered) {
    if (!accepted.contains(id)) continue;
    files.emplace(id, SessionFileV2{file, session::random_uuid(), SessionFileStatus::Waiting, 0});
  }
  return files;
}

// The refusal of an offer whose sender or file names are over their bounds.
std::optional<std::string> over_long_offer(const dto_v2::PrepareUploadRequestDtoV2& offer) {
  if (auto refused = model::limits::over_long_member(offer.info)) return refused;
  for (const auto& [id, file] : offer.files) {
    if (file.file_name.size() > model::limits::kMaxFileNameBytes) {
      return model::limits::too_long_message("File name", model::limits::kMaxFileNameBytes);
    }
  }
  return std::nullopt;
}

}  // namespace

void clear_pending_session(V2State& state) {
  state.session.with([](std::optional<SessionStateV2>& slot) {
    if (slot && std::holds_alternative<SessionStateV2::Pending>(slot->value)) slot.reset();
  });
}

net::awaitable<RouteResult> prepare_upload(const AppState& state, const RequestClientInfo& client,
                                           Request& request) {
  auto required = require_v2(state);
  if (!required) co_return util::unexpected(std::move(required).error());
  const std::shared_ptr<V2State> v2 = std::move(*required);

  // Everything that does not depend on the PIN is judged before it: a
  // request that can never reach the owner must answer the same whether its
  // PIN is right or wrong, or it would tell the PIN without anyone seeing a
  // prompt.
  auto offer = co_await common::collect_to_json::collect_to_json<dto_v2::PrepareUploadRequestDtoV2>(
      request, common::collect_to_json::kPrepareUploadBodyLimit);
  if (!offer) co_return util::unexpected(std::move(offer).error());
  if (offer->files.empty()) co_return util::unexpected(AppError::bad_request("No files provided"));
  // What the sender says of itself and its files goes on to the owner, its
  // window and its history: texts longer than any device or file system
  // uses are refused here, with the member that is too long.
  if (auto refused = over_long_offer(*offer)) {
    co_return util::unexpected(AppError::bad_request(std::move(*refused)));
  }

  // Names are compared and stored in one form from here on.
  for (auto& [id, file] : offer->files) file.file_name = util::filename::normalize(file.file_name);

  const auto checked_fingerprint = client.sender_fingerprint(offer->info.fingerprint);
  if (checked_fingerprint && !fingerprints_equal(*checked_fingerprint, offer->info.fingerprint)) {
    co_return util::unexpected(
        AppError::message(403, "Fingerprint does not match the client certificate"));
  }
  const bool busy = v2->session.with([](const std::optional<SessionStateV2>& slot) {
    return slot.has_value();
  });
  if (busy) co_return util::unexpected(AppError::message(409, "Blocked by another session"));

  const auto query = common::query::parse_query(request.query);
  if (auto refused = common::pin::check_pin(v2->pin, v2->pin_failures, query, client.peer.ip)) {
    co_return util::unexpected(std::move(*refused));
  }

  // The owner learns only a fingerprint a certificate proved: over plain HTTP
  // the claim is in `info` and proves nothing.
  auto sender_fingerprint = client.certificate_fingerprint();

  std::string session_id = session::random_uuid();
  const util::CancellationToken cancel;
  const bool reserved = v2->session.with([&](std::optional<SessionStateV2>& slot) {
    if (slot) return false;
    slot.emplace(SessionStateV2{SessionStateV2::Pending{session_id, cancel, client.peer}});
    return true;
  });
  if (!reserved) co_return util::unexpected(AppError::message(409, "Blocked by another session"));
  PendingSessionGuard guard(session_id, v2);

  auto [responder, decision] = util::oneshot<PrepareUploadDecisionV2>();
  const bool raised = co_await v2->events.send(
      ServerEventV2::PrepareUpload{session_id, client.peer, offer->info, sender_fingerprint,
                                   offer->files, std::move(responder)});
  if (!raised) co_return util::unexpected(AppError::status(500));

  auto outcome = co_await select_decision(decision, cancel);
  if (std::holds_alternative<CancelledBySender>(outcome)) {
    co_return util::unexpected(AppError::message(403, "Cancelled by sender"));
  }
  auto& answer = std::get<Decided>(outcome).decision;
  if (!answer) co_return util::unexpected(AppError::status(500));
  const auto* accept = std::get_if<PrepareUploadDecisionV2::Accept>(&answer->value);
  if (accept == nullptr) {
    guard.clear();
    co_return util::unexpected(AppError::message(403, "Rejected"));
  }

  auto files = accepted_session_files(offer->files, accept->file_ids);
  if (files.empty()) {
    guard.clear();
    co_return common::response::status_only(204);
  }

  dto_v2::PrepareUploadResponseDtoV2 response{session_id, {}};
  for (const auto& [id, file] : files) response.files.emplace(id, file.token);
  v2->session.with([&](std::optional<SessionStateV2>& slot) {
    UploadSessionV2 active;
    active.session_id = session_id;
    active.ip = client.peer;
    active.files = std::move(files);
    slot.emplace(SessionStateV2{SessionStateV2::Active{std::move(active)}});
  });
  guard.disarm();
  session::watch_for_silence(v2, session_id);
  log::info("Upload session created: {}", session_id);
  co_return common::response::json_response(200, std::move(response)).into_response();
}

}  // namespace trevalin::http::server::v2

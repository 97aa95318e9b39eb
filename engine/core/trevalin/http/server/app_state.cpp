/*
 * Builds the state that a server's requests share and keeps the bookkeeping of its one upload
 * session. Status changes adjust the session's counters, from which completion and silence can be
 * told without walking the files. Calling a session off empties the slot those counters live in.
 */
#include <trevalin/http/server/app_state.hpp>

namespace trevalin::http::server {

namespace {

bool is_final(SessionFileStatus status) {
  return status == SessionFileStatus::Done || status == SessionFileStatus::Failed;
}

}  // namespace

void UploadSessionV2::set_status(SessionFileV2& file, SessionFileStatus status) {
  // The old status is uncounted before it is overwritten, so repeating a final status leaves the
  // total unchanged.
  if (is_final(file.status) && finished > 0) --finished;
  if (file.status == SessionFileStatus::Receiving && receiving > 0) {
    --receiving;
    // Silence starts when the last upload leaves Receiving: with two under way, the first to end
    // only lowers the count to 1.
    if (receiving == 0) quiet_since = std::chrono::steady_clock::now();
  }
  file.status = status;
  if (is_final(status)) ++finished;
  if (status == SessionFileStatus::Receiving) ++receiving;
}

void call_off(std::optional<SessionStateV2>& slot) {
  if (!slot) return;
  if (auto* active = std::get_if<SessionStateV2::Active>(&slot->value)) {
    // Must precede the reset, which destroys the session and its token; a pending session's token
    // is not fired here.
    active->session.called_off.cancel();
  }
  slot.reset();
}

AppState AppState::create(std::shared_ptr<Guarded<ClientInfo>> client_info,
                          std::optional<InternalConfig> internal, std::optional<ServerConfigV2> v2,
                          WebConfig web) {
  AppState state;
  if (v2) {
    state.v2 =
        std::make_shared<V2State>(std::move(v2->pin), v2->verify_checksums, std::move(v2->events));
  }
  if (internal) {
    state.internal = std::make_shared<InternalState>(
        InternalState{std::move(internal->token), std::move(internal->events)});
  }
  state.web = std::make_shared<const web::WebState>(web::WebState{
      web::WebShare::from(std::move(web.mode)), std::move(web.i18n), std::move(web.pages)});
  state.received_nonces = std::make_shared<Guarded<NonceCache>>(kNonceCacheCapacity);
  state.sent_nonces = std::make_shared<Guarded<NonceCache>>(kNonceCacheCapacity);
  state.connection_limiter = connection_limit::ConnectionLimiter::create(
      connection_limit::ConnectionLimiter::kDefaultMaxTotal,
      connection_limit::ConnectionLimiter::kDefaultMaxPerIp);
  state.body_budget = body_budget::BodyBudget::create(body_budget::BodyBudget::kDefaultTotal,
                                                     body_budget::BodyBudget::kDefaultPerAddress);
  // Shared with the caller, so later changes to the description reach requests.
  state.client_info = std::move(client_info);
  return state;
}

}  // namespace trevalin::http::server

/*
 * Handles a sender calling off its own transfer, looking first for a pending offer and then for an
 * active session in the one slot of V2State. A pending offer is only signalled through its token,
 * while an active session is ended here. Both lookups require the peer that opened the session,
 * and failing to match is not an error to the caller.
 */
#include <trevalin/http/server/v2/v2.hpp>

#include <trevalin/http/server/common/query.hpp>
#include <trevalin/http/server/v2/v2_session.hpp>
#include <trevalin/util/log.hpp>

#include <optional>
#include <string>
#include <variant>

namespace trevalin::http::server::v2 {

namespace net = boost::asio;

net::awaitable<RouteResult> cancel(const AppState& state, const RequestClientInfo& client,
                                   Request& request) {
  auto required = require_v2(state);
  if (!required) co_return util::unexpected(std::move(required).error());
  const std::shared_ptr<V2State> v2 = std::move(*required);

  const auto query = common::query::parse_query(request.query);
  std::optional<std::string> session_id;
  if (const auto given = query.find("sessionId"); given != query.end()) {
    session_id = given->second;
  }

  // A pending offer of this sender: the waiting prepare-upload sees the
  // cancellation, answers its sender and gives the slot back itself.
  const bool cancelled_pending = v2->session.with([&](std::optional<SessionStateV2>& slot) {
    if (!slot) return false;
    const auto* pending = std::get_if<SessionStateV2::Pending>(&slot->value);
    if (pending == nullptr || !(pending->ip == client.peer)) return false;
    // The id is optional for a pending offer: without one, the peer match is enough, but a wrong
    // one leaves the offer alone.
    if (session_id && *session_id != pending->session_id) return false;
    log::info("Pending upload session cancelled by sender: {}", pending->session_id);
    pending->cancel.cancel();
    return true;
  });
  // An active session is ended only by its id, so past this line session_id holds a value and may
  // be dereferenced.
  if (cancelled_pending || !session_id) co_return common::response::status_only(200);

  const bool cleared_active = v2->session.with([&](std::optional<SessionStateV2>& slot) {
    if (!slot) return false;
    const auto* active = std::get_if<SessionStateV2::Active>(&slot->value);
    if (active == nullptr || active->session.session_id != *session_id ||
        !(active->session.ip == client.peer)) {
      return false;
    }
    // `active` points into the slot and must not be used after this call.
    call_off(slot);
    return true;
  });

  std::optional<util::OneshotReceiver<bool>> queued;
  if (cleared_active) {
    log::info("Upload session cancelled by sender: {}", *session_id);
    queued = session::start_delivery(v2->events, ServerEventV2::SessionEnd{*session_id, true});
  } else {
    queued = session::start_delivery(v2->events,
                                     ServerEventV2::CancelReceived{client.peer, *session_id});
  }
  // Either branch has filled `queued`; the result is ignored, so a closed channel still gives 200.
  co_await queued->recv();
  co_return common::response::status_only(200);
}

}  // namespace trevalin::http::server::v2

#include <trevalin/http/server/v2/v2.hpp>

#include <trevalin/http/dto_v2.hpp>
#include <trevalin/http/server/common/collect_to_json.hpp>
#include <trevalin/model/limits.hpp>
#include <trevalin/util/log.hpp>

namespace trevalin::http::server::v2 {

namespace {

// Our description as both answers give it: always our protocol version, and
// `download` exactly while a download share is configured.
dto_v2::RegisterResponseDtoV2 own_description(const AppState& state) {
  const ClientInfo info = state.client_info_copy();
  return dto_v2::RegisterResponseDtoV2{
      .alias = info.alias,
      .version = kProtocolVersion,
      .device_model = info.device_model,
      .device_type = info.device_type,
      .fingerprint = info.fingerprint,
      .download = state.web->share.tag == web::WebShare::Tag::Download,
  };
}

}  // namespace

util::Expected<std::shared_ptr<V2State>, AppError> require_v2(const AppState& state) {
  if (!state.v2) return util::unexpected(AppError::status(404));
  return state.v2;
}

AppError invalid_token_error() {
  return AppError::message(403, "Invalid token or IP address");
}

boost::asio::awaitable<RouteResult> info(const AppState& state, const RequestClientInfo&,
                                         Request&) {
  co_return common::response::json_response(200, own_description(state)).into_response();
}

boost::asio::awaitable<RouteResult> register_(const AppState& state,
                                              const RequestClientInfo& client, Request& request) {
  auto v2 = require_v2(state);
  if (!v2) co_return util::unexpected(std::move(v2).error());

  auto dto = co_await common::collect_to_json::collect_to_json<dto_v2::RegisterDtoV2>(
      request, common::collect_to_json::kSmallJsonBodyLimit);
  if (!dto) co_return util::unexpected(std::move(dto).error());

  // Only a fingerprint can name a device; the rest of what the peer says of
  // itself is kept to its bounds, and the peer still gets our answer.
  if (!model::limits::cut_to_bounds(*dto)) {
    co_return util::unexpected(AppError::bad_request(
        model::limits::too_long_message("Fingerprint", model::limits::kMaxFingerprintBytes)));
  }

  // A certificate proves a claim; plain HTTP carries the claim alone, which
  // discovery takes for what it is (the sender is known by it, never
  // verified by it). TLS without a certificate carries nothing to check.
  const auto certificate = client.certificate_fingerprint();
  const bool raise =
      certificate ? fingerprints_equal(*certificate, dto->fingerprint) : !client.is_tls;
  if (raise) {
    if (!certificate) {
      log::debug("Register from {} over plain HTTP: its fingerprint is claimed, not proven",
                 client.peer);
    }
    // Never waits: a slow reader of the events must not delay the answer.
    const auto sent = (*v2)->events.try_send(ServerEventV2::Register{*dto, client.peer});
    if (sent == util::TrySendResult::Full) {
      log::warn("Dropped a register event: {}", "the event channel is full");
    } else if (sent == util::TrySendResult::Closed) {
      log::warn("Dropped a register event: {}", "the event channel is closed");
    }
  } else {
    log::info(
        "Ignoring register from {}: claimed fingerprint is not proven by a client certificate",
        client.peer);
  }
  co_return common::response::json_response(200, own_description(state)).into_response();
}

}  // namespace trevalin::http::server::v2

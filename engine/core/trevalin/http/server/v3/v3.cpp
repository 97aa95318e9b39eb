/*
 * Answers the two version 3 routes, and both begin by reading a size-limited JSON body and handing
 * back that step's error as it is. The nonce route then decodes and measures the peer's nonce
 * before it touches the two nonce caches shared through AppState, where both sides' nonces end up
 * under the same client identifier. The register route changes no shared state: it reads a copy of
 * our client info and the mode of the browser share.
 */
#include <trevalin/http/server/v3/v3.hpp>

#include <trevalin/crypto/nonce.hpp>
#include <trevalin/http/dto.hpp>
#include <trevalin/http/server/common/collect_to_json.hpp>
#include <trevalin/util/base64.hpp>
#include <trevalin/util/log.hpp>

#include <vector>

namespace trevalin::http::server::v3 {

namespace {

namespace cj = common::collect_to_json;

}  // namespace

boost::asio::awaitable<RouteResult> nonce_exchange(const AppState& state,
                                                   const RequestClientInfo& client,
                                                   Request& request) {
  auto body = co_await cj::collect_to_json<dto::NonceRequest>(request, cj::kSmallJsonBodyLimit);
  if (!body) co_return util::unexpected(std::move(body).error());

  auto theirs = util::base64::decode(body->nonce);
  if (!theirs) {
    log::warn("Failed to decode nonce from base64");
    co_return util::unexpected(AppError::bad_request("Invalid nonce format"));
  }
  // The limits count decoded bytes, not base64 characters: a 12-byte nonce arrives as 16
  // characters and is still refused.
  if (theirs->size() < kMinNonceLength || theirs->size() > kMaxNonceLength) {
    log::warn("Invalid nonce received");
    co_return util::unexpected(AppError::bad_request("Invalid nonce"));
  }

  const std::string identifier = client.identifier();
  // Declared outside the locked block, so the response is built after both locks are released.
  std::string encoded;
  {
    // Both caches change together for one client: received first, then sent,
    // and nothing else takes both locks.
    auto received = state.received_nonces->lock();
    received->put(identifier, std::move(*theirs));
    const crypto::nonce::Nonce ours = crypto::nonce::generate_nonce();
    encoded = util::base64::encode(ours);
    auto sent = state.sent_nonces->lock();
    sent->put(identifier, std::vector<std::uint8_t>(ours.begin(), ours.end()));
    log::info("Nonce exchange successful for client: {} (ID: {})", client.peer, identifier);
  }
  co_return common::response::json_response(200, dto::NonceResponse{std::move(encoded)})
      .into_response();
}

boost::asio::awaitable<RouteResult> register_(const AppState& state, const RequestClientInfo&,
                                              Request& request) {
  auto body = co_await cj::collect_to_json<dto::RegisterDto>(request, cj::kSmallJsonBodyLimit);
  if (!body) co_return util::unexpected(std::move(body).error());

  const ClientInfo info = state.client_info_copy();
  // The token field carries our fingerprint. An upload share reports has_web_interface as false,
  // since only the Download tag sets it.
  dto::RegisterResponseDto answer{
      .alias = info.alias,
      .version = info.version,
      .device_model = info.device_model,
      .device_type = info.device_type,
      .token = info.fingerprint,
      .has_web_interface = state.web->share.tag == web::WebShare::Tag::Download,
  };
  co_return common::response::json_response(200, std::move(answer)).into_response();
}

}  // namespace trevalin::http::server::v3

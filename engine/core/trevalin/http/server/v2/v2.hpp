#pragma once

#include <trevalin/http/server/app_state.hpp>
#include <trevalin/http/server/common/error.hpp>
#include <trevalin/http/server/common/response.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/storage/save/upload.hpp>
#include <trevalin/util/expected.hpp>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

// The version 2 API of the peer protocol.
namespace trevalin::http::server::v2 {

using common::response::Response;
using RouteResult = util::Expected<Response, AppError>;

// The protocol version this server speaks in its answers.
inline constexpr const char* kProtocolVersion = "2.2";

// The version 2 state, or 404 when the server runs without it.
util::Expected<std::shared_ptr<V2State>, AppError> require_v2(const AppState& state);

// 403 "Invalid token or IP address".
AppError invalid_token_error();

// GET /api/trevalin/v1/info and /api/trevalin/v2/info: who this device is.
boost::asio::awaitable<RouteResult> info(const AppState& state, const RequestClientInfo& client,
                                         Request& request);

// POST /api/trevalin/v2/register: a peer introduces itself; it is passed on
// as a register event when a certificate proves its claimed fingerprint, or
// over plain HTTP, where the claim is all there is. Its alias, version and
// model are cut to their bounds; an over-long fingerprint is refused (400).
// (`register` itself is a reserved word.)
boost::asio::awaitable<RouteResult> register_(const AppState& state,
                                              const RequestClientInfo& client, Request& request);

// POST /api/trevalin/v2/prepare-upload: a sender offers files; the owner
// decides which to take. Holds the server's one session slot from the offer
// on: pending while the owner decides, active once files were accepted.
boost::asio::awaitable<RouteResult> prepare_upload(const AppState& state,
                                                   const RequestClientInfo& client,
                                                   Request& request);

// Empties the session slot when it holds a pending session. Raises no event.
void clear_pending_session(V2State& state);

// POST /api/trevalin/v2/upload: the bytes of one accepted file, stored where
// the owner says.
boost::asio::awaitable<RouteResult> upload(const AppState& state, const RequestClientInfo& client,
                                           Request& request);

using storage::save::UploadOutcome;

// Records the outcome of one upload attempt in the active session with this
// id (nothing when that session is gone) and ends the session, with
// ServerEventV2::SessionEnd, once every file is done or failed.
boost::asio::awaitable<void> finalize_file(std::shared_ptr<V2State> state, std::string session_id,
                                           std::string file_id, UploadOutcome outcome);

// POST /api/trevalin/v2/cancel: the sender calls its transfer off. Always 200.
boost::asio::awaitable<RouteResult> cancel(const AppState& state, const RequestClientInfo& client,
                                           Request& request);

}  // namespace trevalin::http::server::v2

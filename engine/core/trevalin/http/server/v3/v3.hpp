#pragma once

#include <trevalin/http/server/app_state.hpp>
#include <trevalin/http/server/common/error.hpp>
#include <trevalin/http/server/common/response.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/util/expected.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>

// The version 3 routes this server answers, so that version 3 peers can talk
// to it: the nonce exchange and the version 3 register. Neither needs the
// version 2 API.
namespace trevalin::http::server::v3 {

using common::response::Response;
using RouteResult = util::Expected<Response, AppError>;

// The accepted lengths of a peer's nonce, in bytes, both included.
inline constexpr std::size_t kMinNonceLength = 16;
inline constexpr std::size_t kMaxNonceLength = 128;

// POST /api/trevalin/v3/nonce: records the peer's nonce under its client
// identifier and answers with a fresh one of ours, recorded the same way.
boost::asio::awaitable<RouteResult> nonce_exchange(const AppState& state,
                                                   const RequestClientInfo& client,
                                                   Request& request);

// POST /api/trevalin/v3/register: answers with our version 3 description. The
// peer's record is only checked for its form; it raises no event.
// (`register` itself is a reserved word.)
boost::asio::awaitable<RouteResult> register_(const AppState& state,
                                              const RequestClientInfo& client, Request& request);

}  // namespace trevalin::http::server::v3

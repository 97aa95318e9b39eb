#pragma once

#include <trevalin/http/server/common/error.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/util/json_reader.hpp>
#include <trevalin/util/log.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>

namespace trevalin::http::server::common::collect_to_json {

// Caps on JSON request bodies, which are read whole before they are parsed.
// Register, nonce and show bodies are small records.
inline constexpr std::size_t kSmallJsonBodyLimit = 64 * 1024;
// A prepare-upload carries a sent text whole in a file's preview.
inline constexpr std::size_t kPrepareUploadBodyLimit = 16 * 1024 * 1024;

// Reads the whole body (at most `limit` bytes, taken from the server's
// budget for such bodies) and parses it as record T. A body over the cap:
// 413; one the budget has no room for: 503, before its bytes are read (the
// connection then closes); a read failure: 500 "Internal server error"; not
// the record: 400 "Invalid JSON body".
template <typename T>
boost::asio::awaitable<util::Expected<T, error::AppError>> collect_to_json(Request& request,
                                                                           std::size_t limit) {
  // Declared before the body, so the memory is given back after the body's.
  body_budget::Reservation reservation;
  if (request.state && request.state->body_budget && request.client) {
    // A body that stops arriving may lose its memory to a newer one: its
    // connection then ends.
    reservation = request.state->body_budget->reserve(
        request.client->peer.ip, request.closing.value_or(util::CancellationToken()));
  }
  auto body = co_await request.read_body(limit, &reservation);
  if (!body) {
    if (body.error().kind == BodyError::Kind::TooLarge) {
      co_return util::unexpected(error::AppError::status(413));
    }
    if (body.error().kind == BodyError::Kind::OverBudget) {
      log::warn("Refusing a request body: the memory for request bodies is taken");
      co_return util::unexpected(error::AppError::status(503));
    }
    co_return util::unexpected(error::AppError::transport(body.error().message));
  }
  auto parsed = util::json_reader::read<T>(*body);
  if (!parsed) {
    log::warn("Failed to parse JSON body: {}", parsed.error());
    co_return util::unexpected(error::AppError::bad_request("Invalid JSON body"));
  }
  co_return std::move(*parsed);
}

}  // namespace trevalin::http::server::common::collect_to_json

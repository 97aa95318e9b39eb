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

// Reads the whole body (at most `limit` bytes) and parses it as record T.
// A body over the cap: 413; a read failure: 500 "Internal server error"; not
// the record: 400 "Invalid JSON body".
template <typename T>
boost::asio::awaitable<util::Expected<T, error::AppError>> collect_to_json(Request& request,
                                                                           std::size_t limit) {
  auto body = co_await request.read_body(limit);
  if (!body) {
    if (body.error().kind == BodyError::Kind::TooLarge) {
      co_return util::unexpected(error::AppError::status(413));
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

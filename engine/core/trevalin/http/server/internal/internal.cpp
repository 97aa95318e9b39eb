/*
 * Serves the show request by passing its arguments to the owner's event channel. The checks run
 * from cheapest to dearest: is the endpoint configured, does the query carry the token, does the
 * body fit the small JSON limit, does it parse. The first that fails decides the status, and the
 * event is sent only after all have passed.
 */
#include <trevalin/http/server/internal/internal.hpp>

#include <trevalin/http/server/common/collect_to_json.hpp>
#include <trevalin/http/server/common/query.hpp>
#include <trevalin/util/log.hpp>

#include <openssl/crypto.h>

#include <string_view>

namespace trevalin::http::server::internal {

namespace {

// Compared in constant time: the token is a secret, and how long a refusal
// takes must not tell how much of a guess was right.
bool token_matches(std::string_view given, std::string_view expected) {
  // CRYPTO_memcmp reads the same number of bytes from both buffers, so unequal lengths have to be
  // ruled out first.
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

std::unique_ptr<util::json_reader::ValueReader> make_json_reader(ShowRequest& out) {
  auto reader = std::make_unique<util::json_reader::ObjectReader>("ShowRequest");
  reader->required("args", out.args);
  return reader;
}

boost::asio::awaitable<RouteResult> show(const AppState& state, const RequestClientInfo&,
                                         Request& request) {
  if (!state.internal) co_return util::unexpected(AppError::status(404));

  const auto query = common::query::parse_query(request.query);
  const auto token = query.find("token");
  // Checked before the body is read, so a caller without the token cannot make the server buffer
  // one. A missing and a wrong token get the same answer.
  if (token == query.end() || !token_matches(token->second, state.internal->token)) {
    co_return util::unexpected(AppError::message(403, "Invalid token"));
  }

  auto body = co_await request.read_body(common::collect_to_json::kSmallJsonBodyLimit);
  if (!body) {
    if (body.error().kind == BodyError::Kind::TooLarge) {
      co_return util::unexpected(AppError::status(413));
    }
    co_return util::unexpected(AppError::transport(body.error().message));
  }

  ShowRequest show_request;
  // An empty body is not a parse error: it counts as a show without arguments, and the event goes
  // out with an empty list.
  if (!body->empty()) {
    auto parsed = util::json_reader::read<ShowRequest>(*body);
    if (!parsed) {
      log::warn("Failed to parse show request body: {}", parsed.error());
      co_return util::unexpected(AppError::bad_request("Invalid JSON body"));
    }
    show_request = std::move(*parsed);
  }

  // A closed channel loses the event; the caller still gets its 200.
  co_await state.internal->events.send(InternalEvent{std::move(show_request.args)});
  co_return Response(200, common::response::empty_body());
}

}  // namespace trevalin::http::server::internal

#pragma once

#include <trevalin/http/server/app_state.hpp>
#include <trevalin/http/server/common/error.hpp>
#include <trevalin/http/server/common/response.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/util/expected.hpp>
#include <trevalin/util/json_reader.hpp>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

// The internal show endpoint: a holder of the secret token hands the running
// engine a list of argument texts. Only a server started with an internal
// configuration answers it; every other server answers 404.
namespace trevalin::http::server::internal {

using common::response::Response;
using RouteResult = util::Expected<Response, AppError>;

// The body of a show request; other members are ignored.
struct ShowRequest {
  std::vector<std::string> args;
};

std::unique_ptr<util::json_reader::ValueReader> make_json_reader(ShowRequest& out);

// POST /api/trevalin/v2/show?token=...: passes the arguments on as an
// InternalEvent and answers 200 with an empty body.
boost::asio::awaitable<RouteResult> show(const AppState& state, const RequestClientInfo& client,
                                         Request& request);

}  // namespace trevalin::http::server::internal

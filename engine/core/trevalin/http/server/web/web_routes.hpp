#pragma once

#include <trevalin/http/server/app_state.hpp>
#include <trevalin/http/server/common/error.hpp>
#include <trevalin/http/server/common/response.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/http/server/web/web.hpp>
#include <trevalin/model/file_content.hpp>
#include <trevalin/util/expected.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The routes of the browser share: the page at "/", its texts at
// "/i18n.json", and the two routes through which the download page opens a
// session and fetches the shared files. None of them needs the version 2 API.
namespace trevalin::http::server::web {

using common::response::Response;
using RouteResult = util::Expected<Response, AppError>;

// ---------------------------------------------------------------- share-wide

// GET "/": the page of the share mode; 403 with the forbidden page while no
// share is configured.
boost::asio::awaitable<RouteResult> index(const AppState& state, const RequestClientInfo& client,
                                          Request& request);

// GET "/i18n.json": the page texts as one compact JSON object.
boost::asio::awaitable<RouteResult> i18n(const AppState& state, const RequestClientInfo& client,
                                         Request& request);

// The download share's state; 403 "Web download not initialized." otherwise
// (also while the upload page is configured).
util::Expected<std::shared_ptr<WebDownloadState>, AppError> require_web(const AppState& state);

// An HTML answer with that status ("text/html; charset=utf-8").
Response html_response(std::uint16_t status, std::string text);

// The page texts as "/i18n.json" serves them.
std::string i18n_json(const WebI18n& texts);

// ---------------------------------------------------------------- downloads

// POST /api/trevalin/v2/prepare-download[?sessionId=..][&pin=..]: opens (or,
// for a reloading browser, confirms) the browser's download session once the
// owner approved it, and answers with the shared files.
boost::asio::awaitable<RouteResult> prepare_download(const AppState& state,
                                                     const RequestClientInfo& client,
                                                     Request& request);

// GET /api/trevalin/v2/download?sessionId=..&fileId=..: one shared file's
// bytes, asked from the owner each time.
boost::asio::awaitable<RouteResult> download(const AppState& state, const RequestClientInfo& client,
                                             Request& request);

// 200 with the PrepareDownloadResponseDtoV2 of that session.
Response file_list_response(const AppState& state, const WebDownloadState& download,
                            const std::string& session_id);

// The request's User-Agent when it is plain visible ASCII (tabs allowed).
std::optional<std::string> user_agent_of(const Request& request);

// The Content-Disposition value of a download: "attachment; filename="
// followed by the quoted, percent-encoded name ("/" turned into "-" first).
std::string content_disposition(std::string_view file_name);

// The name of the cookie that carries a browser's session token. Browsers
// keep cookies per host, not per port, so the port is part of it.
std::string session_cookie_name(const RequestClientInfo& client);

// The Set-Cookie value that hands a browser its token: for this browser's
// session only (HttpOnly), never sent along by another site's page
// (SameSite=Strict), over TLS only when the share speaks TLS (Secure).
std::string session_cookie(const std::string& name, const std::string& token, bool tls);

// Drops the approved sessions idle for kSessionIdleLimit, then the least
// recently used approved ones until there is room for one more under
// kMaxSessions. Waiting entries stay.
void prune_sessions(std::map<std::string, WebDownloadSession>& sessions,
                    std::chrono::steady_clock::time_point now);

// Holds an unapproved browser session while its approval is awaited. Dropped
// while armed (the request failed, or the browser went away), it removes the
// session unless it was approved meanwhile.
class PendingWebSessionGuard {
 public:
  PendingWebSessionGuard(std::string session_id, std::shared_ptr<WebDownloadState> download)
      : session_id_(std::move(session_id)), download_(std::move(download)) {}
  PendingWebSessionGuard(const PendingWebSessionGuard&) = delete;
  PendingWebSessionGuard& operator=(const PendingWebSessionGuard&) = delete;
  ~PendingWebSessionGuard();

  // Disarms the guard and removes the session if it is still unapproved.
  void clear();
  // Disarms the guard and leaves the session as it is.
  void disarm() { armed_ = false; }

 private:
  std::string session_id_;
  std::shared_ptr<WebDownloadState> download_;
  bool armed_ = true;
};

// Turns the owner's content into the body of a download. The first piece of
// the content is awaited before anything is sent, so that content that cannot
// be read (or is empty while the share declared bytes) answers 500 with an
// error body instead of a 200 that breaks off. The connection then sends
// exactly the declared content length and ends the connection when the
// content runs short.
boost::asio::awaitable<util::Expected<common::response::Body, AppError>> file_content_body(
    model::transfer::FileContent content, std::uint64_t declared_size);

}  // namespace trevalin::http::server::web

/*
 * Serves a download share to browsers: a session is opened with the owner's consent, and files are
 * then streamed one request at a time. prepare_download stores a waiting entry, asks the owner
 * through the event channel and, once approved, replaces the entry with one whose token goes out
 * as a cookie. download accepts a session id only together with that cookie and the same address,
 * then asks the owner for the file's content. The routes share the session map of
 * WebDownloadState, whose lock is released before each await.
 */
#include <trevalin/http/server/web/web_routes.hpp>

#include <trevalin/crypto/nonce.hpp>
#include <trevalin/http/dto_v2.hpp>
#include <trevalin/http/server/common/pin.hpp>
#include <trevalin/http/server/common/query.hpp>
#include <trevalin/http/server/v2/v2.hpp>
#include <trevalin/storage/read/file_reader.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

#include <algorithm>
#include <utility>

namespace trevalin::http::server::web {

namespace {

using model::transfer::ContentItem;
using model::transfer::ContentStream;
using model::transfer::FileContent;

using Clock = std::chrono::steady_clock;

// Only A to Z change, so the result does not depend on the locale.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has.
bool same_ascii_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether one of the request's cookies of that name holds `token`.
bool cookie_holds(const Request& request, std::string_view name, std::string_view token) {
  // A waiting session has an empty token, which a cookie sent as "name=" would otherwise match.
  if (token.empty()) return false;
  // A request may carry several Cookie fields, so the search goes on past one without a match.
  // Field names compare without regard to case, cookie names exactly.
  for (const auto& [field, value] : request.headers) {
    if (!same_ascii_text(field, "cookie")) continue;
    std::string_view rest = value;
    for (;;) {
      // For "a=1; b=2" the first pass finds the semicolon at 3 and takes "a=1"; the second finds
      // none, so substr takes all that is left, trimmed to "b=2", and the loop ends.
      const auto end = rest.find(';');
      const std::string_view pair = trim(rest.substr(0, end));
      // Split at the first equals sign, so a value that contains another one stays whole.
      const auto equals = pair.find('=');
      if (equals != std::string_view::npos && trim(pair.substr(0, equals)) == name &&
          trim(pair.substr(equals + 1)) == token) {
        return true;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return false;
}

std::string new_session_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two digits, high half first: 0xa7 becomes "a7". Hex digits need no escaping in
  // a cookie value.
  for (const std::uint8_t byte : crypto::nonce::generate_nonce()) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0f]);
  }
  return text;
}

// A session that exists, is approved, was opened from this address by the
// browser that sent this request, and is still alive; using it keeps it so.
bool is_valid_session(WebDownloadState& download, const std::string& session_id,
                      const RequestClientInfo& client, const Request& request) {
  const auto now = Clock::now();
  const std::string name = session_cookie_name(client);
  // The check and the renewal of last_used share one lock, so prune_sessions cannot drop the
  // session in between.
  return download.sessions.with([&](auto& sessions) {
    const auto it = sessions.find(session_id);
    if (it == sessions.end()) return false;
    WebDownloadSession& session = it->second;
    // An idle time of exactly kSessionIdleLimit already counts as over, the same bound
    // prune_sessions uses.
    if (!session.approved || !(session.ip == client.peer) || now - session.last_used >= kSessionIdleLimit ||
        !cookie_holds(request, name, session.token)) {
      return false;
    }
    session.last_used = now;
    return true;
  });
}

// Hands on the rest of a content stream after its first item, which was
// taken to see whether the content can be read at all. Ends when the content
// ends or when the connection no longer wants it.
boost::asio::awaitable<void> forward_content(ContentItem first, ContentStream rest,
                                             util::ChannelSender<ContentItem> out) {
  // The arguments are held by value because this runs as a detached task that outlives the call to
  // file_content_body. A false result from send means the receiving side is gone.
  if (!co_await out.send(std::move(first))) co_return;
  while (auto item = co_await rest.next()) {
    // Noted before the item is moved away. A failed item is still sent, so the receiver sees the
    // error, and nothing follows it.
    const bool failed = !*item;
    if (!co_await out.send(std::move(*item)) || failed) co_return;
  }
}

}  // namespace

std::optional<std::string> user_agent_of(const Request& request) {
  const auto value = request.header("user-agent");
  if (!value) return std::nullopt;
  // One byte outside the range discards the whole value instead of being stripped, so callers
  // cannot tell such a header from an absent one.
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  return std::string(*value);
}

std::string content_disposition(std::string_view file_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Room for the worst case, in which every byte becomes three characters.
  encoded.reserve(file_name.size() * 3);
  for (const char c : file_name) {
    // Unsigned because byte >> 4 indexes kHex below; a negative char would index before the array.
    const auto byte = static_cast<unsigned char>(c == '/' ? '-' : c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
                       byte == '!' || byte == '~' || byte == '*' || byte == '\'' || byte == '(' ||
                       byte == ')';
    // A double quote becomes %22 and so cannot end the quoted name early. The UTF-8 name "a
    // b/ü.txt" comes out as "a%20b-%C3%BC.txt".
    if (plain) {
      encoded.push_back(static_cast<char>(byte));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0f]);
    }
  }
  return "attachment; filename=\"" + encoded + "\"";
}

// With local port 8080 the name is "zelvo_share_8080"; without a known local endpoint it has no
// suffix. Setting and checking the cookie both use this function, so the two names agree.
std::string session_cookie_name(const RequestClientInfo& client) {
  std::string name = "zelvo_share";
  if (client.local) name += "_" + std::to_string(client.local->port());
  return name;
}

// Neither value is escaped here, so both must already be fit for a cookie. With no Expires or
// Max-Age the browser keeps it as a session cookie, apart from the server's own idle limit.
std::string session_cookie(const std::string& name, const std::string& token, bool tls) {
  std::string text = name + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
  if (tls) text += "; Secure";
  return text;
}

void prune_sessions(std::map<std::string, WebDownloadSession>& sessions,
                    std::chrono::steady_clock::time_point now) {
  // A waiting entry belongs to a request in flight, whose guard removes it;
  // only approvals are let go here.
  std::erase_if(sessions, [&](const auto& entry) {
    return entry.second.approved && now - entry.second.last_used >= kSessionIdleLimit;
  });
  // Each pass counts the approved entries and removes at most one. With 64 approved, the oldest
  // goes and the next pass returns at 63, which leaves room for the one the caller may add.
  for (;;) {
    auto oldest = sessions.end();
    std::size_t approved = 0;
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (!it->second.approved) continue;
      ++approved;
      if (oldest == sessions.end() || it->second.last_used < oldest->second.last_used) oldest = it;
    }
    if (approved < kMaxSessions) return;
    // Points at a real entry, because reaching this line means at least kMaxSessions approved ones
    // were seen.
    sessions.erase(oldest);
  }
}

PendingWebSessionGuard::~PendingWebSessionGuard() {
  // The sessions lock is a plain one, held for a lookup only, so the removal
  // happens right here rather than in a task of its own.
  if (armed_) clear();
}

void PendingWebSessionGuard::clear() {
  // Disarmed first, so the destructor does not try the removal again after an explicit call.
  armed_ = false;
  download_->sessions.with([&](auto& sessions) {
    const auto it = sessions.find(session_id_);
    // Another request from the same address may have had its approval stored under this key
    // meanwhile; that entry must survive.
    if (it != sessions.end() && !it->second.approved) sessions.erase(it);
  });
}

Response file_list_response(const AppState& state, const WebDownloadState& download,
                            const std::string& session_id) {
  const ClientInfo info = state.client_info_copy();
  dto_v2::PrepareDownloadResponseDtoV2 answer{
      .info =
          dto_v2::RegisterResponseDtoV2{
              .alias = info.alias,
              .version = v2::kProtocolVersion,
              .device_model = info.device_model,
              .device_type = info.device_type,
              .fingerprint = info.fingerprint,
              .download = true,
          },
      .session_id = session_id,
      .files = download.files,
  };
  return common::response::json_response(200, std::move(answer)).into_response();
}

boost::asio::awaitable<RouteResult> prepare_download(const AppState& state,
                                                     const RequestClientInfo& client,
                                                     Request& request) {
  auto required = require_web(state);
  if (!required) co_return util::unexpected(std::move(required).error());
  // This coroutine's own share of the state keeps it alive across the awaits below.
  const std::shared_ptr<WebDownloadState> download = std::move(*required);

  const auto query = common::query::parse_query(request.query);
  // Checked before the PIN, so a reload asks neither for the PIN nor for the owner again. An id
  // that is not valid is no error here: the request goes on as a new one.
  if (const auto given = query.find("sessionId"); given != query.end()) {
    // A browser reloading its page keeps its approved session.
    if (is_valid_session(*download, given->second, client, request)) {
      co_return file_list_response(state, *download, given->second);
    }
  }

  // A refused PIN ends the request before a waiting entry exists or the owner is asked.
  if (auto refused =
          common::pin::check_pin(download->pin, download->pin_failures, query, client.peer.ip)) {
    co_return util::unexpected(std::move(*refused));
  }

  const std::optional<std::string> user_agent = user_agent_of(request);
  const std::string session_id = client.peer.to_string();
  download->sessions.with([&](auto& sessions) {
    prune_sessions(sessions, Clock::now());
    sessions.insert_or_assign(session_id, WebDownloadSession{client.peer, false, {}, Clock::now()});
  });
  // Created before the first await, so the early returns below and the destruction of a suspended
  // coroutine both remove the waiting entry.
  PendingWebSessionGuard guard(session_id, download);

  auto [responder, reply] = util::oneshot<bool>();
  const bool sent = co_await download->events.send(
      WebDownloadEvent::SessionRequest{session_id, client.peer, user_agent, std::move(responder)});
  if (!sent) co_return util::unexpected(AppError::status(500));

  // No value means the responder went away without deciding, which answers 500; an explicit false
  // is the owner's refusal and answers 403.
  const std::optional<bool> approved = co_await reply.recv();
  if (!approved) co_return util::unexpected(AppError::status(500));
  if (!*approved) {
    guard.clear();
    co_return util::unexpected(AppError::message(403, "File transfer rejected."));
  }

  // The entry may have been replaced or removed while the owner decided; the
  // approval stands for this address either way, so that the file list we
  // answer with can really be downloaded. It goes to this browser alone:
  // the token it gets as an HttpOnly, same-site cookie.
  const std::string token = new_session_token();
  download->sessions.with([&](auto& sessions) {
    prune_sessions(sessions, Clock::now());
    sessions.insert_or_assign(session_id,
                              WebDownloadSession{client.peer, true, token, Clock::now()});
  });
  // Comes after the approved entry is stored. A guard still armed could later remove a waiting
  // entry that another request from this address had put in its place.
  guard.disarm();
  log::info("Download session created: {}", session_id);
  Response response = file_list_response(state, *download, session_id);
  response.set_header("set-cookie",
                      session_cookie(session_cookie_name(client), token, client.is_tls));
  co_return response;
}

boost::asio::awaitable<RouteResult> download(const AppState& state, const RequestClientInfo& client,
                                             Request& request) {
  auto required = require_web(state);
  if (!required) co_return util::unexpected(std::move(required).error());
  const std::shared_ptr<WebDownloadState> download = std::move(*required);

  const auto query = common::query::parse_query(request.query);
  const auto session = query.find("sessionId");
  if (session == query.end()) {
    co_return util::unexpected(AppError::bad_request("Missing sessionId."));
  }
  // The session is checked before fileId is looked at, so without a valid one the answer is the
  // same whether or not the file exists.
  if (!is_valid_session(*download, session->second, client, request)) {
    co_return util::unexpected(AppError::message(403, "Invalid sessionId."));
  }
  const auto file_id = query.find("fileId");
  if (file_id == query.end()) co_return util::unexpected(AppError::bad_request("Missing fileId."));
  const auto shared = download->files.find(file_id->second);
  if (shared == download->files.end()) {
    co_return util::unexpected(AppError::message(403, "Invalid fileId."));
  }
  // The reference stays valid across the awaits: the file map does not change and the shared
  // pointer above keeps it alive.
  const model::transfer::FileDto& file = shared->second;

  auto [responder, reply] = util::oneshot<FileContent>();
  const bool sent = co_await download->events.send(
      WebDownloadEvent::FileRequest{session->second, file_id->second, file, std::move(responder)});
  if (!sent) co_return util::unexpected(AppError::status(500));

  std::optional<FileContent> content = co_await reply.recv();
  if (!content) co_return util::unexpected(AppError::status(500));

  auto body = co_await file_content_body(std::move(*content), file.size);
  if (!body) co_return util::unexpected(std::move(body).error());

  Response response(200, std::move(*body));
  response.set_header("content-type", "application/octet-stream");
  response.set_header("content-disposition", content_disposition(file.file_name));
  // This is the size declared in the file list, not a measured one, so the streamed content has to
  // match it.
  response.set_header("content-length", std::to_string(file.size));
  co_return response;
}

boost::asio::awaitable<util::Expected<common::response::Body, AppError>> file_content_body(
    FileContent content, std::uint64_t declared_size) {
  ContentStream stream = storage::read::into_stream(std::move(content));
  std::optional<ContentItem> first = co_await stream.next();
  if (!first) {
    // Empty content: right for an empty file; for any other a 200 could only
    // break off before its first byte.
    if (declared_size == 0) {
      auto [sender, receiver] = util::bounded_channel<ContentItem>(1);
      // Dropping the only sender closes the channel, so the body ends without a byte.
      sender.reset();
      co_return common::response::Body(
          common::response::Body::Stream{ContentStream(std::move(receiver))});
    }
    log::warn("Failed to read the content of a download: {}", "the content is empty");
    co_return util::unexpected(AppError::status(500));
  }
  // Content whose first piece is an error is caught here, while the status can still be chosen;
  // later errors travel inside the stream.
  if (!*first) {
    log::warn("Failed to read the content of a download: {}", first->error().message);
    co_return util::unexpected(AppError::status(500));
  }

  // At most two pieces wait in the channel, so a slow connection holds back the reading instead of
  // letting the file pile up in memory.
  auto [sender, receiver] = util::bounded_channel<ContentItem>(2);
  // The first piece is already out of the stream, so it is passed separately and sent ahead of the
  // rest, which keeps the bytes in order.
  util::spawn_detached(forward_content(std::move(*first), std::move(stream), std::move(sender)));
  co_return common::response::Body(
      common::response::Body::Stream{ContentStream(std::move(receiver))});
}

}  // namespace trevalin::http::server::web

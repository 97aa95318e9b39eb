#include <trevalin/http/server/web/web_routes.hpp>

#include <trevalin/http/dto_v2.hpp>
#include <trevalin/http/server/common/pin.hpp>
#include <trevalin/http/server/common/query.hpp>
#include <trevalin/http/server/v2/v2.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

#include <utility>

namespace trevalin::http::server::web {

namespace {

using model::transfer::ContentItem;
using model::transfer::ContentStream;
using model::transfer::FileContent;

// A session that exists, is approved and was opened from this address.
bool is_valid_session(WebDownloadState& download, const std::string& session_id,
                      const PeerIp& peer) {
  return download.sessions.with([&](auto& sessions) {
    const auto it = sessions.find(session_id);
    return it != sessions.end() && it->second.approved && it->second.ip == peer;
  });
}

// Hands on the rest of a content stream after its first item, which was
// taken to see whether the content can be read at all. Ends when the content
// ends or when the connection no longer wants it.
boost::asio::awaitable<void> forward_content(ContentItem first, ContentStream rest,
                                             util::ChannelSender<ContentItem> out) {
  if (!co_await out.send(std::move(first))) co_return;
  while (auto item = co_await rest.next()) {
    const bool failed = !*item;
    if (!co_await out.send(std::move(*item)) || failed) co_return;
  }
}

}  // namespace

std::optional<std::string> user_agent_of(const Request& request) {
  const auto value = request.header("user-agent");
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  return std::string(*value);
}

std::string content_disposition(std::string_view file_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(file_name.size() * 3);
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c == '/' ? '-' : c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
                       byte == '!' || byte == '~' || byte == '*' || byte == '\'' || byte == '(' ||
                       byte == ')';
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

PendingWebSessionGuard::~PendingWebSessionGuard() {
  // The sessions lock is a plain one, held for a lookup only, so the removal
  // happens right here rather than in a task of its own.
  if (armed_) clear();
}

void PendingWebSessionGuard::clear() {
  armed_ = false;
  download_->sessions.with([&](auto& sessions) {
    const auto it = sessions.find(session_id_);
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
  const std::shared_ptr<WebDownloadState> download = std::move(*required);

  const auto query = common::query::parse_query(request.query);
  if (const auto given = query.find("sessionId"); given != query.end()) {
    // A browser reloading its page keeps its approved session.
    if (is_valid_session(*download, given->second, client.peer)) {
      co_return file_list_response(state, *download, given->second);
    }
  }

  if (auto refused =
          common::pin::check_pin(download->pin, download->pin_failures, query, client.peer.ip)) {
    co_return util::unexpected(std::move(*refused));
  }

  const std::optional<std::string> user_agent = user_agent_of(request);
  const std::string session_id = client.peer.to_string();
  download->sessions.with([&](auto& sessions) {
    sessions.insert_or_assign(session_id, WebDownloadSession{client.peer, false});
  });
  PendingWebSessionGuard guard(session_id, download);

  auto [responder, reply] = util::oneshot<bool>();
  const bool sent = co_await download->events.send(
      WebDownloadEvent::SessionRequest{session_id, client.peer, user_agent, std::move(responder)});
  if (!sent) co_return util::unexpected(AppError::status(500));

  const std::optional<bool> approved = co_await reply.recv();
  if (!approved) co_return util::unexpected(AppError::status(500));
  if (!*approved) {
    guard.clear();
    co_return util::unexpected(AppError::message(403, "File transfer rejected."));
  }

  // The entry may have been replaced or removed while the owner decided; the
  // approval stands for this address either way, so that the file list we
  // answer with can really be downloaded.
  download->sessions.with([&](auto& sessions) {
    sessions.insert_or_assign(session_id, WebDownloadSession{client.peer, true});
  });
  guard.disarm();
  log::info("Download session created: {}", session_id);
  co_return file_list_response(state, *download, session_id);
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
  if (!is_valid_session(*download, session->second, client.peer)) {
    co_return util::unexpected(AppError::message(403, "Invalid sessionId."));
  }
  const auto file_id = query.find("fileId");
  if (file_id == query.end()) co_return util::unexpected(AppError::bad_request("Missing fileId."));
  const auto shared = download->files.find(file_id->second);
  if (shared == download->files.end()) {
    co_return util::unexpected(AppError::message(403, "Invalid fileId."));
  }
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
  response.set_header("content-length", std::to_string(file.size));
  co_return response;
}

boost::asio::awaitable<util::Expected<common::response::Body, AppError>> file_content_body(
    FileContent content, std::uint64_t declared_size) {
  ContentStream stream = FileContent::into_stream(std::move(content));
  std::optional<ContentItem> first = co_await stream.next();
  if (!first) {
    // Empty content: right for an empty file; for any other a 200 could only
    // break off before its first byte.
    if (declared_size == 0) {
      auto [sender, receiver] = util::bounded_channel<ContentItem>(1);
      sender.reset();
      co_return common::response::Body(
          common::response::Body::Stream{ContentStream(std::move(receiver))});
    }
    log::warn("Failed to read the content of a download: {}", "the content is empty");
    co_return util::unexpected(AppError::status(500));
  }
  if (!*first) {
    log::warn("Failed to read the content of a download: {}", first->error().message);
    co_return util::unexpected(AppError::status(500));
  }

  auto [sender, receiver] = util::bounded_channel<ContentItem>(2);
  util::spawn_detached(forward_content(std::move(*first), std::move(stream), std::move(sender)));
  co_return common::response::Body(
      common::response::Body::Stream{ContentStream(std::move(receiver))});
}

}  // namespace trevalin::http::server::web

/*
 * Carries the exchanges both API versions have in common: offering files, uploading one and
 * cancelling a session. Each builds a target under the client's version, fills a request, awaits
 * the HTTP client and turns the answer into a value or a ClientError. Offers and uploads check the
 * peer's certificate before they look at the status, while a cancel looks at neither. Each request
 * also decides from the status whether the answer's body is worth reading, and the later steps
 * rely on that choice.
 */
#include <trevalin/http/client/versioned_client.hpp>


#include <trevalin/http/client/response.hpp>
#include <trevalin/storage/read/file_reader.hpp>

namespace trevalin::http::client {

namespace net = boost::asio;

namespace {

// Applies only to opening the connection, and only for a client pinned to a fingerprint. The
// whole-request limit is the separate timeout argument of build.
constexpr std::chrono::seconds kPinnedConnectTimeout{5};

// Over HTTPS, an answer counts only from a peer whose certificate checks out.
std::optional<ClientError> certificate_problem(const HttpResponse& response, bool https) {
  // Plain HTTP has no certificate to check, so an empty result here means "nothing to object to",
  // not "verified".
  if (!https) return std::nullopt;
  if (auto checked = verify_cert_from_res(response); !checked) {
    return ClientError::other(checked.error().message);
  }
  return std::nullopt;
}

}  // namespace

util::Expected<HttpClient, ClientError> VersionedClient::build(
    std::string_view private_key_pem, std::string_view cert_pem,
    std::optional<std::string> expected_fingerprint,
    std::optional<std::chrono::milliseconds> timeout) {
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Without a pin, connect_timeout stays empty and is passed on that way. The test must come
  // before the next statement, which moves the fingerprint away.
  if (expected_fingerprint) connect_timeout = kPinnedConnectTimeout;
  return build_http_client(private_key_pem, cert_pem, std::move(expected_fingerprint), timeout,
                           connect_timeout);
}

url::TargetUrl VersionedClient::target_of(bool https, std::string host, std::uint16_t port,
                                          std::string_view path) const {
  url::TargetUrl target;
  target.host = std::move(host);
  target.scheme = url::scheme_for(https);
  // Stored as a view, not a copy, so the text must outlive the request. The callers pass string
  // literals, which do.
  target.path = path;
  target.port = port;
  target.version = version_;
  return target;
}

net::awaitable<util::Expected<dto::PrepareUploadResult, ClientError>> VersionedClient::send_offer(
    url::TargetUrl target, std::optional<std::string> content_type,
    util::Expected<std::string, ClientError> body, DecodePrepareUpload decode,
    util::CancellationToken cancel) const {
  // Cancellation is looked at before the body, so a cancelled offer reports "cancelled" even when
  // writing its record failed as well.
  if (cancel.is_cancelled()) co_return util::unexpected(ClientError::cancelled());
  if (!body) co_return util::unexpected(std::move(body.error()));
  // Both values are taken from target before it is moved into the request: the text for the decode
  // error, and the scheme for the certificate check.
  const std::string url_for_errors = target.to_string_without_query();
  const bool https = target.scheme == "https";
  HttpRequest request;
  request.target = std::move(target);
  request.content_type = std::move(content_type);
  request.body = std::move(*body);
  // A 204 has no body to wait for. Any other status is read, since it holds either the record or
  // the details of an error.
  request.read_body = [](std::uint16_t status) { return status != 204; };
  auto response = co_await client_.execute(std::move(request), cancel);
  if (!response) co_return util::unexpected(std::move(response.error()));
  // Comes before any use of the answer, so that over HTTPS neither an error status nor a 204 is
  // accepted from a peer whose certificate fails the check.
  if (auto problem = certificate_problem(*response, https)) {
    co_return util::unexpected(std::move(*problem));
  }
  if (response->status >= 400) co_return util::unexpected(into_error(*response));
  // Must stay ahead of the body test: the body of a 204 was skipped above, and would be reported
  // as "answer body not read".
  if (response->status == 204) co_return dto::PrepareUploadResult{204, std::nullopt};
  if (!response->body || !response->body->has_value()) {
    co_return util::unexpected(
        ClientError(response->body ? response->body->error()
                                   : HttpError{HttpErrorKind::Body, "answer body not read"}));
  }
  auto record = decode(response->body->value());
  if (!record) {
    co_return util::unexpected(ClientError::http(
        HttpErrorKind::Decode,
        "error decoding response body from " + url_for_errors + ": " + record.error()));
  }
  // The status is kept because other values below 400 get this far too: a 201 with a readable
  // record succeeds and is returned as 201.
  co_return dto::PrepareUploadResult{response->status, std::move(*record)};
}

net::awaitable<util::Expected<void, ClientError>> VersionedClient::upload(
    bool https, std::string host, std::uint16_t port, std::string session_id, std::string file_id,
    std::string token, model::transfer::FileContent content, UploadProgress progress,
    util::CancellationToken cancel, std::chrono::milliseconds quiet_limit) const {
  if (cancel.is_cancelled()) co_return util::unexpected(ClientError::cancelled());
  HttpRequest request;
  request.quiet_limit = quiet_limit;
  request.target = target_of(https, std::move(host), port, "/upload");
  request.target.query = {{"sessionId", std::move(session_id)},
                          {"fileId", std::move(file_id)},
                          {"token", std::move(token)}};
  // The content is moved into the stream, so one call can send it once; a retry needs fresh
  // content from the caller.
  request.stream.emplace(storage::read::into_stream(std::move(content)));
  request.progress = std::move(progress);
  // The opposite choice to an offer: a 200 says all that is needed, so its body is skipped, while
  // any other answer is read before into_error gets it.
  request.read_body = [](std::uint16_t status) { return status != 200; };
  auto response = co_await client_.execute(std::move(request), cancel);
  if (!response) co_return util::unexpected(std::move(response.error()));
  if (auto problem = certificate_problem(*response, https)) {
    co_return util::unexpected(std::move(*problem));
  }
  // Stricter than send_offer: 201 or 204 is a failure here.
  if (response->status != 200) co_return util::unexpected(into_error(*response));
  co_return util::Expected<void, ClientError>{};
}

net::awaitable<util::Expected<void, ClientError>> VersionedClient::cancel(
    bool https, std::string host, std::uint16_t port, std::string session_id) const {
  HttpRequest request;
  request.target = target_of(https, std::move(host), port, "/cancel");
  request.target.query = {{"sessionId", std::move(session_id)}};
  // No status leads to a read, since the answer's content is never used.
  request.read_body = [](std::uint16_t) { return false; };
  auto response = co_await client_.execute(std::move(request));
  // Only a failed exchange is an error. A 404 or 500 from the peer still ends in success, and no
  // certificate is checked.
  if (!response) co_return util::unexpected(std::move(response.error()));
  co_return util::Expected<void, ClientError>{};
}

}  // namespace trevalin::http::client

/*
 * Runs the client's exchanges with a peer: offering files, sending one file's bytes and
 * cancelling. Each coroutine fills an HttpRequest, hands it to HttpClient::execute and turns the
 * response into a result or a ClientError. Offer and upload follow one order: the cancellation
 * token, the exchange, the certificate over HTTPS, then the status. A read_body callback chosen
 * per exchange tells from the status whether the answer's body is wanted, and the later steps rely
 * on that choice.
 */
#include <trevalin/http/client/exchanges.hpp>

#include <boost/asio/this_coro.hpp>

#include <exception>

#include <trevalin/http/client/response.hpp>

namespace trevalin::http::client::detail {

namespace net = boost::asio;

net::awaitable<util::Expected<dto::PrepareUploadResult, ClientError>> prepare_upload(
    const HttpClient& client, url::TargetUrl target, std::optional<std::string> content_type,
    util::Expected<std::string, ClientError> body, DecodePrepareUpload decode,
    util::CancellationToken cancel) {
  if (cancel.is_cancelled()) co_return util::unexpected(ClientError::cancelled());
  // The caller passes on a failure to write the record, which ends the call before anything is
  // sent. Cancellation is tested first, so it wins when both apply.
  if (!body) co_return util::unexpected(std::move(body.error()));
  // Both values are taken before target is moved into the request.
  const std::string url_for_errors = target.to_string_without_query();
  const bool https = target.scheme == "https";
  HttpRequest request;
  request.target = std::move(target);
  request.content_type = std::move(content_type);
  request.body = std::move(*body);
  request.read_body = [](std::uint16_t status) { return status != 204; };
  auto response = co_await client.execute(std::move(request), cancel);
  if (!response) co_return util::unexpected(std::move(response.error()));
  // Comes before any look at the status, so a peer that fails the check gets neither its error
  // status nor its record interpreted.
  if (https) {
    if (auto checked = verify_cert_from_res(*response); !checked) {
      co_return util::unexpected(ClientError::other(checked.error().message));
    }
  }
  if (response->status >= 400) co_return util::unexpected(into_error(*response));
  // Has to leave here: read_body declined the body of a 204, and the next step fails without one.
  if (response->status == 204) co_return dto::PrepareUploadResult{204, std::nullopt};
  // Either no body was read at all, or reading it broke off, in which case that error is passed on
  // unchanged.
  if (!response->body || !response->body->has_value()) {
    co_return util::unexpected(
        ClientError(response->body ? response->body->error()
                                   : HttpError{HttpErrorKind::Body, "answer body not read"}));
  }
  auto record = decode(response->body->value());
  if (!record) {
    // With the kind Decode, is_unreachable() stays false, since the peer did answer.
    co_return util::unexpected(ClientError::http(
        HttpErrorKind::Decode,
        "error decoding response body from " + url_for_errors + ": " + record.error()));
  }
  co_return dto::PrepareUploadResult{response->status, std::move(*record)};
}

net::awaitable<util::Expected<void, ClientError>> upload(const HttpClient& client,
                                                         url::TargetUrl target,
                                                         model::transfer::FileContent content,
                                                         UploadProgress progress,
                                                         util::CancellationToken cancel) {
  // Checked before the content is opened, so a cancelled upload reads nothing.
  if (cancel.is_cancelled()) co_return util::unexpected(ClientError::cancelled());
  const bool https = target.scheme == "https";
  HttpRequest request;
  request.target = std::move(target);
  // The reader runs where this call runs: on a caller's own loop (a blocking
  // call of the C interface) its chunks reach the request on the same thread.
  const auto executor = co_await net::this_coro::executor;
  request.stream.emplace(
      model::transfer::FileContent::into_stream(std::move(content), executor));
  request.progress = std::move(progress);
  // The reverse of success: a 200 needs no body, while the body of any other status is read before
  // into_error gets the response.
  request.read_body = [](std::uint16_t status) { return status != 200; };
  auto response = co_await client.execute(std::move(request), cancel);
  if (!response) co_return util::unexpected(std::move(response.error()));
  if (https) {
    if (auto checked = verify_cert_from_res(*response); !checked) {
      co_return util::unexpected(ClientError::other(checked.error().message));
    }
  }
  if (response->status != 200) co_return util::unexpected(into_error(*response));
  co_return util::Expected<void, ClientError>{};
}

// Looks only at whether execute failed, so a 404 or 500 counts as success, while a refused
// connection is still reported. It passes no token, so only the client's own time limits or
// cancelling the awaiting caller end it early.
net::awaitable<util::Expected<void, ClientError>> cancel(const HttpClient& client,
                                                         url::TargetUrl target) {
  HttpRequest request;
  request.target = std::move(target);
  request.read_body = [](std::uint16_t) { return false; };
  auto response = co_await client.execute(std::move(request));
  if (!response) co_return util::unexpected(std::move(response.error()));
  co_return util::Expected<void, ClientError>{};
}

}  // namespace trevalin::http::client::detail

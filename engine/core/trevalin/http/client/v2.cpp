/*
 * Speaks the version 2 dialect of the peer API on top of the shared client: it converts device
 * descriptions to the version 2 record, registers with a peer and prepares uploads. Registering
 * runs its whole exchange here, since it alone must hand back the peer's key and fingerprint. An
 * offer only prepares its target, body and decoder, then leaves sending and judging the answer to
 * send_offer. Failures travel as ClientError values through each step.
 */
#include <trevalin/http/client/v2.hpp>

#include <trevalin/http/client/response.hpp>
#include <trevalin/util/json_reader.hpp>

namespace trevalin::http::client::v2 {

namespace net = boost::asio;

// A field-by-field copy in which only two names change: token fills fingerprint and
// has_web_interface fills download. A field added to either record has to be added here too, or it
// is silently left at its default.
dto_v2::RegisterDtoV2 to_register_dto_v2(const dto::RegisterDto& info) {
  dto_v2::RegisterDtoV2 record;
  record.alias = info.alias;
  record.version = info.version;
  record.device_model = info.device_model;
  record.device_type = info.device_type;
  record.fingerprint = info.token;
  record.port = info.port;
  record.protocol = info.protocol;
  record.download = info.has_web_interface;
  return record;
}

util::Expected<TvHttpClientV2, ClientError> TvHttpClientV2::try_new(
    std::string_view private_key_pem, std::string_view cert_pem,
    std::optional<std::string> expected_fingerprint,
    std::optional<std::chrono::milliseconds> timeout) {
  auto client = build(private_key_pem, cert_pem, std::move(expected_fingerprint), timeout);
  if (!client) return util::unexpected(std::move(client.error()));
  return TvHttpClientV2(std::move(*client));
}

net::awaitable<util::Expected<ResultWithPublicKey, ClientError>> TvHttpClientV2::register_(
    bool https, std::string host, std::uint16_t port, dto_v2::RegisterDtoV2 record) const {
  auto body = write_json(record);
  if (!body) co_return util::unexpected(std::move(body.error()));
  HttpRequest request;
  request.target = target_of(https, std::move(host), port, "/register");
  // Taken before the request is moved into execute, because the decode error at the end still
  // needs the address. The query is left out of it.
  const std::string url_for_errors = request.target.to_string_without_query();
  request.content_type = "application/json";
  request.body = std::move(*body);
  auto response = co_await client_.execute(std::move(request));
  if (!response) co_return util::unexpected(std::move(response.error()));
  // The status is judged before the certificate here, the reverse of the order in send_offer, so
  // over HTTPS a 404 is reported as that status and no key is extracted.
  if (response->status != 200) co_return util::unexpected(into_error(*response));

  ResultWithPublicKey result;
  // Over plain HTTP this block is skipped and both optionals stay empty. Over HTTPS a failure of
  // either step ends the call, so a successful result carries both values or neither.
  if (https) {
    auto public_key = verify_cert_from_res(*response);
    if (!public_key) co_return util::unexpected(ClientError::other(public_key.error().message));
    auto fingerprint = cert_fingerprint_from_res(*response);
    if (!fingerprint) co_return util::unexpected(ClientError::other(fingerprint.error().message));
    result.public_key = std::move(*public_key);
    result.fingerprint = std::move(*fingerprint);
  }
  // Two different failures meet here: no body was read at all, or reading started and ended in an
  // error. The second keeps its own error, the first gets a fixed text. After this test
  // body->value() may be used.
  if (!response->body || !response->body->has_value()) {
    co_return util::unexpected(
        ClientError(response->body ? response->body->error()
                                   : HttpError{HttpErrorKind::Body, "answer body not read"}));
  }
  auto decoded = util::json_reader::read<dto_v2::RegisterResponseDtoV2>(response->body->value());
  if (!decoded) {
    co_return util::unexpected(ClientError::http(
        HttpErrorKind::Decode, "error decoding response body from " + url_for_errors + ": " +
                                   decoded.error().to_string()));
  }
  result.response = std::move(*decoded);
  co_return result;
}

// The awaitable starts running only when it is awaited, and info and files are references, so the
// caller must keep both alive until then.
net::awaitable<util::Expected<dto::PrepareUploadResult, ClientError>>
TvHttpClientV2::prepare_upload(bool https, std::string host, std::uint16_t port,
                               std::optional<std::string> pin, const dto::RegisterDto& info,
                               const model::transfer::FileMap& files,
                               util::CancellationToken cancel) const {
  auto target = target_of(https, std::move(host), port, "/prepare-upload");
  // Tests whether a PIN was given, not whether it has text: an empty one still adds "pin=" to the
  // query.
  if (pin) target.query.emplace_back("pin", std::move(*pin));
  // A failed write is not handled here. The Expected goes on as it is, and send_offer returns its
  // error before anything is sent.
  auto body = write_json(dto_v2::PrepareUploadRequestDtoV2{to_register_dto_v2(info), files});
  // Moves the version 2 answer into the common response record, so that send_offer and its callers
  // see one type for both versions.
  auto decode =
      [](std::string_view text) -> util::Expected<dto::PrepareUploadResponseDto, std::string> {
    auto read = util::json_reader::read<dto_v2::PrepareUploadResponseDtoV2>(text);
    if (!read) return util::unexpected(read.error().to_string());
    return dto::PrepareUploadResponseDto{std::move(read->session_id), std::move(read->files)};
  };
  co_return co_await send_offer(std::move(target), "application/json", std::move(body), decode,
                                std::move(cancel));
}

}  // namespace trevalin::http::client::v2

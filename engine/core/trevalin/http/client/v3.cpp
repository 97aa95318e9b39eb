#include <trevalin/http/client/v3.hpp>

#include <trevalin/http/client/exchanges.hpp>
#include <trevalin/util/json_reader.hpp>

namespace trevalin::http::client::v3 {

namespace net = boost::asio;
using url::ApiVersion;
using url::TargetUrl;

namespace {

constexpr std::chrono::seconds kPinnedConnectTimeout{5};

TargetUrl target_of(bool https, std::string host, std::uint16_t port, std::string_view path) {
  TargetUrl target;
  target.host = std::move(host);
  target.scheme = url::scheme_for(https);
  target.path = path;
  target.port = port;
  target.version = ApiVersion::V3;
  return target;
}

}  // namespace

util::Expected<TvHttpClientV3, ClientError> TvHttpClientV3::try_new(
    std::string_view private_key_pem, std::string_view cert_pem,
    std::optional<std::string> expected_fingerprint,
    std::optional<std::chrono::milliseconds> timeout) {
  std::optional<std::chrono::milliseconds> connect_timeout;
  if (expected_fingerprint) connect_timeout = kPinnedConnectTimeout;
  auto client = build_http_client(private_key_pem, cert_pem, std::move(expected_fingerprint),
                                  timeout, connect_timeout);
  if (!client) return util::unexpected(std::move(client.error()));
  return TvHttpClientV3(std::move(*client));
}

net::awaitable<util::Expected<dto::PrepareUploadResult, ClientError>>
TvHttpClientV3::prepare_upload(bool https, std::string host, std::uint16_t port,
                               std::optional<std::string>, const dto::RegisterDto& info,
                               const model::transfer::FileMap& files,
                               util::CancellationToken cancel) const {
  auto target = target_of(https, std::move(host), port, "/prepare-upload");
  auto body = detail::write_json(dto::PrepareUploadRequestDto{info, files});
  auto decode =
      [](std::string_view text) -> util::Expected<dto::PrepareUploadResponseDto, std::string> {
    auto read = util::json_reader::read<dto::PrepareUploadResponseDto>(text);
    if (!read) return util::unexpected(read.error().to_string());
    return std::move(*read);
  };
  co_return co_await detail::prepare_upload(client_, std::move(target), std::nullopt,
                                            std::move(body), decode, std::move(cancel));
}

net::awaitable<util::Expected<void, ClientError>> TvHttpClientV3::upload(
    bool https, std::string host, std::uint16_t port, std::string session_id, std::string file_id,
    std::string token, model::transfer::FileContent content, UploadProgress progress,
    util::CancellationToken cancel) const {
  auto target = target_of(https, std::move(host), port, "/upload");
  target.query = {{"sessionId", std::move(session_id)},
                  {"fileId", std::move(file_id)},
                  {"token", std::move(token)}};
  co_return co_await detail::upload(client_, std::move(target), std::move(content),
                                    std::move(progress), std::move(cancel));
}

net::awaitable<util::Expected<void, ClientError>> TvHttpClientV3::cancel(
    bool https, std::string host, std::uint16_t port, std::string session_id) const {
  auto target = target_of(https, std::move(host), port, "/cancel");
  target.query = {{"sessionId", std::move(session_id)}};
  co_return co_await detail::cancel(client_, std::move(target));
}

}  // namespace trevalin::http::client::v3

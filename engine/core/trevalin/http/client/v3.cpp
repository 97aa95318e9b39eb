/*
 * Supplies the version 3 side of the peer client: the client's construction and the offer. The
 * offer needs no conversion, because the common records are already in version 3 form, so they are
 * written and read directly. Sending, status handling and the certificate check happen in
 * send_offer.
 */
#include <trevalin/http/client/v3.hpp>

#include <trevalin/util/json_reader.hpp>

namespace trevalin::http::client::v3 {

namespace net = boost::asio;

util::Expected<TvHttpClientV3, ClientError> TvHttpClientV3::try_new(
    std::string_view private_key_pem, std::string_view cert_pem,
    std::optional<std::string> expected_fingerprint,
    std::optional<std::chrono::milliseconds> timeout) {
  auto client = build(private_key_pem, cert_pem, std::move(expected_fingerprint), timeout);
  if (!client) return util::unexpected(std::move(client.error()));
  return TvHttpClientV3(std::move(*client));
}

// The PIN parameter has no name because it is not used; the signature matches the version 2
// method. info and files are references and must live until the awaitable has run.
net::awaitable<util::Expected<dto::PrepareUploadResult, ClientError>>
TvHttpClientV3::prepare_upload(bool https, std::string host, std::uint16_t port,
                               std::optional<std::string>, const dto::RegisterDto& info,
                               const model::transfer::FileMap& files,
                               util::CancellationToken cancel) const {
  auto target = target_of(https, std::move(host), port, "/prepare-upload");
  auto body = write_json(dto::PrepareUploadRequestDto{info, files});
  auto decode =
      [](std::string_view text) -> util::Expected<dto::PrepareUploadResponseDto, std::string> {
    auto read = util::json_reader::read<dto::PrepareUploadResponseDto>(text);
    if (!read) return util::unexpected(read.error().to_string());
    return std::move(*read);
  };
  // The empty content type is deliberate: version 3 offers carry none, while version 2 passes
  // "application/json".
  co_return co_await send_offer(std::move(target), std::nullopt, std::move(body), decode,
                                std::move(cancel));
}

}  // namespace trevalin::http::client::v3

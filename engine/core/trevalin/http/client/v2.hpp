#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <trevalin/http/client/error.hpp>
#include <trevalin/http/client/http_client.hpp>
#include <trevalin/http/client/versioned_client.hpp>
#include <trevalin/http/dto.hpp>
#include <trevalin/http/dto_v2.hpp>
#include <trevalin/model/file_content.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/expected.hpp>

namespace trevalin::http::client::v2 {

// A register answer with, over HTTPS, what the peer's certificate proves.
struct ResultWithPublicKey {
  dto_v2::RegisterResponseDtoV2 response;
  std::optional<std::string> public_key;   // PEM; present exactly over HTTPS
  std::optional<std::string> fingerprint;  // 64 upper-case hex; present exactly over HTTPS
};

// The version 2 peer client, the one every send of the engine uses.
class TvHttpClientV2 : public VersionedClient {
 public:
  explicit TvHttpClientV2(HttpClient client)
      : VersionedClient(std::move(client), url::ApiVersion::V2) {}

  static util::Expected<TvHttpClientV2, ClientError> try_new(
      std::string_view private_key_pem, std::string_view cert_pem,
      std::optional<std::string> expected_fingerprint,
      std::optional<std::chrono::milliseconds> timeout);

  // POST /api/trevalin/v2/register. Only 200 is an answer.
  boost::asio::awaitable<util::Expected<ResultWithPublicKey, ClientError>> register_(
      bool https, std::string host, std::uint16_t port, dto_v2::RegisterDtoV2 record) const;

  // POST /api/trevalin/v2/prepare-upload (query "pin" when a PIN is given,
  // also an empty one). `info` goes out as the version 2 record.
  boost::asio::awaitable<util::Expected<dto::PrepareUploadResult, ClientError>> prepare_upload(
      bool https, std::string host, std::uint16_t port, std::optional<std::string> pin,
      const dto::RegisterDto& info, const model::transfer::FileMap& files,
      util::CancellationToken cancel) const;
};

// The version 2 form of a version 3 device description (`token` becomes
// `fingerprint`, `hasWebInterface` becomes `download`).
dto_v2::RegisterDtoV2 to_register_dto_v2(const dto::RegisterDto& info);

}  // namespace trevalin::http::client::v2

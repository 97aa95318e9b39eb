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
#include <trevalin/model/file_content.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/expected.hpp>

// The variant of the peer client that speaks version 3 of the peer API for
// prepare-upload, upload and cancel. Everything else is as in version 2.
namespace trevalin::http::client::v3 {

class TvHttpClientV3 : public VersionedClient {
 public:
  explicit TvHttpClientV3(HttpClient client)
      : VersionedClient(std::move(client), url::ApiVersion::V3) {}

  static util::Expected<TvHttpClientV3, ClientError> try_new(
      std::string_view private_key_pem, std::string_view cert_pem,
      std::optional<std::string> expected_fingerprint,
      std::optional<std::chrono::milliseconds> timeout);

  // POST /api/trevalin/v3/prepare-upload: no query (a PIN is not sent), no
  // Content-Type, `info` and `files` as they are.
  boost::asio::awaitable<util::Expected<dto::PrepareUploadResult, ClientError>> prepare_upload(
      bool https, std::string host, std::uint16_t port, std::optional<std::string> pin,
      const dto::RegisterDto& info, const model::transfer::FileMap& files,
      util::CancellationToken cancel) const;
};

}  // namespace trevalin::http::client::v3

#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <trevalin/http/client/error.hpp>
#include <trevalin/http/client/http_client.hpp>
#include <trevalin/http/client/v2.hpp>
#include <trevalin/http/client/v3.hpp>
#include <trevalin/http/dto.hpp>
#include <trevalin/http/state.hpp>
#include <trevalin/model/file_content.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/expected.hpp>

// The peer client: the sending side of the protocol. Build a fresh client for
// each exchange; it presents our certificate in mutual TLS, offers only
// HTTP/1.1, follows no redirects and, when given a fingerprint, accepts only
// the peer whose certificate has it (a mismatch fails the handshake).
namespace trevalin::http::client {

class TvHttpClient {
 public:
  // `v3` selects the version 3 variant (the engine always asks for version
  // 2). `timeout`, when given, bounds each whole request; a pinned client also
  // limits opening the connection to 5 seconds.
  static util::Expected<TvHttpClient, ClientError> create(
      std::string_view private_key_pem, std::string_view cert_pem, bool v3,
      std::optional<std::string> expected_fingerprint,
      std::optional<std::chrono::milliseconds> timeout);

  // Offers `files`; raced against `cancel`, which is looked at first (a token
  // cancelled beforehand means no connection). 204 gives no session.
  boost::asio::awaitable<util::Expected<dto::PrepareUploadResult, ClientError>> prepare_upload(
      bool https, std::string host, std::uint16_t port, std::optional<std::string> pin,
      const dto::RegisterDto& info, const model::transfer::FileMap& files,
      util::CancellationToken cancel) const;

  // Streams one accepted file; `progress` sees every chunk before it is sent.
  // Only 200 is success. A cancel or a read error of the content cuts the
  // connection before the body's end, so the peer never keeps a short file.
  // A peer that takes no byte for `quiet_limit` (it went silent, or its
  // packets vanish) ends the upload with ClientError::Http "no progress for
  // 60 s"; a cancel still ends it at once meanwhile.
  boost::asio::awaitable<util::Expected<void, ClientError>> upload(
      bool https, std::string host, std::uint16_t port, std::string session_id, std::string file_id,
      std::string token, model::transfer::FileContent content, UploadProgress progress,
      util::CancellationToken cancel,
      std::chrono::milliseconds quiet_limit = state::kTransferQuietLimit) const;

  // Tells the peer to drop a session; any answer counts as done.
  boost::asio::awaitable<util::Expected<void, ClientError>> cancel(bool https, std::string host,
                                                                   std::uint16_t port,
                                                                   std::string session_id) const;

  const v2::TvHttpClientV2* as_v2() const { return std::get_if<v2::TvHttpClientV2>(&inner_); }
  const v3::TvHttpClientV3* as_v3() const { return std::get_if<v3::TvHttpClientV3>(&inner_); }

 private:
  explicit TvHttpClient(std::variant<v2::TvHttpClientV2, v3::TvHttpClientV3> inner)
      : inner_(std::move(inner)) {}

  const VersionedClient& versioned() const;

  std::variant<v2::TvHttpClientV2, v3::TvHttpClientV3> inner_;
};

}  // namespace trevalin::http::client

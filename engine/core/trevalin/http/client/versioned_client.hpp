#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <trevalin/http/client/error.hpp>
#include <trevalin/http/client/http_client.hpp>
#include <trevalin/http/client/url.hpp>
#include <trevalin/http/dto.hpp>
#include <trevalin/http/state.hpp>
#include <trevalin/model/file_content.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/expected.hpp>
#include <trevalin/util/json_writer.hpp>

namespace trevalin::http::client {

// What the version 2 and version 3 peer clients share: the connection
// settings, how a request's address is made, the upload and the cancel (which
// differ only in the API version of their path), and the steps of an offer
// once its record is written. The two clients add what differs: the offer's
// record and, in version 2, the register request.
class VersionedClient {
 public:
  // POST /api/trevalin/v{2,3}/upload?sessionId=..&fileId=..&token=.. with the
  // content streamed; only 200 is success. Checked against `cancel` before the
  // content is opened, so a cancelled upload reads nothing.
  boost::asio::awaitable<util::Expected<void, ClientError>> upload(
      bool https, std::string host, std::uint16_t port, std::string session_id, std::string file_id,
      std::string token, model::transfer::FileContent content, UploadProgress progress,
      util::CancellationToken cancel,
      std::chrono::milliseconds quiet_limit = state::kTransferQuietLimit) const;

  // POST /api/trevalin/v{2,3}/cancel?sessionId=..; any answer is success.
  boost::asio::awaitable<util::Expected<void, ClientError>> cancel(bool https, std::string host,
                                                                   std::uint16_t port,
                                                                   std::string session_id) const;

  const HttpClient& http_client() const { return client_; }

 protected:
  VersionedClient(HttpClient client, url::ApiVersion version)
      : client_(std::move(client)), version_(version) {}

  // A client presenting our identity; pinned to `expected_fingerprint` when
  // given (and then limited to 5 seconds for opening the connection);
  // `timeout` bounds each whole request.
  static util::Expected<HttpClient, ClientError> build(
      std::string_view private_key_pem, std::string_view cert_pem,
      std::optional<std::string> expected_fingerprint,
      std::optional<std::chrono::milliseconds> timeout);

  // The address of `path` under this client's API version.
  url::TargetUrl target_of(bool https, std::string host, std::uint16_t port,
                           std::string_view path) const;

  using DecodePrepareUpload =
      std::function<util::Expected<dto::PrepareUploadResponseDto, std::string>(std::string_view)>;

  // POSTs an offer and reads the answer: the certificate check over HTTPS
  // first, then 400 and above fail with the status, 204 has no record, and
  // every other status must carry a record that `decode` reads.
  boost::asio::awaitable<util::Expected<dto::PrepareUploadResult, ClientError>> send_offer(
      url::TargetUrl target, std::optional<std::string> content_type,
      util::Expected<std::string, ClientError> body, DecodePrepareUpload decode,
      util::CancellationToken cancel) const;

  // Writes a record as JSON, turning a writer failure into ClientError::Json.
  template <typename Record>
  static util::Expected<std::string, ClientError> write_json(const Record& record) {
    try {
      return util::json_writer::write(record);
    } catch (const std::exception& e) {
      return util::unexpected(ClientError::json(e.what()));
    }
  }

  HttpClient client_;

 private:
  url::ApiVersion version_;
};

}  // namespace trevalin::http::client

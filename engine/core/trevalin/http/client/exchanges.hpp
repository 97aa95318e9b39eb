#pragma once

// Internal to the peer client: the steps that the version 2 and version 3
// variants share once their request is built.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <trevalin/http/client/http_client.hpp>
#include <trevalin/http/dto.hpp>
#include <trevalin/model/file_content.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/json_writer.hpp>

namespace trevalin::http::client::detail {

using DecodePrepareUpload =
    std::function<util::Expected<dto::PrepareUploadResponseDto, std::string>(std::string_view)>;

// POSTs an offer and reads the answer: the certificate check over HTTPS
// first, then 400 and above fail with the status, 204 has no record, and
// every other status must carry a record that `decode` reads.
boost::asio::awaitable<util::Expected<dto::PrepareUploadResult, ClientError>> prepare_upload(
    const HttpClient& client, url::TargetUrl target, std::optional<std::string> content_type,
    util::Expected<std::string, ClientError> body, DecodePrepareUpload decode,
    util::CancellationToken cancel);

// POSTs one file's bytes, streamed; only 200 is success.
boost::asio::awaitable<util::Expected<void, ClientError>> upload(
    const HttpClient& client, url::TargetUrl target, model::transfer::FileContent content,
    UploadProgress progress, util::CancellationToken cancel);

// POSTs without body; any answer is success.
boost::asio::awaitable<util::Expected<void, ClientError>> cancel(const HttpClient& client,
                                                                 url::TargetUrl target);

// Writes a record as JSON, turning a writer failure into ClientError::Json.
template <typename Record>
util::Expected<std::string, ClientError> write_json(const Record& record) {
  try {
    return util::json_writer::write(record);
  } catch (const std::exception& e) {
    return util::unexpected(ClientError::json(e.what()));
  }
}

}  // namespace trevalin::http::client::detail

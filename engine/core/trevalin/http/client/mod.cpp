/*
 * Picks one of two protocol variants when the client is built and forwards each request to it. The
 * choice is fixed in inner_: prepare_upload tells the variants apart by type, while upload and
 * cancel reach either one through the VersionedClient interface. Results and errors of the chosen
 * variant come back unchanged.
 */
#include <trevalin/http/client/mod.hpp>

namespace trevalin::http::client {

namespace net = boost::asio;

util::Expected<TvHttpClient, ClientError> TvHttpClient::create(
    std::string_view private_key_pem, std::string_view cert_pem, bool v3,
    std::optional<std::string> expected_fingerprint,
    std::optional<std::chrono::milliseconds> timeout) {
  if (v3) {
    auto client = v3::TvHttpClientV3::try_new(private_key_pem, cert_pem,
                                              std::move(expected_fingerprint), timeout);
    if (!client) return util::unexpected(std::move(client.error()));
    return TvHttpClient(std::move(*client));
  }
  auto client = v2::TvHttpClientV2::try_new(private_key_pem, cert_pem,
                                            std::move(expected_fingerprint), timeout);
  if (!client) return util::unexpected(std::move(client.error()));
  return TvHttpClient(std::move(*client));
}

net::awaitable<util::Expected<dto::PrepareUploadResult, ClientError>> TvHttpClient::prepare_upload(
    bool https, std::string host, std::uint16_t port, std::optional<std::string> pin,
    const dto::RegisterDto& info, const model::transfer::FileMap& files,
    util::CancellationToken cancel) const {
  // The variant has just two alternatives, so a null as_v2() means as_v3() can be dereferenced
  // unchecked; a third alternative would break that. `info` and `files` are passed on by
  // reference, so the caller must keep both alive until the awaitable completes.
  if (const auto* client = as_v2()) {
    co_return co_await client->prepare_upload(https, std::move(host), port, std::move(pin), info,
                                              files, std::move(cancel));
  }
  co_return co_await as_v3()->prepare_upload(https, std::move(host), port, std::move(pin), info,
                                             files, std::move(cancel));
}

net::awaitable<util::Expected<void, ClientError>> TvHttpClient::upload(
    bool https, std::string host, std::uint16_t port, std::string session_id, std::string file_id,
    std::string token, model::transfer::FileContent content, UploadProgress progress,
    util::CancellationToken cancel, std::chrono::milliseconds quiet_limit) const {
  // versioned() refers into inner_, so this object must outlive the running coroutine.
  co_return co_await versioned().upload(https, std::move(host), port, std::move(session_id),
                                        std::move(file_id), std::move(token), std::move(content),
                                        std::move(progress), std::move(cancel), quiet_limit);
}

net::awaitable<util::Expected<void, ClientError>> TvHttpClient::cancel(
    bool https, std::string host, std::uint16_t port, std::string session_id) const {
  co_return co_await versioned().cancel(https, std::move(host), port, std::move(session_id));
}

const VersionedClient& TvHttpClient::versioned() const {
  // The explicit return type is needed: std::visit demands one common type from both alternatives,
  // and the reference to the base avoids copying the client.
  return std::visit([](const auto& client) -> const VersionedClient& { return client; }, inner_);
}

}  // namespace trevalin::http::client

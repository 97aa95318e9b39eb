/*
 * Runs one exchange over bare TCP: connects, then uses the same stream for sending and receiving,
 * with no TLS details to attach.
 */
#include <trevalin/http/client/transport_impl.hpp>

namespace trevalin::http::client::detail {

net::awaitable<util::Expected<HttpResponse, ClientError>> exchange_plain(
    const HttpClient::Shared& client, const PreparedRequest& prepared, HttpRequest& request,
    ConnectionState& state) {
  beast::tcp_stream stream(co_await net::this_coro::executor);
  // Declared after the stream and so destroyed before it, which clears the abort while its
  // reference is still valid.
  AbortBinding binding(state, [&stream] { stream.close(); });
  auto connected = co_await connect(stream, client, prepared);
  if (!connected) co_return util::unexpected(std::move(connected.error()));
  co_return co_await send_and_receive(stream, stream, prepared, request, state, std::nullopt);
}

}  // namespace trevalin::http::client::detail

#pragma once

// The exchange on one connection, written once for both connection types and
// instantiated in transport_plain.cpp and transport_tls.cpp (so the two Beast
// instantiations build in parallel).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <trevalin/http/client/transport.hpp>
#include <trevalin/util/large_writes.hpp>

namespace trevalin::http::client::detail {

namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
namespace net = boost::asio;

inline constexpr auto kTupleAwaitable = net::as_tuple(net::use_awaitable);

// How long the answer may take to arrive after sending failed (the peer may
// have answered and closed before it took the whole body) before the
// connection is given up.
inline constexpr std::chrono::seconds kSendFailureGrace{10};

// Suspends until the surrounding race cancels it.
inline net::awaitable<void> park() {
  net::steady_timer timer(co_await net::this_coro::executor, net::steady_timer::time_point::max());
  co_await timer.async_wait(kTupleAwaitable);
}

inline constexpr std::string_view kLastChunk = "0\r\n\r\n";
// The most of a streamed body gathered into one write.
inline constexpr std::size_t kBatchBodyLimit = 256 * 1024;

// The header of a streamed request, written by beast into a text of its own
// so that it can leave in one write with the first chunks.
inline std::string chunked_request_head(const PreparedRequest& prepared,
                                        const HttpRequest& request) {
  beast_http::request<beast_http::empty_body> header{beast_http::verb::post, prepared.target, 11};
  header.set(beast_http::field::host, prepared.host_header);
  if (request.content_type) header.set(beast_http::field::content_type, *request.content_type);
  header.chunked(true);
  std::ostringstream text;
  text << header.base();
  return std::move(text).str();
}

// Bytes gathered for one write: framing texts and body chunks, in order,
// the chunks' bytes not copied.
class OutgoingBatch {
 public:
  void text(std::string piece) { pieces_.emplace_back(std::move(piece)); }
  // One chunk of the chunked coding: its size line, its bytes, its line end.
  void chunk(util::Bytes bytes) {
    char size_line[24];
    const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size());
    pieces_.emplace_back(std::string(size_line, static_cast<std::size_t>(n)));
    body_bytes_ += bytes.size();
    pieces_.emplace_back(std::move(bytes));
    pieces_.emplace_back(std::string("\r\n"));
  }
  bool empty() const { return pieces_.empty(); }
  std::size_t body_bytes() const { return body_bytes_; }
  void clear() {
    pieces_.clear();
    body_bytes_ = 0;
  }
  // Valid until the batch changes.
  std::vector<net::const_buffer> buffers() const {
    std::vector<net::const_buffer> out;
    out.reserve(pieces_.size());
    for (const auto& piece : pieces_) {
      if (const auto* text = std::get_if<std::string>(&piece)) {
        out.emplace_back(text->data(), text->size());
      } else {
        const auto& bytes = std::get<util::Bytes>(piece);
        out.emplace_back(bytes.data(), bytes.size());
      }
    }
    return out;
  }

 private:
  std::vector<std::variant<std::string, util::Bytes>> pieces_;
  std::size_t body_bytes_ = 0;
};

// Sends everything, as util::transfer_all_in_large_writes does, and notes
// each step of the way: every partial write that completes is bytes the peer
// made room for.
struct WriteNotingProgress {
  ConnectionState* state;
  std::size_t operator()(const boost::system::error_code& ec, std::size_t transferred) const {
    if (transferred > 0) state->last_progress = std::chrono::steady_clock::now();
    return util::transfer_all_in_large_writes(ec, transferred);
  }
};

// Sends the request. Returns only when the upload's own content failed (the
// connection is then cut); otherwise it waits, after the last byte or after
// a send failure, until the answer side ends the race.
template <typename Stream>
net::awaitable<ClientError> send_request(Stream& stream, const PreparedRequest& prepared,
                                         HttpRequest& request, ConnectionState& state) {
  boost::system::error_code ec;
  if (request.stream) {
    // The header and whatever of the body is at hand leave in one write: a
    // small file then crosses in one segment with its end, instead of one
    // write (and one wake-up of the peer) for the header, each chunk and the
    // end. A chunk still being read does not hold back those already here.
    OutgoingBatch batch;
    batch.text(chunked_request_head(prepared, request));
    bool ended = false;
    while (!ec && !ended) {
      // The peer is not to blame while our own content keeps it waiting.
      state.awaiting_content = true;
      auto item = co_await request.stream->next();
      state.awaiting_content = false;
      state.last_progress = std::chrono::steady_clock::now();
      std::optional<ClientError> failure;
      for (;;) {
        if (!item) {
          batch.text(std::string(kLastChunk));
          ended = true;
          break;
        }
        if (!item->has_value()) {
          failure = ClientError::http(HttpErrorKind::Body, "error reading the upload content for " +
                                                               prepared.url_for_errors + ": " +
                                                               item->error().message);
          break;
        }
        util::Bytes chunk = std::move(item->value());
        if (request.progress) request.progress(chunk);
        // An empty chunk would read as the end of the body.
        if (!chunk.empty()) batch.chunk(std::move(chunk));
        // Large content goes chunk by chunk, as the reader hands it over: a
        // batch never holds more than this much of the body.
        if (batch.body_bytes() >= kBatchBodyLimit) break;
        auto at_hand = request.stream->try_next();
        if (!at_hand.ready) break;
        item = std::move(at_hand.item);
      }
      if (!batch.empty()) {
        std::tie(ec, std::ignore) = co_await net::async_write(
            stream, batch.buffers(), WriteNotingProgress{&state}, kTupleAwaitable);
        batch.clear();
      }
      if (failure) {
        // Without the final chunk the peer sees a body that ended early, never
        // a shorter complete file.
        state.abort_now();
        co_return std::move(*failure);
      }
    }
  } else {
    beast_http::request<beast_http::string_body> whole{beast_http::verb::post, prepared.target, 11};
    whole.set(beast_http::field::host, prepared.host_header);
    if (request.content_type) whole.set(beast_http::field::content_type, *request.content_type);
    whole.body() = std::move(request.body);
    whole.prepare_payload();
    std::tie(ec, std::ignore) = co_await beast_http::async_write(stream, whole, kTupleAwaitable);
  }
  if (ec && !state.aborted) {
    state.send_error = ec.message();
    net::steady_timer grace(co_await net::this_coro::executor, kSendFailureGrace);
    auto [waited] = co_await grace.async_wait(kTupleAwaitable);
    if (!waited) state.abort_now();
  }
  co_await park();
  co_return ClientError::http(HttpErrorKind::Request, "connection closed");
}

// Reads the answer: its header (skipping interim 1xx answers), then its body
// when the request wants it, at most kMaxResponseBodySize bytes. Closes the
// connection when done, which also stops a body still being sent.
template <typename Stream>
net::awaitable<util::Expected<HttpResponse, ClientError>> receive_response(
    Stream& stream, const PreparedRequest& prepared, HttpRequest& request, ConnectionState& state,
    std::optional<TlsInfo> tls) {
  beast::flat_buffer buffer;
  std::optional<beast_http::response_parser<beast_http::string_body>> parser;
  boost::system::error_code ec;
  for (;;) {
    parser.emplace();
    parser->body_limit(kMaxResponseBodySize);
    std::tie(ec, std::ignore) =
        co_await beast_http::async_read_header(stream, buffer, *parser, kTupleAwaitable);
    // A declared length over the cap fails here already; the header stands.
    if (ec == beast_http::error::body_limit && parser->is_header_done()) break;
    if (ec) break;
    const unsigned status = parser->get().result_int();
    if (status < 100 || status >= 200 || status == 101) break;
  }
  const bool over_limit = ec == beast_http::error::body_limit;
  if (ec && !over_limit) {
    const std::string cause = state.send_error ? *state.send_error : ec.message();
    state.abort_now();
    co_return util::unexpected(
        ClientError::http(HttpErrorKind::Request,
                          "error sending request for " + prepared.url_for_errors + ": " + cause));
  }

  HttpResponse response;
  response.status = static_cast<std::uint16_t>(parser->get().result_int());
  response.content_type = std::string(parser->get()[beast_http::field::content_type]);
  response.tls = std::move(tls);
  if (!request.read_body || request.read_body(response.status)) {
    if (!over_limit) {
      std::tie(ec, std::ignore) =
          co_await beast_http::async_read(stream, buffer, *parser, kTupleAwaitable);
    }
    if (ec == beast_http::error::body_limit) {
      response.body.emplace(util::unexpected(
          HttpError{HttpErrorKind::Body, "error reading the answer body from " +
                                             prepared.url_for_errors + ": larger than " +
                                             std::to_string(kMaxResponseBodySize) + " bytes"}));
    } else if (ec) {
      response.body.emplace(util::unexpected(HttpError{
          HttpErrorKind::Body,
          "error reading the answer body from " + prepared.url_for_errors + ": " + ec.message()}));
    } else {
      response.body.emplace(std::move(parser->get().body()));
    }
  }
  state.abort_now();
  co_return response;
}

// Runs the two halves of the exchange at once: an early answer (a refusal
// before the body is through) is read as the answer it is, not taken for the
// broken connection that follows it.
// `out` carries the request, `in` the answer: the same stream, or two views
// of one TLS connection.
template <typename WriteStream, typename ReadStream>
net::awaitable<util::Expected<HttpResponse, ClientError>> send_and_receive(
    WriteStream& out, ReadStream& in, const PreparedRequest& prepared, HttpRequest& request,
    ConnectionState& state, std::optional<TlsInfo> tls) {
  using namespace net::experimental::awaitable_operators;
  auto outcome = co_await (send_request(out, prepared, request, state) ||
                           receive_response(in, prepared, request, state, std::move(tls)));
  if (outcome.index() == 0) co_return util::unexpected(std::move(std::get<0>(outcome)));
  co_return std::move(std::get<1>(outcome));
}

// Resolves and opens the TCP connection; the connect time-out bounds only
// this step. The caller binds the connection's abort first.
inline net::awaitable<util::Expected<void, ClientError>> connect(beast::tcp_stream& tcp,
                                                                 const HttpClient::Shared& client,
                                                                 const PreparedRequest& prepared) {
  auto endpoints = co_await resolve(prepared);
  if (!endpoints) co_return util::unexpected(std::move(endpoints.error()));
  if (client.connect_timeout) tcp.expires_after(*client.connect_timeout);
  // One address after another, as a connect to the whole list would do, but
  // keeping the reason why a socket could not even be opened (the process's
  // descriptor limit, say), which that connect reports as a cancellation.
  boost::system::error_code ec = net::error::host_not_found;
  for (const auto& endpoint : *endpoints) {
    boost::system::error_code ignored;
    tcp.socket().close(ignored);
    // Once closed, the connection's own port waits a minute before it is
    // free again, and it is drawn from the range the default server port
    // lies in. Marked reusable, it does not keep this device's server from
    // starting on that port (a scan leaves hundreds of them).
    tcp.socket().open(endpoint.protocol(), ec);
    if (ec) continue;
    tcp.socket().set_option(net::socket_base::reuse_address(true), ignored);
    std::tie(ec) = co_await tcp.async_connect(endpoint, kTupleAwaitable);
    if (!ec || ec == net::error::operation_aborted || ec == beast::error::timeout) break;
  }
  tcp.expires_never();
  if (ec) {
    const std::string cause = ec == beast::error::timeout ? "connect timed out" : ec.message();
    co_return util::unexpected(ClientError::http(
        HttpErrorKind::Connect, "error connecting to " + prepared.url_for_errors + ": " + cause));
  }
  boost::system::error_code ignored;
  tcp.socket().set_option(net::ip::tcp::no_delay(true), ignored);
  co_return util::Expected<void, ClientError>{};
}

}  // namespace trevalin::http::client::detail

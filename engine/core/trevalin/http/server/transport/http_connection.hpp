#pragma once

// The HTTP/1.1 loop of one connection, written once for plain and TLS
// streams. Included only by serve_plain.cpp and serve_tls.cpp, each of which
// instantiates it for its own stream type.

#include <trevalin/util/chunk_pool.hpp>
#include <trevalin/http/server/transport/chunked_decoder.hpp>
#include <trevalin/http/server/transport/connection.hpp>
#include <trevalin/util/async_condition.hpp>
#include <trevalin/util/large_writes.hpp>
#include <trevalin/util/log.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trevalin::http::server::connection_detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using common::response::Response;

inline constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// Browsers send sizeable cookies and user agents; anything beyond this is not
// a request of this protocol.
inline constexpr std::size_t kHeaderLimit = 64 * 1024;
inline constexpr std::size_t kReadSize = 64 * 1024;

// How long and how much a connection that is closed with request bytes still
// unread is drained, so that the peer receives the answer before a reset.
inline constexpr auto kLingerTime = std::chrono::seconds(2);
inline constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

// While a peer leaves bytes unread on a socket (a pipelined request, a TLS
// alert), the socket stays readable; its hang-up is then looked for at this
// pace instead of in a busy loop.
inline constexpr auto kHangUpPollInterval = std::chrono::milliseconds(250);

// Ends a stream that will not be used again. Each stream type's translation
// unit specialises it before it instantiates the session.
// `unread_input`: the peer may still be sending bytes we did not read.
template <typename Stream>
net::awaitable<void> finish_stream(Stream& stream, bool unread_input);

// Drains and closes the raw connection after our side has finished sending.
template <typename Tcp>
net::awaitable<void> linger_and_close(Tcp& tcp) {
  beast::error_code ec;
  tcp.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
  std::vector<char> sink(16 * 1024);
  std::size_t drained = 0;
  tcp.expires_after(kLingerTime);
  while (!ec && drained < kLingerBytes) {
    auto [read_ec, n] = co_await tcp.async_read_some(net::buffer(sink), kTuple);
    ec = read_ec;
    drained += n;
  }
  tcp.expires_never();
  tcp.socket().close(ec);
}

inline bool peer_has_hung_up(int fd) {
  pollfd entry{};
  entry.fd = fd;
  entry.events = POLLIN | POLLRDHUP;
  if (::poll(&entry, 1, 0) < 0) return false;
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// What has arrived of the body, up to `room`, never waiting for the peer;
// `would_block` when nothing has. Each stream type's translation unit
// specialises it before it instantiates the session.
template <typename Stream>
std::size_t read_at_hand(Stream& stream, net::mutable_buffer room, beast::error_code& ec);

// Bytes the stream has taken off the socket without handing them out yet, at
// most (a TLS record read in part). Specialised like read_at_hand.
template <typename Stream>
std::size_t held_input(Stream& stream);

// A large body is coming: the stream makes ready for it (a TLS stream grows
// its input ring). Specialised like read_at_hand.
template <typename Stream>
void prepare_large_input(Stream& stream);

// Bulk input for a large body, where the stream has it (TLS): a thread takes
// the input off the socket while the connection's thread decrypts. Begin
// gives false where there is none; specialised like read_at_hand.
template <typename Stream>
bool begin_bulk_input(Stream& stream);
template <typename Stream>
void end_bulk_input(Stream& stream);
// Waits for bulk input to arrive, at most `limit`; false when none did.
template <typename Stream>
net::awaitable<bool> wait_bulk_input(Stream& stream, std::chrono::steady_clock::duration limit);

// The body of the request being served, read on demand by its route.
//
// The body is read straight from the stream into the pieces handed to the
// route, past the parser: the parser would first copy every byte into an
// intermediate buffer of its own. Only what arrived together with the header
// is copied out of the connection's buffer; whatever follows the body there
// (a pipelined request) stays for the next parse. A chunked body's framing is
// taken apart here.
template <typename Stream>
class BeastBodySource final : public RequestBodySource {
 public:
  BeastBodySource(Stream& stream, beast::flat_buffer& buffer,
                  bhttp::request_parser<bhttp::buffer_body>& parser,
                  const ConnectionTimeouts& timeouts, bool expect_continue)
      : stream_(stream),
        buffer_(buffer),
        parser_(parser),
        timeouts_(timeouts),
        expect_continue_(expect_continue) {
    // A request without a declared length or chunked framing has no body.
    if (!parser_.is_done() && !parser_.chunked()) {
      if (const auto length = parser_.content_length()) {
        direct_ = true;
        remaining_ = *length;
      }
    } else if (!parser_.is_done()) {
      framed_ = true;
    }
  }

  std::optional<std::uint64_t> declared_length() const override {
    if (auto length = parser_.content_length()) return *length;
    return std::nullopt;
  }

  // The body has been read to its end.
  bool complete() const {
    if (framed_) return chunked_.done();
    return direct_ ? remaining_ == 0 : true;
  }

  net::awaitable<BodyChunk> next_chunk() override {
    if (complete()) co_return BodyChunk(std::optional<util::Bytes>());
    if (failed_) co_return util::unexpected(BodyError{BodyError::Kind::Transport, failure_});

    if (expect_continue_ && !continue_sent_) {
      // The peer waits for this before it sends the body; routes that refuse
      // without reading the body never send it.
      continue_sent_ = true;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto& tcp = beast::get_lowest_layer(stream_);
      tcp.expires_after(timeouts_.write);
      auto [ec, n] = co_await net::async_write(
          stream_, net::buffer(kContinue.data(), kContinue.size()), kTuple);
      tcp.expires_never();
      if (ec) co_return fail(ec);
    }

    // A body of a declared large size, or one that proves large, readies the
    // stream for it.
    if (!large_ && (remaining_ >= kLargeBody || delivered_ >= kLargeBody)) {
      large_ = true;
      prepare_large_input(stream_);
    }
    // Once a body proves large, its input is taken off the socket by a
    // thread of its own.
    if (!bulk_ && delivered_ >= kBulkThreshold && (framed_ || remaining_ >= kBulkThreshold)) {
      bulk_ = begin_bulk_input(stream_);
    }
    BodyChunk chunk = direct_ ? co_await next_direct_chunk() : co_await next_framed_chunk();
    if (chunk && *chunk) delivered_ += (*chunk)->size();
    if (!chunk || complete()) end_bulk();
    co_return chunk;
  }

  bool failed() const { return failed_; }

  // Ends bulk input: nothing but the connection's thread reads from here on.
  void end_bulk() {
    if (!bulk_) return;
    bulk_ = false;
    end_bulk_input(stream_);
  }

  ~BeastBodySource() override { end_bulk(); }

  // Completes once the body has been read to its end (at once without one).
  net::awaitable<void> wait_complete() {
    for (;;) {
      const auto seen = completed_->generation();
      if (complete()) co_return;
      co_await completed_->async_wait(seen);
    }
  }

 private:
  // A piece holds the bytes of one read and whatever else has already
  // arrived, up to kChunkSize: every asynchronous read hands the work on to
  // another thread, which costs more than the bytes, while bytes already
  // waiting are taken at once. Large pieces come from the pool.
  static std::shared_ptr<std::uint8_t[]> new_chunk(std::size_t capacity) {
    if (capacity >= kPooledChunkMinimum) return util::chunk_pool::take();
    // Left uninitialised: only the filled part is used.
    return std::shared_ptr<std::uint8_t[]>(new std::uint8_t[capacity]);
  }

  // Waits until the connection has input, at most the body read time-out
  // without any. A low-water mark of the bytes sure to come lets a fast
  // sender wake the reader once per piece instead of once per segment (each
  // wake-up is a hand-off between threads); a sender slower than that still
  // counts as active, as the wait is cut into slices after each of which
  // whatever has arrived is taken. Like the stream's own time-out, the end of
  // the time closes the connection. `expected`: body bytes sure to come; what
  // the stream already holds of them (a TLS record in part) will not cross
  // the socket again.
  net::awaitable<beast::error_code> wait_for_input(std::size_t expected) {
    using namespace net::experimental::awaitable_operators;
    using Clock = std::chrono::steady_clock;
    auto& tcp = beast::get_lowest_layer(stream_);
    if (bulk_) {
      if (co_await wait_bulk_input(stream_, timeouts_.body_read)) co_return beast::error_code();
      end_bulk();
      tcp.close();
      co_return beast::error::timeout;
    }
    auto& socket = tcp.socket();
    const std::size_t held = held_input(stream_);
    const int mark =
        static_cast<int>(expected > held ? std::min(expected - held, kLowWaterMark) : 1);
    const auto deadline = Clock::now() + timeouts_.body_read;
    net::steady_timer slice(co_await net::this_coro::executor);
    for (;;) {
      set_low_water_mark(socket.native_handle(), mark);
      slice.expires_after(std::min<Clock::duration>(kLowWaterSlice, deadline - Clock::now()));
      auto outcome = co_await (socket.async_wait(net::socket_base::wait_read, kTuple) ||
                               slice.async_wait(kTuple));
      // Every other reader of the connection (the next request's header, the
      // lingering drain) wants each byte at once.
      set_low_water_mark(socket.native_handle(), 1);
      if (outcome.index() == 0) co_return std::get<0>(std::get<0>(outcome));
      if (const auto ec = std::get<0>(std::get<1>(outcome))) co_return ec;
      beast::error_code ec;
      if (socket.available(ec) > 0 || ec) co_return ec;
      if (Clock::now() >= deadline) {
        tcp.close();
        co_return beast::error::timeout;
      }
    }
  }

  static void set_low_water_mark(int fd, int bytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
  }

  // One read into `room` for a piece that already holds `filled` bytes.
  // Bytes that have arrived are taken at once; a piece that holds some is
  // handed out rather than wait for more, which the read tells by giving no
  // byte and no error. `expected`: bytes sure to come, the most a wait may
  // ask for at once.
  net::awaitable<std::pair<beast::error_code, std::size_t>> read_piece(net::mutable_buffer room,
                                                                       std::size_t filled,
                                                                       std::size_t expected) {
    beast::error_code ec;
    std::size_t n = 0;
    for (;;) {
      n = read_at_hand(stream_, room, ec);
      if (ec != net::error::would_block) break;
      ec = {};
      if (filled > 0) break;
      ec = co_await wait_for_input(expected);
      if (ec) break;
    }
    // The peer ended the connection inside the body.
    if (ec == net::error::eof || ec == net::ssl::error::stream_truncated)
      ec = bhttp::error::partial_message;
    co_return std::make_pair(ec, n);
  }

  net::awaitable<BodyChunk> next_direct_chunk() {
    const auto capacity = static_cast<std::size_t>(
        std::min<std::uint64_t>(remaining_, util::chunk_pool::kChunkSize));
    auto chunk = new_chunk(capacity);
    std::size_t filled = 0;
    if (buffer_.size() > 0) {
      filled = std::min(buffer_.size(), capacity);
      net::buffer_copy(net::buffer(chunk.get(), filled), buffer_.data());
      buffer_.consume(filled);
    }
    while (filled < capacity) {
      const auto room = net::buffer(chunk.get() + filled, capacity - filled);
      auto [ec, n] = co_await read_piece(room, filled, capacity);
      filled += n;
      if (ec) co_return fail(ec);
      if (n == 0) break;
    }
    remaining_ -= filled;
    if (remaining_ == 0) completed_->notify_all();
    co_return BodyChunk(std::optional<util::Bytes>(util::Bytes(std::move(chunk), filled)));
  }

  // A chunked body, its framing taken apart here so that the payload of each
  // chunk goes from the stream straight into the piece, like a body of
  // declared length. Only the framing (and what arrives along with it) passes
  // through the connection's buffer; whatever follows the body there stays
  // for the next request.
  net::awaitable<BodyChunk> next_framed_chunk() {
    const std::size_t capacity = util::chunk_pool::kChunkSize;
    auto chunk = new_chunk(capacity);
    std::size_t filled = 0;
    while (filled < capacity && !chunked_.done()) {
      if (chunked_.state() == ChunkedDecoder::State::Data) {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(chunked_.payload_left(), capacity - filled));
        std::size_t n = 0;
        if (buffer_.size() > 0) {
          n = std::min(buffer_.size(), want);
          net::buffer_copy(net::buffer(chunk.get() + filled, n), buffer_.data());
          buffer_.consume(n);
        } else {
          // The rest of this chunk and the shortest end of a body are sure
          // to come, so a wait for them never holds back the body's end.
          const std::size_t expected =
              chunked_.payload_left() < capacity - filled
                  ? static_cast<std::size_t>(chunked_.payload_left()) + kShortestBodyEnd
                  : capacity - filled;
          auto [ec, got] =
              co_await read_piece(net::buffer(chunk.get() + filled, want), filled, expected);
          if (ec) co_return fail(ec);
          if (got == 0) break;
          n = got;
        }
        filled += n;
        chunked_.took_payload(n);
        continue;
      }
      // One element of the framing from the connection's buffer.
      beast::error_code ec;
      const std::string_view input(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      if (const std::size_t used = chunked_.take_frame(input, ec); used > 0) {
        buffer_.consume(used);
        continue;
      }
      if (ec) co_return fail(ec);
      // The framing goes on past what has arrived. Small reads: the payload
      // that follows is better read straight into the piece.
      auto [read_ec, got] = co_await read_piece(buffer_.prepare(kFrameReadSize), filled, 1);
      buffer_.commit(got);
      if (read_ec) co_return fail(read_ec);
      if (got == 0) break;
    }
    if (chunked_.done()) completed_->notify_all();
    if (filled == 0) co_return BodyChunk(std::optional<util::Bytes>());
    co_return BodyChunk(std::optional<util::Bytes>(util::Bytes(std::move(chunk), filled)));
  }

  BodyChunk fail(const beast::error_code& ec) {
    failed_ = true;
    failure_ = ec.message();
    return util::unexpected(BodyError{BodyError::Kind::Transport, failure_});
  }

  static constexpr std::size_t kLowWaterMark = util::chunk_pool::kChunkSize;
  // A body this large (declared, or received so far) is large traffic.
  static constexpr std::size_t kLargeBody = kReadSize;
  // A body this far in, with at least this much to come, is large.
  static constexpr std::size_t kBulkThreshold = 4 * util::chunk_pool::kChunkSize;
  static constexpr auto kLowWaterSlice = std::chrono::milliseconds(200);
  // The bytes that end the shortest chunked body after a chunk's payload:
  // the payload's line end, a last chunk, the empty trailer section.
  static constexpr std::size_t kShortestBodyEnd = 7;
  static constexpr std::size_t kFrameReadSize = 256;
  // Smaller pieces (small bodies, the end of a body) get memory of their own
  // size.
  static constexpr std::size_t kPooledChunkMinimum = kReadSize + 1;

  Stream& stream_;
  beast::flat_buffer& buffer_;
  bhttp::request_parser<bhttp::buffer_body>& parser_;
  const ConnectionTimeouts& timeouts_;
  bool expect_continue_;
  bool continue_sent_ = false;
  bool failed_ = false;
  // Read past the parser: a body of declared length, `remaining_` bytes of
  // which are still to come.
  bool direct_ = false;
  std::uint64_t remaining_ = 0;
  // A chunked body read past the parser, and where in its framing the input
  // is. A framing line gets as much room as a request header.
  bool framed_ = false;
  ChunkedDecoder chunked_{kHeaderLimit};
  std::string failure_;
  std::shared_ptr<util::AsyncCondition> completed_ = util::AsyncCondition::create();
  // Body bytes handed to the route, and whether bulk input runs.
  std::uint64_t delivered_ = 0;
  bool large_ = false;
  bool bulk_ = false;
};

// Completes when the peer closes the connection while its request is being
// answered. Watching starts only once the body has been read, so it never
// competes with the route for the stream; it reads nothing itself.
template <typename Stream>
net::awaitable<void> watch_peer_gone(Stream& stream, BeastBodySource<Stream>& body) {
  co_await body.wait_complete();
  auto& socket = beast::get_lowest_layer(stream).socket();
  net::steady_timer pause(co_await net::this_coro::executor);
  for (;;) {
    auto [ec] = co_await socket.async_wait(net::ip::tcp::socket::wait_read, kTuple);
    if (ec == net::error::operation_aborted) {
      // Cancelled because the answer is ready; the result is not used.
      co_return;
    }
    if (ec || peer_has_hung_up(socket.native_handle())) co_return;
    pause.expires_after(kHangUpPollInterval);
    auto [timer_ec] = co_await pause.async_wait(kTuple);
    if (timer_ec) co_return;
  }
}

template <typename Message>
void fill_head(Message& message, Response& response, unsigned version, bool keep_alive) {
  message.version(version);
  message.result(static_cast<unsigned>(response.status));
  const auto reason = common::response::reason_phrase(response.status);
  if (!reason.empty()) message.reason(beast::string_view(reason.data(), reason.size()));
  for (auto& [name, value] : response.headers) {
    message.insert(beast::string_view(name.data(), name.size()), value);
  }
  message.set(bhttp::field::date, http_date(std::chrono::system_clock::now()));
  message.keep_alive(keep_alive);
}

// Writes the answer; false when the connection must end after it (the write
// failed, or a streamed body could not be completed as announced).
template <typename Stream>
net::awaitable<bool> write_response(Stream& stream, Response response, unsigned version,
                                    bool keep_alive, const ConnectionTimeouts& timeouts) {
  auto& tcp = beast::get_lowest_layer(stream);

  if (auto* stream_body = response.body.as_stream()) {
    const std::string* declared = response.header("content-length");
    std::optional<std::uint64_t> length;
    if (declared) {
      try {
        length = std::stoull(*declared);
      } catch (...) {
        length.reset();
      }
    }
    bhttp::response<bhttp::empty_body> head;
    fill_head(head, response, version, keep_alive && (length || version >= 11));
    if (!length && version >= 11) head.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer(head);
    tcp.expires_after(timeouts.write);
    auto [ec, n] = co_await bhttp::async_write_header(stream, serializer, kTuple);
    tcp.expires_never();
    if (ec) co_return false;

    std::uint64_t sent = 0;
    for (;;) {
      // No time limit while the content is being produced: only the writes
      // to the peer are timed.
      auto item = co_await stream_body->stream.next();
      if (!item) break;
      if (!*item) {
        log::warn("Failed to read the content of a response: {}", item->error().message);
        co_return false;
      }
      util::Bytes chunk = std::move(**item);
      if (chunk.empty()) continue;
      if (length && chunk.size() > *length - sent) chunk = chunk.slice(0, *length - sent);
      tcp.expires_after(timeouts.write);
      beast::error_code write_ec;
      if (!length && version >= 11) {
        std::tie(write_ec, n) = co_await net::async_write(
            stream, bhttp::make_chunk(net::buffer(chunk.data(), chunk.size())),
            util::transfer_all_in_large_writes, kTuple);
      } else {
        std::tie(write_ec, n) =
            co_await net::async_write(stream, net::buffer(chunk.data(), chunk.size()),
                                      util::transfer_all_in_large_writes, kTuple);
      }
      tcp.expires_never();
      if (write_ec) co_return false;
      sent += chunk.size();
      if (length && sent >= *length) break;
    }
    if (length) co_return sent == *length&& keep_alive;
    if (version < 11) co_return false;
    tcp.expires_after(timeouts.write);
    auto [last_ec, last_n] = co_await net::async_write(stream, bhttp::make_chunk_last(), kTuple);
    tcp.expires_never();
    co_return !last_ec && keep_alive;
  }

  beast::error_code ec;
  if (const auto* full = response.body.as_full()) {
    bhttp::response<bhttp::string_body> message;
    fill_head(message, response, version, keep_alive);
    message.body() = full->bytes;
    message.prepare_payload();
    tcp.expires_after(timeouts.write);
    std::tie(ec, std::ignore) = co_await bhttp::async_write(stream, message, kTuple);
  } else {
    bhttp::response<bhttp::empty_body> message;
    fill_head(message, response, version, keep_alive);
    message.prepare_payload();
    tcp.expires_after(timeouts.write);
    std::tie(ec, std::ignore) = co_await bhttp::async_write(stream, message, kTuple);
  }
  tcp.expires_never();
  co_return !ec && keep_alive;
}

// The answer to a request that cannot be parsed; the connection ends after it.
template <typename Stream>
net::awaitable<void> write_parse_failure(Stream& stream, unsigned status,
                                         const ConnectionTimeouts& timeouts) {
  Response response(static_cast<std::uint16_t>(status), common::response::empty_body());
  co_await write_response(stream, std::move(response), 11, false, timeouts);
}

inline bool is_quiet_end(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == net::error::eof ||
         ec == net::ssl::error::stream_truncated || ec == beast::error::timeout ||
         ec == net::error::operation_aborted || ec == net::error::connection_reset;
}

// Serves requests one after another until the connection ends. `closing`
// ends the connection at once when cancelled (the caller races it); the
// requests are given it, so that a route can have the connection closed.
template <typename Stream>
net::awaitable<void> run_http_session(Stream& stream, beast::flat_buffer& buffer,
                                      const RequestClientInfo& client, ConnectionContext& context,
                                      const util::CancellationToken& closing) {
  using namespace net::experimental::awaitable_operators;
  auto& tcp = beast::get_lowest_layer(stream);
  const ConnectionTimeouts& timeouts = context.timeouts;

  for (bool first = true;; first = false) {
    // Waiting for a request: on a new connection the header limit runs from
    // the accept, between requests the idle limit; from the request's first
    // byte on, the header must be whole within the completion limit. Until
    // the header is whole the connection may be closed to make room for a
    // new one.
    if (!first) context.permit.waiting();
    if (buffer.size() == 0) {
      tcp.expires_after(first ? timeouts.header : timeouts.idle);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kReadSize), kTuple);
      if (ec) {
        tcp.expires_never();
        if (!is_quiet_end(ec)) log::warn("Failed to serve connection: {}", ec.message());
        co_return;
      }
      buffer.commit(n);
    }
    tcp.expires_after(timeouts.header_completion);

    bhttp::request_parser<bhttp::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    auto [read_ec, read_n] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
    tcp.expires_never();
    if (read_ec) {
      if (is_quiet_end(read_ec)) co_return;
      log::warn("Failed to serve connection: {}", read_ec.message());
      const unsigned status = read_ec == bhttp::error::header_limit ? 431 : 400;
      co_await write_parse_failure(stream, status, timeouts);
      co_await finish_stream(stream, true);
      co_return;
    }
    // From here until its answer is written the connection is never closed
    // to make room; one that was closed for it just now ends.
    if (!context.permit.busy()) co_return;

    const auto& head = parser.get();
    const unsigned version = head.version();
    const bool expect_continue =
        version >= 11 && beast::iequals(head[bhttp::field::expect], "100-continue");
    BeastBodySource<Stream> body(stream, buffer, parser, timeouts, expect_continue);
    Request request(&body);
    request.closing = closing;
    const auto method = head.method_string();
    request.method.assign(method.data(), method.size());
    const auto target = head.target();
    request.target.assign(target.data(), target.size());
    auto parts = split_target(request.target);
    request.path = std::move(parts.path);
    request.query = std::move(parts.query);
    request.version = version;
    for (const auto& field : head) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (const auto refusal = transfer_coding_refusal(request.headers, version)) {
      log::warn("Refusing a request whose transfer coding hides the end of its body");
      co_await write_parse_failure(stream, *refusal, timeouts);
      co_await finish_stream(stream, true);
      co_return;
    }

    // No timer runs while the route works: it may wait for the owner's
    // decision as long as the owner takes. A peer that hangs up meanwhile
    // drops the request.
    auto outcome = co_await (context.service(request, client) || watch_peer_gone(stream, body));
    // A route that answers before the body's end leaves the socket to this
    // thread again.
    body.end_bulk();
    if (outcome.index() == 1) co_return;
    Response response = std::get<0>(std::move(outcome));

    const bool body_read = body.complete();
    const bool keep_alive = head.keep_alive() && body_read && !body.failed();
    const bool go_on =
        co_await write_response(stream, std::move(response), version, keep_alive, timeouts);
    if (!go_on) {
      co_await finish_stream(stream, !body_read);
      co_return;
    }
  }
}

}  // namespace trevalin::http::server::connection_detail

#pragma once

// One end of a TLS connection, the server's or the client's.
//
// The record layer reads from and writes to the socket itself, through a
// small BIO of ours: arriving records go from the kernel straight into the
// record layer's own buffer, where they are decrypted, and sealed records go
// from there straight into the kernel. Nothing is staged in rings of our
// own, and no thread but the caller's touches the connection.
//
// A connection starts small: the record layer holds no buffer until the
// peer's first bytes are here, and gives its buffers back whenever they
// drain, so that anyone on the network can open connections that never get
// further at little cost. Once large traffic comes (`prepare_large_input`, or
// the first large write) the record layer keeps its buffers, and its input
// buffer grows so that one socket read takes many records at once.
//
// The socket's time limits (beast's tcp_stream) bound every wait: a wait for
// input is a read of one byte through the tcp_stream, which the record
// layer then reads first; records that the socket cannot take at once wait
// in a backlog that is written through the tcp_stream. A write completes once
// its records are all in the kernel.
//
// One read and one write may run at the same time (the client reads the
// answer while it sends the body), on one strand. Output that reading
// produces (a key update, an alert) is sent by the read when no write runs,
// or else by the write.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <trevalin/util/large_writes.hpp>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace trevalin::tls {

class TlsStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;
  using error_code = boost::system::error_code;

  enum class Role { Server, Client };

  // Plain text sealed per call of the record layer: one full record.
  static constexpr std::size_t kRecordPlain = 16 * 1024;
  // Plain text one write takes at most before it completes.
  static constexpr std::size_t kWriteLimit = std::size_t{1} << 20;
  // A write of this much or more readies the connection for large traffic.
  static constexpr std::size_t kLargeWrite = 64 * 1024;
  // The record layer's input buffer for large traffic.
  static constexpr std::size_t kLargeInput = 256 * 1024;
  // Sealed records of large traffic handed to the kernel at once.
  static constexpr std::size_t kOutputBatch = 256 * 1024;

  // Throws std::bad_alloc when OpenSSL cannot make the connection's state.
  TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context,
            Role role = Role::Server);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  next_layer_type& next_layer() { return tcp_; }
  executor_type get_executor() { return tcp_.get_executor(); }
  SSL* native_handle() { return ssl_; }

  // The handshake in the stream's role; the socket's time limit is the
  // caller's. A server sets up its record layer only once the peer's first
  // bytes are here.
  boost::asio::awaitable<error_code> handshake();

  // Sends close_notify and waits for the peer's, within the socket's time
  // limit.
  boost::asio::awaitable<void> shutdown();

  // Plain text of records that have already arrived, up to `room`, never
  // waiting for the peer. `would_block` when not one byte is at hand.
  std::size_t read_at_hand(boost::asio::mutable_buffer room, error_code& ec);

  // Bytes taken off the socket whose plain text has not been handed out yet,
  // at most: what the record layer's input buffer can hold.
  std::size_t held_input() const;

  // Large traffic is coming: the record layer keeps its buffers from here
  // on, and its input buffer takes many records at once.
  void prepare_large_input();
  bool large() const { return large_; }

  template <typename MutableBufferSequence, typename Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    namespace net = boost::asio;
    return net::async_compose<Token, void(error_code, std::size_t)>(
        [this, room = first_buffer(buffers), started = false, flushing = false](
            auto& self, error_code ec = {}, std::size_t n = 0) mutable {
          const bool first = !started;
          started = true;
          if (!first) {
            if (flushing) {
              flushing = false;
              end_flush(ec);
            } else {
              waiting_input_ = false;
              if (ec == net::error::eof) ec = net::ssl::error::stream_truncated;
              if (!ec) peeked_ = n;
            }
            if (ec) return finish(self, first, ec, 0);
          }
          if (held_flight_ && !writing_) {
            // No request is coming first: the handshake's last flight goes
            // now, since the peer may wait for it.
            held_flight_ = false;
            send_backlog_at_hand();
          }
          std::size_t got = 0;
          const bool wants_input = open_records(room, got, ec);
          if (got > 0 || ec || !wants_input) {
            send_backlog_at_hand();
            return finish(self, first, ec, got);
          }
          // The peer may be waiting for what reading produced.
          if (!writing_ && start_flush(Owner::Reader)) {
            flushing = true;
            return write_flushing(std::move(self));
          }
          wait_input(std::move(self));
        },
        token, tcp_);
  }

  template <typename ConstBufferSequence, typename Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    namespace net = boost::asio;
    return net::async_compose<Token, void(error_code, std::size_t)>(
        [this, buffers, sealed = std::size_t{0}, started = false, flushing = false](
            auto& self, error_code ec = {}, std::size_t = 0) mutable {
          const bool first = !started;
          started = true;
          if (first) {
            writing_ = true;
            if (!large_ && net::buffer_size(buffers) >= kLargeWrite) prepare_large_input();
          }
          if (flushing) {
            flushing = false;
            end_flush(ec);
          }
          if (ec) {
            writing_ = false;
            return finish(self, first, ec, 0);
          }
          // A read is sending what it produced: this write goes on once that
          // is through.
          if (flush_owner_ == Owner::Reader) return retry_later(std::move(self));
          const std::size_t limit = std::min(net::buffer_size(buffers), kWriteLimit);
          // Large traffic gathers its records and hands them to the kernel
          // a batch at a time: one system call per record would cost as much
          // as sealing it. Otherwise records go straight to the socket, and
          // those the socket could not take go out before more are sealed.
          // The first write after a client's handshake joins its records to
          // the held last flight.
          gathering_ = large_ || held_flight_;
          held_flight_ = false;
          while (sealed < limit &&
                 (gathering_ ? backlog_.size() < kOutputBatch : backlog_.empty())) {
            // Records with more behind them are held by the kernel until
            // the last one, so that they leave in full segments.
            more_to_seal_ = sealed + kRecordPlain < limit;
            const std::size_t taken = seal_next(buffers, sealed, limit, ec);
            more_to_seal_ = false;
            if (ec) {
              gathering_ = false;
              writing_ = false;
              return finish(self, first, ec, 0);
            }
            sealed += taken;
          }
          gathering_ = false;
          if (start_flush(Owner::Writer)) {
            flushing = true;
            return write_flushing(std::move(self));
          }
          writing_ = false;
          finish(self, first, ec, sealed);
        },
        token, tcp_);
  }

 private:
  enum class Owner { None, Reader, Writer };

  template <typename MutableBufferSequence>
  static boost::asio::mutable_buffer first_buffer(const MutableBufferSequence& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer buffer = *it;
      if (buffer.size() > 0) return buffer;
    }
    return {};
  }

  // Completes an operation; never inside the call that started it.
  template <typename Self>
  void finish(Self& self, bool first, error_code ec, std::size_t n) {
    if (!first) return self.complete(ec, n);
    boost::asio::post(tcp_.get_executor(),
                      [self = std::move(self), ec, n]() mutable { self.complete(ec, n); });
  }

  // Waits until input arrives: one byte is read through the tcp_stream,
  // under its time limit, and handed to the record layer first.
  template <typename Self>
  void wait_input(Self&& self) {
    waiting_input_ = true;
    tcp_.async_read_some(boost::asio::buffer(&peek_, 1), std::forward<Self>(self));
  }

  // The same wait for the coroutine steps (handshake, shutdown).
  boost::asio::awaitable<error_code> await_input();

  // Runs the operation again a moment later.
  template <typename Self>
  void retry_later(Self&& self) {
    auto timer = std::make_shared<boost::asio::steady_timer>(tcp_.get_executor(),
                                                             std::chrono::milliseconds(1));
    timer->async_wait(
        [timer, self = std::move(self)](error_code) mutable { self(error_code(), 0); });
  }

  // Seals the next record's worth of `buffers` from `offset` (below `limit`).
  template <typename ConstBufferSequence>
  std::size_t seal_next(const ConstBufferSequence& buffers, std::size_t offset, std::size_t limit,
                        error_code& ec) {
    std::size_t skipped = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::const_buffer buffer = *it;
      if (skipped + buffer.size() <= offset) {
        skipped += buffer.size();
        continue;
      }
      const std::size_t at = offset - skipped;
      const std::size_t want = std::min({buffer.size() - at, limit - offset, kRecordPlain});
      const char* data = static_cast<const char*>(buffer.data()) + at;
      // Small pieces that follow (the lines of a header, a chunk's framing, a
      // short body) share one record, rather than a record and a send each.
      const auto end = boost::asio::buffer_sequence_end(buffers);
      auto more = std::next(it);
      std::size_t total = want;
      if (want == buffer.size() - at) {
        for (; more != end; ++more) {
          const std::size_t size = boost::asio::const_buffer(*more).size();
          if (total + size > kRecordPlain || offset + total + size > limit) break;
          total += size;
        }
      }
      if (total == want) return seal(data, want, ec);
      char* room = gather_room();
      std::memcpy(room, data, want);
      std::size_t filled = want;
      for (auto piece = std::next(it); piece != more; ++piece) {
        const boost::asio::const_buffer next = *piece;
        if (next.size() == 0) continue;
        std::memcpy(room + filled, next.data(), next.size());
        filled += next.size();
      }
      return seal(room, filled, ec);
    }
    return 0;
  }

  // Room for one record's plain text gathered from small pieces; the
  // thread's own, used only within one call of the record layer.
  static char* gather_room();

  std::size_t seal(const char* data, std::size_t size, error_code& ec);

  // Lets the record layer make its input buffer again at the large size once
  // it holds nothing, and read many records at once from then on.
  void grow_input();

  // Decrypts what has arrived into `room`. True when the record layer needs
  // more input before it can give anything; `ec` on a failure or the peer's
  // close_notify (eof).
  bool open_records(boost::asio::mutable_buffer room, std::size_t& got, error_code& ec);

  // Moves the backlog into the buffer being flushed, for `owner`; false when
  // there is nothing to flush or a flush already runs.
  bool start_flush(Owner owner);
  // Writes the buffer being flushed whole, a batch in one socket write.
  template <typename Token>
  auto write_flushing(Token&& token) {
    return boost::asio::async_write(tcp_, boost::asio::buffer(flushing_),
                                    util::transfer_all_in_large_writes, std::forward<Token>(token));
  }
  void end_flush(error_code ec);
  // Sends what of the backlog the socket takes without waiting, when no
  // flush runs.
  void send_backlog_at_hand();

  // The error behind a failed call of the record layer, when reading or
  // when writing.
  error_code failure(int code, bool reading);

  // The BIO between the record layer and the socket.
  static BIO_METHOD* socket_method();
  static int bio_read(BIO* bio, char* out, std::size_t size, std::size_t* read);
  static int bio_write(BIO* bio, const char* data, std::size_t size, std::size_t* written);
  static long bio_ctrl(BIO* bio, int command, long, void*);

  Role role_;
  SSL* ssl_ = nullptr;
  next_layer_type tcp_;
  bool large_ = false;
  // Large traffic has come, but the record layer's input buffer still has
  // its first size: it takes the large size when it is made again, which
  // it can be only between records.
  bool input_growing_ = false;
  bool writing_ = false;
  bool waiting_input_ = false;
  bool more_to_seal_ = false;
  // Sealed records go to the backlog, not straight to the socket.
  bool gathering_ = false;
  // The same for the output of a client's handshake step ...
  bool holding_output_ = false;
  // ... whose last flight waits in the backlog for the first write.
  bool held_flight_ = false;
  // The byte a wait for input read, not yet given to the record layer.
  char peek_ = 0;
  std::size_t peeked_ = 0;
  // Records the socket could not take yet, in order: the backlog grows while
  // the flushing buffer is being written. A flush hands the socket all it
  // holds in one call, not 64 KiB at a time as a plain async_write would,
  // each piece a trip through the event loop.
  std::vector<char> backlog_;
  std::vector<char> flushing_;
  Owner flush_owner_ = Owner::None;
  // What the socket reported: its end, or a failure to read or to write
  // (a peer may answer and close while a body still goes out: its answer is
  // still read).
  bool input_ended_ = false;
  error_code read_error_;
  error_code write_error_;
  // The failure that ended reading, or eof after the peer's close_notify.
  error_code failed_;
};

}  // namespace trevalin::tls

#pragma once

// The server's side of a TLS connection.
//
// The record layer works on two rings of its own, one for what arrives and
// one for what goes out. A connection starts with small rings, enough for the
// handshake and small requests and answers: anyone on the network can open
// connections that never get further, and these must not cost much. A ring
// grows to hold a megabyte of records once the traffic is large: the input
// ring when a large body comes, the output ring at the first large write.
// Then a socket read takes everything that has arrived at once, however many
// records that is, and a write seals up to a megabyte into records before one
// socket write sends them all. Asio's own stream moves records through a
// buffer the size of one record, which costs a socket read, a completion and
// a hand-off between threads for every 16 KiB of an upload.
//
// Until its rings grow the record layer also gives its own record buffers
// back whenever they drain, so that a connection that waits (in its
// handshake, or between small requests) holds hardly more than its state;
// a large transfer keeps them, as releasing them would cost an allocation
// per record.
//
// Reads and writes never run at the same time on one stream: an HTTP
// connection reads a request, then writes its answer. Output that reading
// produces (a key update, an alert) is sent by the read, or by the next write
// when the socket cannot take it at once.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <trevalin/util/async_condition.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace trevalin::http::server {

class TlsStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;
  using error_code = boost::system::error_code;

  // Bytes of records each ring holds once grown.
  static constexpr std::size_t kInputRing = std::size_t{1} << 20;
  static constexpr std::size_t kSealLimit = std::size_t{1} << 20;
  // Room for one full record, its header, padding and tag included.
  static constexpr std::size_t kRecordOverhead = 512;
  static constexpr std::size_t kRecordRoom = 16 * 1024 + kRecordOverhead;
  static constexpr std::size_t kOutputRing = kSealLimit + 4 * kRecordRoom;
  // Each ring's size when a connection starts.
  static constexpr std::size_t kSmallRing = 8 * 1024;
  // A write of this much or more grows the output ring first.
  static constexpr std::size_t kLargeWrite = 64 * 1024;

  // Throws std::bad_alloc when OpenSSL cannot make the connection's state.
  TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  next_layer_type& next_layer() { return tcp_; }
  executor_type get_executor() { return tcp_.get_executor(); }
  SSL* native_handle() { return ssl_; }

  // The server's handshake; the socket's time limit is the caller's.
  boost::asio::awaitable<error_code> handshake();

  // Sends close_notify and waits for the peer's, within the socket's time
  // limit.
  boost::asio::awaitable<void> shutdown();

  // Plain text of records that have already arrived, up to `room`, never
  // waiting for the peer: records held, then whatever the socket holds.
  // `would_block` when not one byte is at hand.
  std::size_t read_at_hand(boost::asio::mutable_buffer room, error_code& ec);

  // Bytes taken off the socket whose plain text has not been handed out yet,
  // at most: the records held, and the part of one record the record layer
  // may be holding.
  std::size_t held_input() const;

  // A large body is coming: the input ring takes its full size, with
  // whatever it holds. Not during bulk input, nor while a read runs.
  void grow_input_ring();
  // The rings' sizes now.
  std::size_t input_ring_size() const { return input_ring_; }
  std::size_t output_ring_size() const { return output_ring_; }

  // Bulk input, for a large body: a thread of the stream's own takes what
  // arrives off the socket into blocks, so that the connection's thread only
  // decrypts (taking the bytes off the socket costs a third as much as
  // decrypting them). Nothing else may read the socket meanwhile. False when
  // no thread can be had; reading then goes on as before.
  bool begin_bulk_input();
  // Stops the thread; what it took and was not decrypted yet is read first by
  // every later read.
  void end_bulk_input();
  bool bulk_input() const { return receiver_.joinable(); }
  // Waits until the thread has taken more input (or met the end of the
  // socket), at most `limit`; false when the time ran out.
  boost::asio::awaitable<bool> wait_bulk_input(std::chrono::steady_clock::duration limit);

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
              if (!ec) consume_output(n);
            } else {
              if (ec == net::error::eof) ec = net::ssl::error::stream_truncated;
              if (!ec) commit_input(n);
            }
            if (ec) return finish(self, first, ec, 0);
          }
          std::size_t got = 0;
          bool wants_input = open_records(room, got, ec);
          // Input the bulk reader took off the socket comes first.
          while (wants_input && got == 0 && !ec && take_arrived(ec) > 0) {
            wants_input = open_records(room, got, ec);
          }
          send_output_at_hand();
          if (got > 0 || ec || !wants_input) return finish(self, first, ec, got);
          // The peer may be waiting for what reading produced.
          if (const auto pending = output_stretch(); pending.size() > 0) {
            flushing = true;
            return net::async_write(tcp_, pending, std::move(self));
          }
          tcp_.async_read_some(input_room(), std::move(self));
        },
        token, tcp_);
  }

  template <typename ConstBufferSequence, typename Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    namespace net = boost::asio;
    return net::async_compose<Token, void(error_code, std::size_t)>(
        [this, buffers, sealed = std::size_t{0}, done = false, started = false](
            auto& self, error_code ec = {}, std::size_t written = 0) mutable {
          const bool first = !started;
          started = true;
          if (!first) {
            writing_ = false;
            if (ec) return finish(self, first, ec, 0);
            consume_output(written);
          }
          if (first && net::buffer_size(buffers) >= kLargeWrite) grow_output_ring();
          if (!done) {
            sealed = seal(buffers, ec);
            if (ec) return finish(self, first, ec, 0);
            // Nothing sealed: the ring is full of earlier records, which go
            // first.
            done = sealed > 0 || net::buffer_size(buffers) == 0;
          }
          if (const auto pending = output_stretch(); pending.size() > 0) {
            writing_ = true;
            return net::async_write(tcp_, pending, std::move(self));
          }
          finish(self, first, ec, sealed);
        },
        token, tcp_);
  }

 private:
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

  template <typename ConstBufferSequence>
  std::size_t seal(const ConstBufferSequence& buffers, error_code& ec) {
    std::size_t sealed = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && sealed < kSealLimit; ++it) {
      const boost::asio::const_buffer buffer = *it;
      const std::size_t want = std::min(buffer.size(), kSealLimit - sealed);
      const std::size_t taken = seal_some(buffer.data(), want, ec);
      if (ec) return 0;
      sealed += taken;
      if (taken < want) break;
    }
    return sealed;
  }

  // Seals bytes into records while the output ring has room for one.
  std::size_t seal_some(const void* data, std::size_t size, error_code& ec);

  // The output ring takes its full size, with whatever it holds.
  void grow_output_ring();
  // New rings of these sizes (never smaller than the current ones), with
  // what the current ones hold; false when they could not be made (the
  // current ones stay).
  bool remake_rings(std::size_t output, std::size_t input);
  // Both rings are full-sized: the record layer keeps its buffers.
  void keep_record_buffers_when_grown();

  // Decrypts records already held into `room`. True when the record layer
  // needs more input before it can give anything; `ec` on a failure or the
  // peer's close_notify (eof).
  bool open_records(boost::asio::mutable_buffer room, std::size_t& got, error_code& ec);

  // The free stretch of the input ring, and how much of it a read filled.
  boost::asio::mutable_buffer input_room();
  void commit_input(std::size_t n);
  // The next unbroken stretch of records to send, and how much was sent.
  boost::asio::const_buffer output_stretch();
  void consume_output(std::size_t n);
  // Sends what output the socket takes without waiting.
  void send_output_at_hand();
  // The error behind a failed call of the record layer.
  error_code failure(int result);
  // Moves what the bulk reader took into the input ring, as much as fits;
  // `ec` when it met the socket's end and nothing is left.
  std::size_t take_arrived(error_code& ec);
  // The bulk reader's thread.
  void receive_blocks();
  // Hands the socket back to the event loop after bulk input.
  void return_socket();
  // The record layer's input during bulk input: the blocks as they lie.
  static BIO_METHOD* block_reader_method();
  static int read_blocks(BIO* bio, char* out, std::size_t size, std::size_t* read);
  // Drops the first block, all of it read; arrived_mutex_ held.
  void recycle_first_block();
  // The socket's descriptor, held by the event loop or, during bulk input,
  // by this stream.
  int socket_fd();

  SSL* ssl_ = nullptr;
  // The outer end of the pair the record layer reads from and writes into:
  // arriving bytes are written here, outgoing ones read from here.
  BIO* outer_ = nullptr;
  std::size_t output_ring_ = kSmallRing;
  std::size_t input_ring_ = kSmallRing;
  next_layer_type tcp_;
  bool writing_ = false;
  // The failure that ended reading, or eof after the peer's close_notify.
  error_code failed_;

  // Bulk input: blocks taken off the socket, in order, with how much of the
  // first has gone into the ring; the end of the socket once met.
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  static constexpr std::size_t kBlockSize = 256 * 1024;
  static constexpr std::size_t kBlocksQueued = 8;
  std::mutex arrived_mutex_;
  std::condition_variable arrived_taken_;
  std::deque<Block> arrived_;
  std::vector<Block> spare_blocks_;
  std::size_t first_taken_ = 0;
  error_code arrival_end_;
  bool stop_receiving_ = false;
  int wake_receiver_ = -1;  // an eventfd that ends the thread's wait
  // The socket while the event loop has let go of it, and its protocol.
  int bulk_fd_ = -1;
  boost::asio::ip::tcp bulk_protocol_ = boost::asio::ip::tcp::v4();
  std::thread receiver_;
  std::shared_ptr<util::AsyncCondition> arrival_ = util::AsyncCondition::create();
};

}  // namespace trevalin::http::server

#include <trevalin/http/server/transport/tls_stream.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/err.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>

namespace trevalin::http::server {

namespace net = boost::asio;
using error_code = TlsStream::error_code;

namespace {
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
}  // namespace

TlsStream::TlsStream(net::ip::tcp::socket socket, net::ssl::context& context)
    : tcp_(std::move(socket)) {
  ssl_ = SSL_new(context.native_handle());
  BIO* inner = nullptr;
  // The inner end's ring holds what the record layer writes (records to
  // send), the outer end's what arrives from the socket.
  if (ssl_ == nullptr || BIO_new_bio_pair(&inner, output_ring_, &outer_, input_ring_) != 1) {
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  SSL_set_bio(ssl_, inner, inner);
  SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  SSL_set_accept_state(ssl_);
}

void TlsStream::grow_input_ring() {
  if (input_ring_ < kInputRing && remake_rings(output_ring_, kInputRing)) {
    keep_record_buffers_when_grown();
  }
}

void TlsStream::grow_output_ring() {
  if (output_ring_ < kOutputRing && remake_rings(kOutputRing, input_ring_)) {
    keep_record_buffers_when_grown();
  }
}

void TlsStream::keep_record_buffers_when_grown() {
  // Either direction's large traffic makes the buffers worth keeping.
  SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
}

namespace {

// Moves everything that can be read from `from` into `to`, which has room.
void move_ring(BIO* from, BIO* to) {
  for (;;) {
    char* data = nullptr;
    const int size = BIO_nread0(from, &data);
    if (size <= 0) return;
    BIO_write(to, data, size);
    BIO_nread(from, &data, size);
  }
}

}  // namespace

bool TlsStream::remake_rings(std::size_t output, std::size_t input) {
  // During bulk input the record layer reads the blocks, not the ring.
  if (bulk_input() || output < output_ring_ || input < input_ring_) return false;
  BIO* inner = nullptr;
  BIO* outer = nullptr;
  if (BIO_new_bio_pair(&inner, output, &outer, input) != 1) return false;
  BIO* old_inner = SSL_get_wbio(ssl_);
  // Arrived records the record layer has not read yet (read at the inner
  // end), then records not sent yet (read at the outer end).
  move_ring(old_inner, outer);
  move_ring(outer_, inner);
  // Frees the old inner end; the old outer end goes with it.
  SSL_set_bio(ssl_, inner, inner);
  BIO_free(outer_);
  outer_ = outer;
  output_ring_ = output;
  input_ring_ = input;
  return true;
}

TlsStream::~TlsStream() {
  end_bulk_input();
  SSL_free(ssl_);
  BIO_free(outer_);
}

net::awaitable<error_code> TlsStream::handshake() {
  // The record layer sets up its handshake only once the peer's first bytes
  // are here: a connection that never sends any holds little more than its
  // small rings.
  {
    auto [ec, n] = co_await tcp_.async_read_some(input_room(), kTuple);
    if (ec == net::error::eof) co_return net::ssl::error::stream_truncated;
    if (ec) co_return ec;
    commit_input(n);
  }
  for (;;) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    const int code = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    const error_code failed = code == SSL_ERROR_NONE || code == SSL_ERROR_WANT_READ ||
                                      code == SSL_ERROR_WANT_WRITE
                                  ? error_code()
                                  : failure(code);
    // What the handshake produced goes out first, an alert about a failure
    // included, so that the peer learns why.
    for (auto pending = output_stretch(); pending.size() > 0; pending = output_stretch()) {
      auto [ec, n] = co_await net::async_write(tcp_, pending, kTuple);
      if (ec) co_return failed ? failed : ec;
      consume_output(n);
    }
    if (code == SSL_ERROR_NONE) co_return error_code();
    if (failed) co_return failed;
    // The small output ring was full: the rest follows now that it is sent.
    if (code == SSL_ERROR_WANT_WRITE) continue;
    auto [ec, n] = co_await tcp_.async_read_some(input_room(), kTuple);
    if (ec == net::error::eof) co_return net::ssl::error::stream_truncated;
    if (ec) co_return ec;
    commit_input(n);
  }
}

net::awaitable<void> TlsStream::shutdown() {
  ERR_clear_error();
  int result = SSL_shutdown(ssl_);
  for (;;) {
    for (auto pending = output_stretch(); pending.size() > 0; pending = output_stretch()) {
      auto [ec, n] = co_await net::async_write(tcp_, pending, kTuple);
      if (ec) co_return;
      consume_output(n);
    }
    if (result == 1) co_return;
    const int code = result < 0 ? SSL_get_error(ssl_, result) : SSL_ERROR_WANT_READ;
    if (code == SSL_ERROR_WANT_WRITE) {
      // The ring was full: what it held is sent now.
      ERR_clear_error();
      result = SSL_shutdown(ssl_);
      continue;
    }
    if (code != SSL_ERROR_WANT_READ) co_return;
    // Ours is sent; the peer's close_notify is still to come.
    auto [ec, n] = co_await tcp_.async_read_some(input_room(), kTuple);
    if (ec) co_return;
    commit_input(n);
    ERR_clear_error();
    result = SSL_shutdown(ssl_);
  }
}

std::size_t TlsStream::read_at_hand(net::mutable_buffer room, error_code& ec) {
  auto* out = static_cast<char*>(room.data());
  std::size_t total = 0;
  for (;;) {
    std::size_t got = 0;
    const bool wants_input = open_records(net::buffer(out + total, room.size() - total), got, ec);
    total += got;
    if (ec) {
      // The failure, or the peer's close_notify, is reported by the next read:
      // the bytes before it go out first, on their own.
      if (total > 0) ec = {};
      break;
    }
    if (!wants_input || total == room.size()) break;
    if (bulk_input()) {
      // The record layer has read every block there is.
      if (total == 0) {
        std::lock_guard lock(arrived_mutex_);
        if (arrived_.empty() && arrival_end_) {
          ec = arrival_end_ == net::error::eof ? error_code(net::ssl::error::stream_truncated)
                                               : arrival_end_;
        } else {
          ec = net::error::would_block;
        }
      }
      break;
    }
    if (take_arrived(ec) > 0) continue;
    if (ec) {
      if (total > 0) ec = {};
      break;
    }
    const auto free = input_room();
    if (free.size() == 0) break;
    const ssize_t n = ::recv(tcp_.socket().native_handle(), free.data(), free.size(), MSG_DONTWAIT);
    if (n > 0) {
      commit_input(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (total > 0) break;
    if (n == 0) {
      ec = net::ssl::error::stream_truncated;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ec = net::error::would_block;
    } else {
      ec = error_code(errno, boost::system::system_category());
    }
    break;
  }
  send_output_at_hand();
  return total;
}

std::size_t TlsStream::held_input() const {
  return static_cast<std::size_t>(BIO_ctrl_pending(SSL_get_rbio(ssl_))) + kRecordRoom;
}

std::size_t TlsStream::seal_some(const void* data, std::size_t size, error_code& ec) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t sealed = 0;
  while (sealed < size) {
    // A record no larger than the ring has room for, with its overhead.
    const std::size_t room = BIO_ctrl_get_write_guarantee(SSL_get_wbio(ssl_));
    if (room <= kRecordOverhead) break;
    const std::size_t record = std::min<std::size_t>(16384, room - kRecordOverhead);
    ERR_clear_error();
    const int n = SSL_write(ssl_, bytes + sealed,
                            static_cast<int>(std::min<std::size_t>(size - sealed, record)));
    if (n <= 0) {
      ec = failure(SSL_get_error(ssl_, n));
      return sealed;
    }
    sealed += static_cast<std::size_t>(n);
  }
  return sealed;
}

bool TlsStream::open_records(net::mutable_buffer room, std::size_t& got, error_code& ec) {
  got = 0;
  if (failed_) {
    ec = failed_;
    return false;
  }
  auto* out = static_cast<char*>(room.data());
  bool wants_input = false;
  // A read that succeeds leaves the error queue as it was.
  ERR_clear_error();
  while (got < room.size()) {
    const int n = SSL_read(ssl_, out + got,
                           static_cast<int>(std::min<std::size_t>(room.size() - got, INT_MAX)));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    const int code = SSL_get_error(ssl_, n);
    if (code == SSL_ERROR_WANT_READ) {
      wants_input = true;
      break;
    }
    // The failure (or the peer's close_notify) stays: every later read
    // reports it, after the bytes that came before it.
    failed_ = failure(code);
    if (got == 0) ec = failed_;
    break;
  }
  return wants_input;
}

net::mutable_buffer TlsStream::input_room() {
  char* free = nullptr;
  const int size = BIO_nwrite0(outer_, &free);
  return size > 0 ? net::buffer(free, static_cast<std::size_t>(size)) : net::mutable_buffer();
}

void TlsStream::commit_input(std::size_t n) {
  char* ignored = nullptr;
  BIO_nwrite(outer_, &ignored, static_cast<int>(n));
}

net::const_buffer TlsStream::output_stretch() {
  char* next = nullptr;
  const int size = BIO_nread0(outer_, &next);
  return size > 0 ? net::buffer(next, static_cast<std::size_t>(size)) : net::const_buffer();
}

void TlsStream::consume_output(std::size_t n) {
  char* ignored = nullptr;
  BIO_nread(outer_, &ignored, static_cast<int>(n));
}

void TlsStream::send_output_at_hand() {
  if (writing_) return;
  const int fd = socket_fd();
  for (auto pending = output_stretch(); pending.size() > 0; pending = output_stretch()) {
    const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      consume_output(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // The socket is full or failed: the next write sends the rest, or
      // finds the failure.
      return;
    }
  }
}

bool TlsStream::begin_bulk_input() {
  if (bulk_input()) return true;
  wake_receiver_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_receiver_ < 0) return false;
  // The event loop lets go of the socket meanwhile: it would otherwise wake
  // for every segment that arrives, only to find nothing to do.
  error_code ec;
  auto& socket = tcp_.socket();
  bulk_protocol_ = socket.local_endpoint(ec).protocol();
  if (!ec) bulk_fd_ = socket.release(ec);
  if (ec) {
    bulk_fd_ = -1;
    ::close(wake_receiver_);
    wake_receiver_ = -1;
    return false;
  }
  BIO* blocks = BIO_new(block_reader_method());
  if (blocks == nullptr) {
    ::close(wake_receiver_);
    wake_receiver_ = -1;
    return_socket();
    return false;
  }
  stop_receiving_ = false;
  try {
    receiver_ = std::thread([this] { receive_blocks(); });
  } catch (const std::system_error&) {
    BIO_free(blocks);
    ::close(wake_receiver_);
    wake_receiver_ = -1;
    return_socket();
    return false;
  }
  // The record layer reads the blocks where they lie (after what the ring
  // still holds), not through the ring.
  BIO_set_data(blocks, this);
  BIO_set_init(blocks, 1);
  SSL_set0_rbio(ssl_, blocks);
  return true;
}

BIO_METHOD* TlsStream::block_reader_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "arrived blocks");
    if (made != nullptr) {
      BIO_meth_set_read_ex(made, &TlsStream::read_blocks);
      BIO_meth_set_ctrl(made, [](BIO*, int command, long, void*) -> long {
        return command == BIO_CTRL_FLUSH ? 1 : 0;
      });
    }
    return made;
  }();
  return method;
}

int TlsStream::read_blocks(BIO* bio, char* out, std::size_t size, std::size_t* read) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *read = 0;
  BIO* ring = SSL_get_wbio(self->ssl_);
  if (BIO_ctrl_pending(ring) > 0) return BIO_read_ex(ring, out, size, read);
  std::lock_guard lock(self->arrived_mutex_);
  while (*read < size && !self->arrived_.empty()) {
    Block& first = self->arrived_.front();
    const std::size_t n = std::min(size - *read, first.size - self->first_taken_);
    std::memcpy(out + *read, first.bytes.get() + self->first_taken_, n);
    *read += n;
    self->first_taken_ += n;
    if (self->first_taken_ == first.size) self->recycle_first_block();
  }
  if (*read > 0) return 1;
  BIO_set_retry_read(bio);
  return 0;
}

void TlsStream::recycle_first_block() {
  spare_blocks_.push_back(std::move(arrived_.front()));
  arrived_.pop_front();
  first_taken_ = 0;
  // A full queue waits until half of it is taken: one wake-up of the thread
  // per half a queue, not per block.
  if (arrived_.size() == kBlocksQueued / 2) arrived_taken_.notify_one();
}

void TlsStream::return_socket() {
  if (bulk_fd_ < 0) return;
  error_code ec;
  tcp_.socket().assign(bulk_protocol_, bulk_fd_, ec);
  // Without the event loop the connection cannot go on: it ends here.
  if (ec) ::close(bulk_fd_);
  bulk_fd_ = -1;
}

int TlsStream::socket_fd() {
  return bulk_fd_ >= 0 ? bulk_fd_ : tcp_.socket().native_handle();
}

void TlsStream::end_bulk_input() {
  if (!bulk_input()) return;
  {
    std::lock_guard lock(arrived_mutex_);
    stop_receiving_ = true;
  }
  arrived_taken_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_receiver_, &one, sizeof one);
  receiver_.join();
  ::close(wake_receiver_);
  wake_receiver_ = -1;
  return_socket();
  // Back to the ring; the blocks left over go through it.
  BIO* ring = SSL_get_wbio(ssl_);
  BIO_up_ref(ring);
  SSL_set0_rbio(ssl_, ring);
}

net::awaitable<bool> TlsStream::wait_bulk_input(std::chrono::steady_clock::duration limit) {
  using namespace net::experimental::awaitable_operators;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    const auto seen = arrival_->generation();
    {
      std::lock_guard lock(arrived_mutex_);
      if (!arrived_.empty() || arrival_end_) co_return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_at(deadline);
    co_await (arrival_->async_wait(seen, kTuple) || timer.async_wait(kTuple));
  }
}

std::size_t TlsStream::take_arrived(error_code& ec) {
  std::size_t moved = 0;
  std::unique_lock lock(arrived_mutex_);
  while (!arrived_.empty()) {
    Block& first = arrived_.front();
    const auto room = input_room();
    const std::size_t n = std::min(room.size(), first.size - first_taken_);
    if (n == 0) break;
    std::memcpy(room.data(), first.bytes.get() + first_taken_, n);
    commit_input(n);
    moved += n;
    first_taken_ += n;
    if (first_taken_ == first.size) recycle_first_block();
  }
  if (moved == 0 && arrived_.empty() && arrival_end_) {
    ec = arrival_end_ == net::error::eof ? error_code(net::ssl::error::stream_truncated)
                                         : arrival_end_;
  }
  return moved;
}

void TlsStream::receive_blocks() {
  const int fd = bulk_fd_;
  for (;;) {
    Block block;
    {
      std::unique_lock lock(arrived_mutex_);
      if (arrived_.size() >= kBlocksQueued) {
        arrived_taken_.wait(
            lock, [this] { return stop_receiving_ || arrived_.size() <= kBlocksQueued / 2; });
      }
      if (stop_receiving_) return;
      if (!spare_blocks_.empty()) {
        block = std::move(spare_blocks_.back());
        spare_blocks_.pop_back();
      }
    }
    if (!block.bytes) block.bytes.reset(new char[kBlockSize]);
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake_receiver_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
    if (waits[1].revents != 0) return;
    const ssize_t n = ::recv(fd, block.bytes.get(), kBlockSize, MSG_DONTWAIT);
    error_code end;
    if (n > 0) {
      block.size = static_cast<std::size_t>(n);
    } else if (n == 0) {
      end = net::error::eof;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      std::lock_guard lock(arrived_mutex_);
      spare_blocks_.push_back(std::move(block));
      continue;
    } else {
      end = error_code(errno, boost::system::system_category());
    }
    {
      std::lock_guard lock(arrived_mutex_);
      if (end) {
        arrival_end_ = end;
      } else {
        arrived_.push_back(std::move(block));
      }
    }
    arrival_->notify_all();
    if (end) return;
  }
}

error_code TlsStream::failure(int code) {
  if (code == SSL_ERROR_ZERO_RETURN) return net::error::eof;
  if (const unsigned long error = ERR_get_error(); error != 0) {
    return error_code(static_cast<int>(error), net::error::get_ssl_category());
  }
  return net::ssl::error::unspecified_system_error;
}

}  // namespace trevalin::http::server

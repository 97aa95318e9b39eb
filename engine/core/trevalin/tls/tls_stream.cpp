#include <trevalin/tls/tls_stream.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/err.h>

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <new>

namespace trevalin::tls {

namespace net = boost::asio;
using error_code = TlsStream::error_code;

namespace {
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// Bytes of a partly arrived record, its header and tag included, at most.
constexpr std::size_t kRecordRoom = 16 * 1024 + 512;
}  // namespace

TlsStream::TlsStream(net::ip::tcp::socket socket, net::ssl::context& context, Role role)
    : role_(role), tcp_(std::move(socket)) {
  const BIO_METHOD* method = socket_method();
  ssl_ = SSL_new(context.native_handle());
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (ssl_ == nullptr || bio == nullptr) {
    BIO_free(bio);
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  if (role_ == Role::Server) {
    SSL_set_accept_state(ssl_);
  } else {
    SSL_set_connect_state(ssl_);
  }
  // The BIO reads and writes without waiting; the stream does the waiting.
  error_code ignored;
  tcp_.socket().non_blocking(true, ignored);
}

TlsStream::~TlsStream() {
  SSL_free(ssl_);
}

void TlsStream::prepare_large_input() {
  if (large_) return;
  large_ = true;
  input_growing_ = true;
  // The input buffer takes its new size when it is made again.
  SSL_set_default_read_buffer_len(ssl_, kLargeInput);
  grow_input();
}

void TlsStream::grow_input() {
  // A buffer that still holds input (most often: the rest of the record
  // that brought the request's header, with the body's first bytes) cannot
  // be let go. Until it can, records are read one at a time, so that the
  // buffer empties at the end of each, and the record layer lets it go by
  // itself there (its buffers are released whenever they drain).
  if (SSL_has_pending(ssl_) != 0 || SSL_free_buffers(ssl_) != 1) return;
  input_growing_ = false;
  // Releasing the buffers would cost an allocation per record from here on.
  SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  // One socket read takes whatever has arrived, up to many records.
  SSL_set_read_ahead(ssl_, 1);
}

net::awaitable<error_code> TlsStream::handshake() {
  if (role_ == Role::Server) {
    // The record layer sets up its handshake only once the peer's first
    // bytes are here: a connection that never sends any holds little more
    // than its state.
    const error_code ec = co_await await_input();
    if (ec == net::error::eof) co_return net::ssl::error::stream_truncated;
    if (ec) co_return ec;
  }
  for (;;) {
    ERR_clear_error();
    // A client gathers each flight before it goes out: its last one (TLS
    // 1.3) then waits for the first request, which follows at once.
    holding_output_ = role_ == Role::Client;
    const int result = SSL_do_handshake(ssl_);
    holding_output_ = false;
    const int code = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    const error_code failed =
        code == SSL_ERROR_NONE || code == SSL_ERROR_WANT_READ ? error_code() : failure(code, true);
    if (code == SSL_ERROR_NONE && !backlog_.empty() && flush_owner_ == Owner::None) {
      // The flight and the request leave in one segment: the server reads
      // both on one wake-up. The first read sends the flight on its own if
      // it comes before any write.
      held_flight_ = true;
      co_return error_code();
    }
    send_backlog_at_hand();
    // What the handshake produced goes out first, an alert about a failure
    // included, so that the peer learns why.
    while (start_flush(Owner::Writer)) {
      auto [ec, n] = co_await write_flushing(kTuple);
      end_flush(ec);
      if (ec) co_return failed ? failed : ec;
    }
    if (code == SSL_ERROR_NONE) co_return error_code();
    if (failed) co_return failed;
    const error_code ec = co_await await_input();
    if (ec == net::error::eof) co_return net::ssl::error::stream_truncated;
    if (ec) co_return ec;
  }
}

net::awaitable<void> TlsStream::shutdown() {
  ERR_clear_error();
  int result = SSL_shutdown(ssl_);
  for (;;) {
    while (start_flush(Owner::Writer)) {
      auto [ec, n] = co_await write_flushing(kTuple);
      end_flush(ec);
      if (ec) co_return;
    }
    if (result == 1) co_return;
    if (result == 0) {
      // Ours is sent; the peer's close_notify is still to come.
      ERR_clear_error();
      result = SSL_shutdown(ssl_);
      continue;
    }
    if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) co_return;
    if (co_await await_input()) co_return;
    ERR_clear_error();
    result = SSL_shutdown(ssl_);
  }
}

net::awaitable<error_code> TlsStream::await_input() {
  waiting_input_ = true;
  auto [ec, n] = co_await tcp_.async_read_some(net::buffer(&peek_, 1), kTuple);
  waiting_input_ = false;
  if (!ec) peeked_ = n;
  co_return ec;
}

std::size_t TlsStream::read_at_hand(net::mutable_buffer room, error_code& ec) {
  std::size_t got = 0;
  const bool wants_input = open_records(room, got, ec);
  if (got > 0) {
    // The failure, or the peer's close_notify, is reported by the next read:
    // the bytes before it go out first, on their own.
    ec = {};
  } else if (!ec && wants_input) {
    ec = net::error::would_block;
  }
  send_backlog_at_hand();
  return got;
}

std::size_t TlsStream::held_input() const {
  // After a read that wanted input, the record layer holds part of one
  // record at most, and a wait may have taken one byte more.
  return kRecordRoom + 1;
}

std::size_t TlsStream::seal(const char* data, std::size_t size, error_code& ec) {
  ERR_clear_error();
  std::size_t written = 0;
  if (SSL_write_ex(ssl_, data, size, &written) != 1) {
    ec = failure(SSL_get_error(ssl_, 0), false);
    return 0;
  }
  return written;
}

char* TlsStream::gather_room() {
  thread_local char room[kRecordPlain];
  return room;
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
    std::size_t n = 0;
    if (SSL_read_ex(ssl_, out + got, room.size() - got, &n) == 1) {
      got += n;
      if (input_growing_) grow_input();
      continue;
    }
    const int code = SSL_get_error(ssl_, 0);
    if (code == SSL_ERROR_WANT_READ) {
      wants_input = true;
      if (input_growing_) grow_input();
      break;
    }
    // The failure (or the peer's close_notify) stays: every later read
    // reports it, after the bytes that came before it.
    failed_ = failure(code, true);
    if (got == 0) ec = failed_;
    break;
  }
  return wants_input;
}

bool TlsStream::start_flush(Owner owner) {
  if (flush_owner_ != Owner::None || backlog_.empty()) return false;
  flushing_.swap(backlog_);
  flush_owner_ = owner;
  return true;
}

void TlsStream::end_flush(error_code ec) {
  flushing_.clear();
  flush_owner_ = Owner::None;
  if (ec && !write_error_) write_error_ = ec;
}

void TlsStream::send_backlog_at_hand() {
  if (flush_owner_ != Owner::None || backlog_.empty()) return;
  const int fd = tcp_.socket().native_handle();
  std::size_t sent = 0;
  while (sent < backlog_.size()) {
    const ssize_t n =
        ::send(fd, backlog_.data() + sent, backlog_.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // The socket is full or failed: the next write sends the rest, or
      // finds the failure.
      break;
    }
  }
  backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(sent));
}

error_code TlsStream::failure(int code, bool reading) {
  if (code == SSL_ERROR_ZERO_RETURN) return net::error::eof;
  const unsigned long error = ERR_get_error();
  if (reading) {
    if (read_error_) return read_error_;
    // The connection ended without the peer's close_notify.
    if (input_ended_) return net::ssl::error::stream_truncated;
  }
  // The record layer could not send what it had to (a write, or an answer
  // that reading produced).
  if (write_error_) return write_error_;
  if (error != 0) return error_code(static_cast<int>(error), net::error::get_ssl_category());
  return net::ssl::error::unspecified_system_error;
}

BIO_METHOD* TlsStream::socket_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "stream socket");
    if (made != nullptr) {
      BIO_meth_set_read_ex(made, &TlsStream::bio_read);
      BIO_meth_set_write_ex(made, &TlsStream::bio_write);
      BIO_meth_set_ctrl(made, &TlsStream::bio_ctrl);
    }
    return made;
  }();
  return method;
}

int TlsStream::bio_read(BIO* bio, char* out, std::size_t size, std::size_t* read) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *read = 0;
  if (size == 0) return 0;
  if (self->peeked_ > 0) {
    out[0] = self->peek_;
    self->peeked_ = 0;
    *read = 1;
    ++out;
    --size;
  }
  // A wait for input owns the socket's input meanwhile.
  if (self->waiting_input_ || self->input_ended_ || self->read_error_ || size == 0) {
    if (*read > 0) return 1;
    if (self->waiting_input_) BIO_set_retry_read(bio);
    return 0;
  }
  const int fd = self->tcp_.socket().native_handle();
  for (;;) {
    const ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
    if (n > 0) {
      *read += static_cast<std::size_t>(n);
      return 1;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      self->input_ended_ = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (*read == 0) BIO_set_retry_read(bio);
    } else {
      self->read_error_ = error_code(errno, boost::system::system_category());
    }
    return *read > 0 ? 1 : 0;
  }
}

int TlsStream::bio_write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *written = 0;
  if (self->write_error_) return 0;
  std::size_t sent = 0;
  // Records go straight into the socket while nothing waits before them,
  // unless a large write or a client's handshake gathers them.
  if (!self->gathering_ && !self->holding_output_ && self->backlog_.empty() &&
      self->flush_owner_ == Owner::None) {
    const int fd = self->tcp_.socket().native_handle();
    while (sent < size) {
      const int more = self->more_to_seal_ ? MSG_MORE : 0;
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL | more);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      self->write_error_ = n < 0 ? error_code(errno, boost::system::system_category())
                                 : error_code(net::error::broken_pipe);
      return 0;
    }
  }
  // The rest waits for the socket to take it.
  self->backlog_.insert(self->backlog_.end(), data + sent, data + size);
  *written = size;
  return 1;
}

long TlsStream::bio_ctrl(BIO* bio, int command, long, void*) {
  auto* self = static_cast<TlsStream*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return self != nullptr && self->input_ended_ ? 1 : 0;
    default:
      return 0;
  }
}

}  // namespace trevalin::tls

#include <trevalin/http/client/transport_impl.hpp>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace trevalin::http::client::detail {
namespace {

// The sending half of an established TLS connection. Asio's stream moves its
// records through a buffer the size of one record, so a large body costs one
// socket write and one completion per 16 KiB; this half seals up to
// kSealLimit bytes into records at once, into a batch of its own. A small
// batch is written on the connection's thread. Once a body runs large, a
// thread of the sender's own takes over the socket writes, so the sealing of
// the next part of the body overlaps with the sending of the last (each costs
// about as much as the other); at most kBatchesInFlight batches wait for it.
// The answer is still read through the Asio stream, on the same executor as
// the sealing, so the connection's TLS state is only ever touched by one
// thread. Anything reading produces for the peer (a key update, an alert)
// goes out with the next write.
class TlsSender {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using Batch = std::vector<char>;

  static constexpr std::size_t kSealLimit = std::size_t{1} << 20;
  // Room for one full record, its header, padding and tag included.
  static constexpr std::size_t kRecordRoom = 16 * 1024 + 512;
  static constexpr std::size_t kBatchRoom = kSealLimit + 4 * kRecordRoom;
  // A batch this large hands the writing over to the sender's thread.
  static constexpr std::size_t kThreadThreshold = 256 * 1024;
  static constexpr std::size_t kBatchesInFlight = 4;

  // Takes over the connection's writing; `ssl` must have finished its
  // handshake with nothing left to send. Returns null when OpenSSL cannot
  // make the sink; the connection is then left as it was.
  static std::unique_ptr<TlsSender> take_over(SSL* ssl, beast::tcp_stream& tcp) {
    BIO* sink = BIO_new(batch_sink_method());
    if (sink == nullptr) return nullptr;
    auto sender = std::unique_ptr<TlsSender>(new TlsSender(ssl, tcp));
    BIO_set_data(sink, sender.get());
    BIO_set_init(sink, 1);
    SSL_set0_wbio(ssl, sink);
    return sender;
  }

  ~TlsSender() {
    if (writer_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake_writer_.notify_all();
      // Whatever the writer still waits for will not come.
      ::shutdown(writer_fd_, SHUT_RDWR);
      writer_.join();
    }
    if (writer_fd_ >= 0) ::close(writer_fd_);
    // The connection may outlive this object (its answer is still read):
    // records produced from here on have nowhere to go.
    BIO_set_data(SSL_get_wbio(ssl_), nullptr);
  }
  TlsSender(const TlsSender&) = delete;
  TlsSender& operator=(const TlsSender&) = delete;

  executor_type get_executor() { return tcp_.get_executor(); }

  // Cuts the connection: the writer's sends fail from here on.
  static void cut(beast::tcp_stream& tcp) {
    boost::system::error_code ignored;
    tcp.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    tcp.close();
  }

  template <typename ConstBufferSequence, typename Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return net::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteOp<ConstBufferSequence>{this, buffers}, token, tcp_);
  }

 private:
  template <typename ConstBufferSequence>
  struct WriteOp {
    TlsSender* sender;
    ConstBufferSequence buffers;
    std::size_t sealed = 0;
    bool started = false;

    template <typename Self>
    void operator()(Self& self) {
      started = true;
      auto& s = *sender;
      boost::system::error_code ec;
      s.take_back_written();
      if (s.failure_) return s.finish(self, true, s.failure_, 0);
      sealed = s.seal(buffers, ec);
      if (ec) return s.finish(self, true, ec, 0);
      if (!s.writer_.joinable() && s.batch_.size() < kThreadThreshold) {
        // Small: written here and now, from a buffer of its own, as reading
        // may add records to the batch meanwhile.
        if (s.batch_.empty()) return s.finish(self, true, ec, sealed);
        std::swap(s.batch_, s.writing_here_);
        return net::async_write(s.tcp_, net::buffer(s.writing_here_), std::move(self));
      }
      if (!s.hand_over(ec)) return s.finish(self, true, ec, 0);
      if (s.in_flight_ < kBatchesInFlight) return s.finish(self, true, ec, sealed);
      s.written_.async_receive(std::move(self));
    }

    // The batch written here.
    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec, std::size_t) {
      sender->writing_here_.clear();
      self.complete(ec, ec ? 0 : sealed);
    }

    // A batch back from the writer, which had room for this one.
    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec, Batch batch) {
      if (!ec) {
        sender->returned(std::move(batch));
        ec = sender->failure_;
      }
      self.complete(ec, ec ? 0 : sealed);
    }
  };

  TlsSender(SSL* ssl, beast::tcp_stream& tcp)
      : ssl_(ssl), tcp_(tcp), written_(tcp.get_executor(), kBatchesInFlight + 8) {}

  // Completes an operation; never inside the call that started it.
  template <typename Self>
  void finish(Self& self, bool first, boost::system::error_code ec, std::size_t n) {
    if (!first) return self.complete(ec, n);
    net::post(tcp_.get_executor(),
              [self = std::move(self), ec, n]() mutable { self.complete(ec, n); });
  }

  // Seals up to kSealLimit bytes of `buffers` into records, one full record
  // at a time while the batch has room for it, and returns how many it took.
  template <typename ConstBufferSequence>
  std::size_t seal(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    std::size_t sealed = 0;
    // Room for what this write brings, up to a whole batch. A small body
    // never gets a large buffer: a block that large comes from a mapping of
    // its own, which costs page faults and, when it is released, a TLB
    // flush on every processor, per connection.
    std::size_t wanted = batch_.size() + kRecordRoom;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && wanted < kBatchRoom; ++it) {
      const std::size_t size = net::const_buffer(*it).size();
      wanted += size + (size / 16384 + 1) * (kRecordRoom - 16384);
    }
    wanted = std::min(wanted, kBatchRoom);
    if (batch_.capacity() < wanted) batch_.reserve(wanted);
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && sealed < kSealLimit; ++it) {
      const net::const_buffer buffer = *it;
      const auto* data = static_cast<const char*>(buffer.data());
      std::size_t left = std::min(buffer.size(), kSealLimit - sealed);
      while (left > 0) {
        if (batch_.capacity() - batch_.size() < kRecordRoom) return sealed;
        ERR_clear_error();
        const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(left, 16384)));
        if (n <= 0) {
          const unsigned long code = ERR_get_error();
          ec = code != 0 ? boost::system::error_code(static_cast<int>(code),
                                                     net::error::get_ssl_category())
                         : boost::system::error_code(net::error::shut_down);
          return 0;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
        sealed += static_cast<std::size_t>(n);
      }
    }
    return sealed;
  }

  // Queues the current batch for the writer, starting it the first time.
  bool hand_over(boost::system::error_code& ec) {
    if (!writer_.joinable()) {
      // A descriptor of the writer's own: closing the connection's (an
      // abort) can never leave the writer sending on a reused number.
      writer_fd_ = ::fcntl(tcp_.socket().native_handle(), F_DUPFD_CLOEXEC, 0);
      if (writer_fd_ < 0) {
        ec = boost::system::error_code(errno, boost::system::system_category());
        return false;
      }
      try {
        writer_ = std::thread([this] { write_batches(); });
      } catch (const std::system_error& e) {
        ec = e.code();
        return false;
      }
    }
    Batch next;
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    } else {
      next.reserve(kBatchRoom);
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(batch_));
    }
    wake_writer_.notify_one();
    batch_ = std::move(next);
    ++in_flight_;
    return true;
  }

  // Batches the writer has finished with, and its failure, if any.
  void take_back_written() {
    while (written_.try_receive(
        [this](boost::system::error_code, Batch batch) { returned(std::move(batch)); })) {
    }
  }

  void returned(Batch batch) {
    --in_flight_;
    if (!failure_) {
      std::lock_guard lock(mutex_);
      failure_ = writer_failure_;
    }
    batch.clear();
    spare_.push_back(std::move(batch));
  }

  // The writer's thread: sends each batch whole, in order.
  void write_batches() {
    boost::system::error_code failure;
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(mutex_);
        wake_writer_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!failure) {
        failure = send_all(batch);
        if (failure) {
          std::lock_guard lock(mutex_);
          writer_failure_ = failure;
        }
      }
      written_.try_send(boost::system::error_code(), std::move(batch));
    }
  }

  boost::system::error_code send_all(const Batch& batch) {
    std::size_t sent = 0;
    while (sent < batch.size()) {
      const ssize_t n = ::send(writer_fd_, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd entry{writer_fd_, POLLOUT, 0};
        if (::poll(&entry, 1, -1) < 0 && errno != EINTR) {
          return boost::system::error_code(errno, boost::system::system_category());
        }
        continue;
      }
      return n < 0 ? boost::system::error_code(errno, boost::system::system_category())
                   : boost::system::error_code(net::error::broken_pipe);
    }
    return {};
  }

  // The connection's records, as the TLS layer writes them, go into the
  // current batch.
  static int sink_write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    auto* sender = static_cast<TlsSender*>(BIO_get_data(bio));
    if (sender == nullptr) return 0;
    sender->batch_.insert(sender->batch_.end(), data, data + size);
    *written = size;
    return 1;
  }

  static long sink_ctrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
  }

  static BIO_METHOD* batch_sink_method() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "record batch");
      if (made != nullptr) {
        BIO_meth_set_write_ex(made, sink_write);
        BIO_meth_set_ctrl(made, sink_ctrl);
      }
      return made;
    }();
    return method;
  }

  SSL* ssl_;
  beast::tcp_stream& tcp_;
  Batch batch_;               // records not yet handed on
  Batch writing_here_;        // a small batch being written on this thread
  std::vector<Batch> spare_;  // batches to fill next
  std::size_t in_flight_ = 0;
  boost::system::error_code failure_;
  // Batches back from the writer.
  net::experimental::concurrent_channel<void(boost::system::error_code, Batch)> written_;

  int writer_fd_ = -1;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::deque<Batch> queue_;
  bool stopping_ = false;
  // The writer's failure, set before it gives back the batch that failed.
  boost::system::error_code writer_failure_;
};

}  // namespace

net::awaitable<util::Expected<HttpResponse, ClientError>> exchange_tls(
    const HttpClient::Shared& client, const PreparedRequest& prepared, HttpRequest& request,
    ConnectionState& state) {
  beast::ssl_stream<beast::tcp_stream> stream(co_await net::this_coro::executor, *client.tls);
  AbortBinding binding(state, [&stream] { TlsSender::cut(beast::get_lowest_layer(stream)); });
  auto connected = co_await connect(beast::get_lowest_layer(stream), client, prepared);
  if (!connected) co_return util::unexpected(std::move(connected.error()));

  // Asio lets the connection free its record buffers whenever they drain,
  // which during an upload is after every record: one allocation and release
  // per 16 KiB sent.
  SSL_clear_mode(stream.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  if (!prepared.server_name.empty()) {
    SSL_set_tlsext_host_name(stream.native_handle(), prepared.server_name.c_str());
  }
  stream.set_verify_callback([&client, &state](bool, net::ssl::verify_context& context) {
    return client.verifier.on_verify(context.native_handle(), state.tls_rejection);
  });
  auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::client, kTupleAwaitable);
  if (ec) {
    const std::string cause = state.tls_rejection.empty()
                                  ? ec.message()
                                  : "invalid peer certificate: " + state.tls_rejection;
    co_return util::unexpected(
        ClientError::http(HttpErrorKind::Connect,
                          "TLS handshake with " + prepared.url_for_errors + " failed: " + cause));
  }

  TlsInfo tls;
  if (X509* peer = SSL_get1_peer_certificate(stream.native_handle())) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(peer, &der);
    if (length > 0) tls.peer_certificate_der.emplace(der, der + length);
    OPENSSL_free(der);
    X509_free(peer);
  }
  auto sender = TlsSender::take_over(stream.native_handle(), beast::get_lowest_layer(stream));
  if (!sender) {
    co_return co_await send_and_receive(stream, stream, prepared, request, state, std::move(tls));
  }
  co_return co_await send_and_receive(*sender, stream, prepared, request, state, std::move(tls));
}

}  // namespace trevalin::http::client::detail

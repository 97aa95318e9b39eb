#include <trevalin/http/client/http_client.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <variant>

#include <trevalin/crypto/cert.hpp>
#include <trevalin/crypto/hash.hpp>
#include <trevalin/http/client/scoped_host.hpp>
#include <trevalin/http/client/transport.hpp>
#include <trevalin/util/lru_map.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

namespace trevalin::http::client {
namespace {

namespace net = boost::asio;
using detail::ConnectionState;
using detail::PreparedRequest;
using net::ip::tcp;

constexpr auto kTupleAwaitable = net::as_tuple(net::use_awaitable);

// The reason OpenSSL queued last, or `fallback` when it queued none.
std::string openssl_reason(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? std::string(reason) : std::string(fallback);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Never asks for a passphrase: an encrypted key is simply unreadable here
// (OpenSSL's default would prompt on the terminal).
int no_passphrase(char*, int, int, void*) {
  return 0;
}

util::Expected<std::unique_ptr<EVP_PKEY, PkeyDeleter>, ClientError> read_private_key(
    std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return util::unexpected(ClientError::other("out of memory"));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr);
  if (key == nullptr) {
    return util::unexpected(
        ClientError::other("invalid private key PEM: " + openssl_reason("no private key found")));
  }
  return std::unique_ptr<EVP_PKEY, PkeyDeleter>(key);
}

util::Expected<PreparedRequest, ClientError> prepare(const url::TargetUrl& target) {
  PreparedRequest prepared;
  prepared.url_for_errors = target.to_string_without_query();
  const std::string text = target.to_string();
  const auto invalid = [&prepared] {
    return util::unexpected(
        ClientError::http(HttpErrorKind::Builder, "invalid URL: " + prepared.url_for_errors));
  };
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return invalid();
  const auto scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") return invalid();
  // A host text with URL syntax in it ("/", "@", "?", "#") would move the
  // request, PIN included, to another host or route.
  if (parsed->encoded_host() != url::host_text(target.host) || !parsed->has_port() ||
      parsed->port_number() != target.port) {
    return invalid();
  }
  prepared.tls = scheme == "https";
  prepared.port = target.port;
  prepared.host_header = std::string(parsed->encoded_host_and_port());
  prepared.target = std::string(parsed->encoded_target());
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4:
      prepared.address.emplace(net::ip::address_v4(parsed->host_ipv4_address().to_uint()),
                               target.port);
      break;
    case boost::urls::host_type::ipv6:
      prepared.address.emplace(net::ip::address_v6(parsed->host_ipv6_address().to_bytes()),
                               target.port);
      break;
    case boost::urls::host_type::name:
      prepared.name = parsed->host_name();
      prepared.server_name = prepared.name;
      if (prepared.name.empty()) return invalid();
      break;
    default:
      return invalid();
  }
  return prepared;
}

using LookupResult = util::Expected<std::vector<tcp::endpoint>, std::string>;

LookupResult system_lookup(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), "0", &hints, &found);
  if (rc != 0) return util::unexpected(std::string(::gai_strerror(rc)));
  std::vector<tcp::endpoint> endpoints;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family == AF_INET) {
      tcp::endpoint endpoint;
      std::memcpy(endpoint.data(), at->ai_addr, sizeof(sockaddr_in));
      endpoints.push_back(endpoint);
    } else if (at->ai_family == AF_INET6) {
      tcp::endpoint endpoint(net::ip::address_v6(), 0);
      std::memcpy(endpoint.data(), at->ai_addr, sizeof(sockaddr_in6));
      endpoints.push_back(endpoint);
    }
  }
  ::freeaddrinfo(found);
  return endpoints;
}

struct WatchdogFired {
  bool cancelled = false;
  bool stalled = false;  // the quiet limit passed
};

// Ends the exchange from outside: when the caller's token fires, the
// request's time-out passes, its body stays untaken for the quiet limit or
// the caller cancels the request, the connection is closed at once.
net::awaitable<WatchdogFired> watchdog(std::optional<util::CancellationToken> cancel,
                                       net::steady_timer::time_point deadline,
                                       std::optional<std::chrono::milliseconds> quiet_limit,
                                       ConnectionState& state) {
  using namespace net::experimental::awaitable_operators;
  net::steady_timer timer(co_await net::this_coro::executor);
  WatchdogFired fired;
  for (;;) {
    auto wake = deadline;
    if (quiet_limit) wake = std::min(wake, state.last_progress + *quiet_limit);
    timer.expires_at(wake);
    if (cancel) {
      auto first = co_await (cancel->cancelled() || timer.async_wait(kTupleAwaitable));
      if (first.index() == 0) {
        fired.cancelled = true;
        break;
      }
    } else {
      co_await timer.async_wait(kTupleAwaitable);
    }
    const auto now = net::steady_timer::clock_type::now();
    if (now >= deadline) break;
    if (quiet_limit && !state.awaiting_content && now >= state.last_progress + *quiet_limit) {
      fired.stalled = true;
      break;
    }
    // Progress came meanwhile, or the content is what keeps the peer waiting.
    if (quiet_limit && state.awaiting_content) state.last_progress = now;
  }
  // Also when the caller cancels the whole request from outside. When the
  // exchange has won instead, its connection is gone and this does nothing.
  state.abort_now();
  co_return fired;
}

net::awaitable<util::Expected<HttpResponse, ClientError>> run_exchange(
    std::shared_ptr<const HttpClient::Shared> client, PreparedRequest prepared, HttpRequest request,
    std::optional<util::CancellationToken> cancel) {
  using namespace net::experimental::awaitable_operators;
  ConnectionState state;
  const auto deadline = client->request_timeout
                            ? net::steady_timer::clock_type::now() + *client->request_timeout
                            : net::steady_timer::time_point::max();
  std::optional<util::Expected<HttpResponse, ClientError>> result;
  bool timed_out = false;
  // Only a streamed body has a quiet limit.
  const auto quiet_limit = request.stream ? request.quiet_limit : std::nullopt;
  try {
    std::variant<util::Expected<HttpResponse, ClientError>, WatchdogFired> outcome;
    if (prepared.tls) {
      outcome = co_await (detail::exchange_tls(*client, prepared, request, state) ||
                          watchdog(cancel, deadline, quiet_limit, state));
    } else {
      outcome = co_await (detail::exchange_plain(*client, prepared, request, state) ||
                          watchdog(cancel, deadline, quiet_limit, state));
    }
    if (outcome.index() == 0) {
      result.emplace(std::move(std::get<0>(outcome)));
    } else if (std::get<1>(outcome).stalled) {
      result.emplace(util::unexpected(
          ClientError::http(HttpErrorKind::Timeout, no_progress_text(*quiet_limit))));
    } else {
      timed_out = !std::get<1>(outcome).cancelled;
    }
  } catch (const std::exception& e) {
    result.emplace(util::unexpected(ClientError::http(
        HttpErrorKind::Request,
        "error sending request for " + prepared.url_for_errors + ": " + e.what())));
  }
  if (cancel && cancel->is_cancelled()) co_return util::unexpected(ClientError::cancelled());
  if (timed_out || !result) {
    co_return util::unexpected(ClientError::http(
        HttpErrorKind::Timeout, "request to " + prepared.url_for_errors + " timed out"));
  }
  co_return std::move(*result);
}

// An event loop with a thread of its own, for one exchange: the same loop a
// blocking call keeps on its caller's thread, with its reactor held awake.
using OwnLoop = util::detail::PrivateLoop;

// Runs `task` on a loop of its own thread and resumes the caller on its own
// executor with the result; cancelling the caller cancels the task. A body
// upload is a long run of socket writes and waits for the next chunk, each
// completing through the loop: on the shared runtime every one of these
// completions wakes another worker, here the same thread runs the next step
// at once.
net::awaitable<util::Expected<HttpResponse, ClientError>> on_own_thread(
    net::awaitable<util::Expected<HttpResponse, ClientError>> task) {
  std::shared_ptr<OwnLoop> loop;
  std::shared_ptr<net::executor_work_guard<net::io_context::executor_type>> work;
  try {
    // The loop's reactor takes descriptors of its own.
    loop = std::make_shared<OwnLoop>();
    // Counts as work until the task holds the loop's work itself, so the
    // thread's run() cannot return before the task has started.
    work = std::make_shared<net::executor_work_guard<net::io_context::executor_type>>(
        loop->context.get_executor());
    std::thread([loop] { loop->context.run(); }).detach();
  } catch (const std::system_error&) {
    work.reset();
    loop.reset();
  } catch (const boost::system::system_error&) {
    work.reset();
    loop.reset();
  }
  if (!loop) {
    // No loop or no thread to be had: the shared runtime serves as well,
    // only slower, and reports what the system refuses as the exchange's
    // own failure.
    co_return co_await net::co_spawn(net::make_strand(util::runtime()), std::move(task),
                                     net::use_awaitable);
  }
  co_return co_await net::co_spawn(
      loop->context,
      [](net::awaitable<util::Expected<HttpResponse, ClientError>> task,
         std::shared_ptr<net::executor_work_guard<net::io_context::executor_type>> work)
          -> net::awaitable<util::Expected<HttpResponse, ClientError>> {
        work->reset();
        co_return co_await std::move(task);
      }(std::move(task), std::move(work)),
      net::use_awaitable);
}

}  // namespace

std::string no_progress_text(std::chrono::milliseconds quiet_limit) {
  if (quiet_limit.count() % 1000 == 0) {
    return "no progress for " + std::to_string(quiet_limit.count() / 1000) + " s";
  }
  return "no progress for " + std::to_string(quiet_limit.count()) + " ms";
}

namespace detail {

net::awaitable<util::Expected<std::vector<tcp::endpoint>, ClientError>> resolve(
    const PreparedRequest& prepared) {
  if (prepared.address) co_return std::vector<tcp::endpoint>{*prepared.address};
  if (auto scoped = scoped_host::decode(prepared.name)) {
    scoped->port(prepared.port);
    co_return std::vector<tcp::endpoint>{*scoped};
  }
  // The lookup blocks, so it runs on the pool for blocking work; waiting for
  // its answer through a one-shot channel keeps the wait cancellable.
  auto [sender, receiver] = util::oneshot<LookupResult>();
  net::post(util::blocking_pool(), [sender = std::move(sender), name = prepared.name]() mutable {
    sender.send(system_lookup(name));
  });
  auto looked_up = co_await receiver.recv();
  if (!looked_up || !*looked_up || looked_up->value().empty()) {
    const std::string cause =
        !looked_up ? "lookup abandoned"
                   : (!*looked_up ? looked_up->error() : std::string("no address found"));
    co_return util::unexpected(ClientError::http(
        HttpErrorKind::Connect, "failed to look up " + prepared.name + ": " + cause));
  }
  auto endpoints = std::move(looked_up->value());
  for (auto& endpoint : endpoints) endpoint.port(prepared.port);
  co_return endpoints;
}

}  // namespace detail

net::awaitable<util::Expected<HttpResponse, ClientError>> HttpClient::execute(
    HttpRequest request, std::optional<util::CancellationToken> cancel) const {
  if (cancel && cancel->is_cancelled()) co_return util::unexpected(ClientError::cancelled());
  auto prepared = prepare(request.target);
  if (!prepared) co_return util::unexpected(std::move(prepared.error()));
  if (util::on_private_loop()) {
    // The caller has given its own thread to this call (a blocking call of
    // the C interface): every step runs right here, with no hand-off to
    // another thread and no thread to start.
    co_return co_await run_exchange(shared_, std::move(*prepared), std::move(request),
                                    std::move(cancel));
  }
  if (request.stream) {
    co_return co_await on_own_thread(
        run_exchange(shared_, std::move(*prepared), std::move(request), std::move(cancel)));
  }
  auto strand = net::make_strand(util::runtime());
  co_return co_await net::co_spawn(
      strand, run_exchange(shared_, std::move(*prepared), std::move(request), std::move(cancel)),
      net::use_awaitable);
}

const std::optional<std::string>& HttpClient::expected_fingerprint() const {
  return shared_->verifier.expected_fingerprint();
}
std::optional<std::chrono::milliseconds> HttpClient::request_timeout() const {
  return shared_->request_timeout;
}
std::optional<std::chrono::milliseconds> HttpClient::connect_timeout() const {
  return shared_->connect_timeout;
}

namespace {

// The TLS context that presents one identity. Reading the key from PEM and
// setting up a context cost far more CPU than a whole exchange on a LAN, and
// every request builds a client, so each identity's context is made once and
// kept for the life of the process. It holds only our own certificate, key and
// settings: the peer's pin is checked per connection (PinnedServerCertVerifier),
// and no TLS session is kept or resumed (session cache off, no tickets), so
// calls still share no connection and no session.
util::Expected<std::shared_ptr<net::ssl::context>, ClientError> make_tls_context(
    std::string_view private_key_pem, std::string_view cert_pem) {
  auto certificate = crypto::cert::Certificate::from_pem(cert_pem);
  if (!certificate) {
    return util::unexpected(
        ClientError::other(util::error::ErrorChain(certificate.error()).to_string()));
  }
  auto key = read_private_key(private_key_pem);
  if (!key) return util::unexpected(std::move(key.error()));

  auto tls = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
  SSL_CTX* native = tls->native_handle();
  ERR_clear_error();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    return util::unexpected(ClientError::other(openssl_reason("TLS set-up failed")));
  }
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  tls->set_verify_mode(net::ssl::verify_peer);
  if (SSL_CTX_use_certificate(native, certificate->native()) != 1) {
    return util::unexpected(ClientError::other("client certificate refused: " +
                                               openssl_reason("unusable certificate")));
  }
  if (SSL_CTX_use_PrivateKey(native, key->get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
    return util::unexpected(ClientError::other("private key does not fit the certificate: " +
                                               openssl_reason("key mismatch")));
  }
  static constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  if (SSL_CTX_set_alpn_protos(native, kAlpn, sizeof kAlpn) != 0) {
    return util::unexpected(ClientError::other(openssl_reason("TLS set-up failed")));
  }
  return tls;
}

// The contexts of the identities in use, by a digest of their two PEM texts
// (never the texts themselves: the key stays out of this table). A handful is
// plenty: a process presents one identity, a new one after the user makes it.
class TlsContexts {
 public:
  static TlsContexts& instance() {
    static auto* contexts = new TlsContexts();  // never destroyed, like the runtime
    return *contexts;
  }

  util::Expected<std::shared_ptr<net::ssl::context>, ClientError> get(
      std::string_view private_key_pem, std::string_view cert_pem) {
    const std::string key = identity_key(private_key_pem, cert_pem);
    {
      std::lock_guard lock(mutex_);
      if (auto* found = contexts_.get(key)) return *found;
    }
    // Made outside the lock; two callers racing for a new identity each make
    // one and the later one stays. A failure is not kept: the same texts fail
    // the same way next time.
    auto made = make_tls_context(private_key_pem, cert_pem);
    if (!made) return made;
    std::lock_guard lock(mutex_);
    contexts_.put(key, *made);
    return made;
  }

 private:
  static constexpr std::size_t kIdentities = 4;

  static std::string identity_key(std::string_view private_key_pem, std::string_view cert_pem) {
    crypto::hash::Sha256 digest;
    const std::string lengths =
        std::to_string(private_key_pem.size()) + ":" + std::to_string(cert_pem.size()) + ":";
    const auto bytes = [](std::string_view text) {
      return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size());
    };
    digest.update(bytes(lengths));
    digest.update(bytes(private_key_pem));
    digest.update(bytes(cert_pem));
    const auto out = digest.finish();
    return std::string(out.begin(), out.end());
  }

  std::mutex mutex_;
  util::LruMap<std::string, std::shared_ptr<net::ssl::context>> contexts_{kIdentities};
};

}  // namespace

util::Expected<HttpClient, ClientError> build_http_client(
    std::string_view private_key_pem, std::string_view cert_pem,
    std::optional<std::string> expected_fingerprint,
    std::optional<std::chrono::milliseconds> request_timeout,
    std::optional<std::chrono::milliseconds> connect_timeout) {
  auto tls = TlsContexts::instance().get(private_key_pem, cert_pem);
  if (!tls) return util::unexpected(std::move(tls.error()));
  auto shared = std::make_shared<HttpClient::Shared>(HttpClient::Shared{
      std::move(*tls),
      server_cert_verifier::PinnedServerCertVerifier(std::move(expected_fingerprint)),
      request_timeout, connect_timeout});
  return HttpClient(std::move(shared));
}

}  // namespace trevalin::http::client

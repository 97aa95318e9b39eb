#include <trevalin/util/runtime.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <thread>

namespace trevalin::util {

namespace {

thread_local bool is_runtime_worker = false;

// Keeps the workers running while no task is queued; kept reachable so leak
// checkers see it as the deliberate, process-long object it is.
boost::asio::executor_work_guard<boost::asio::io_context::executor_type>* keep_running = nullptr;

unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

boost::asio::io_context& runtime() {
  // Leaked on purpose: workers may still be running when static destructors
  // run at exit.
  static boost::asio::io_context* const context = [] {
    // The workers outlive static destruction, so OpenSSL must not tear itself
    // down at exit under a handshake that is still running.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    auto* ctx = new boost::asio::io_context(static_cast<int>(worker_count()));
    keep_running = new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(
        ctx->get_executor());
    for (unsigned i = 0; i < worker_count(); ++i) {
      std::thread([ctx] {
        is_runtime_worker = true;
        for (;;) {
          try {
            ctx->run();
            return;
          } catch (...) {
            // A task that escapes with an exception is an engine fault; the
            // worker itself stays alive for the other tasks.
          }
        }
      }).detach();
    }
    return ctx;
  }();
  return *context;
}

boost::asio::any_io_executor runtime_executor() { return runtime().get_executor(); }

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool* const pool =
      new boost::asio::thread_pool(std::max<std::size_t>(4, worker_count()));
  return *pool;
}

bool on_runtime_thread() { return is_runtime_worker; }

}  // namespace trevalin::util

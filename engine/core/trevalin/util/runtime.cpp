#include <trevalin/util/runtime.hpp>

#include <boost/asio/ssl/detail/openssl_init.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace trevalin::util {

namespace {

thread_local bool is_runtime_worker = false;
thread_local bool runs_private_loop = false;

// Keeps the workers running while no task is queued; kept reachable so leak
// checkers see it as the deliberate, process-long object it is.
boost::asio::executor_work_guard<boost::asio::io_context::executor_type>* keep_running = nullptr;

// The workers outlive static destruction, so OpenSSL must not tear itself down
// at exit under a handshake or a context release that is still running. Only
// the first initialisation of OpenSSL can ask for that, and a program may use
// OpenSSL (a key, a certificate) before it first touches the runtime: hence at
// load.
[[maybe_unused]] const bool openssl_without_atexit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// Every SSL context holds a reference to Asio's shared OpenSSL set-up, whose
// first reference is a static. Workers still create and release contexts while
// static destructors run at exit (a dial-back finishing, a client dropped);
// this reference, never released, keeps the shared set-up and its count alive
// for them.
[[maybe_unused]] const auto* const asio_openssl_init =
    new boost::asio::ssl::detail::openssl_init<>();

// The workers share one queue: every hand-off between tasks wakes a sleeping
// worker and contends for the queue's lock, and with more workers that costs
// more than their parallelism brings to a LAN exchange (a register exchange
// costs about twice the CPU with eight workers as with two). Blocking work
// and hashing run on the pool below, not here. Hence one worker per four
// hardware threads, at least two and at most four. Not one: an application
// callback runs on a worker, and while one holds its worker (the application
// is busy, or waits), the engine must go on serving and stopping.
unsigned worker_count() {
  return std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u);
}

// The runtime with everything it runs on: the I/O and timer drivers (made
// here, not by the first socket or timer, which could then fail at a full
// descriptor table), the worker threads and the pool for blocking work.
struct Runtime {
  boost::asio::io_context* context = nullptr;
  boost::asio::thread_pool* pool = nullptr;
};

Runtime make_runtime() {
  Runtime made;
  made.context = new boost::asio::io_context(static_cast<int>(worker_count()));
  { const boost::asio::steady_timer drivers(*made.context); }
  keep_running = new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(
      made.context->get_executor());
  for (unsigned i = 0; i < worker_count(); ++i) {
    std::thread([ctx = made.context] {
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
  made.pool = new boost::asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return made;
}

// Leaked on purpose: workers may still be running when static destructors
// run at exit. Without a runtime the engine can do nothing at all, so a
// system that refuses its resources ends the process here.
const Runtime& the_runtime() {
  static const Runtime instance = [] {
    try {
      return make_runtime();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "The asynchronous runtime cannot be created: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "The asynchronous runtime cannot be created\n");
    }
    std::fflush(stderr);
    std::abort();
  }();
  return instance;
}

}  // namespace

boost::asio::io_context& runtime() { return *the_runtime().context; }

boost::asio::any_io_executor runtime_executor() { return runtime().get_executor(); }

boost::asio::thread_pool& blocking_pool() { return *the_runtime().pool; }

bool on_runtime_thread() { return is_runtime_worker; }

bool on_private_loop() { return runs_private_loop; }

namespace {
// Released at the thread's exit, when nothing can use it any more.
thread_local std::unique_ptr<detail::PrivateLoop> thread_loop;
}  // namespace

detail::PrivateLoop* detail::take_thread_loop() {
  if (!thread_loop) {
    try {
      thread_loop = std::make_unique<PrivateLoop>();
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  if (thread_loop->busy) return nullptr;
  thread_loop->busy = true;
  return thread_loop.get();
}

void detail::give_back_thread_loop(PrivateLoop* loop, bool sound) {
  if (loop != thread_loop.get()) return;
  if (!sound) {
    thread_loop.reset();
    return;
  }
  loop->busy = false;
}

detail::PrivateLoopScope::PrivateLoopScope() : outer_(std::exchange(runs_private_loop, true)) {}
detail::PrivateLoopScope::~PrivateLoopScope() { runs_private_loop = outer_; }

}  // namespace trevalin::util

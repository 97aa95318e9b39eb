#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace trevalin::util {

// The process-wide asynchronous runtime: one io_context run by a few worker
// threads (runtime.cpp says how many). Created on first use and never destroyed, so no
// static destructor can run while a worker is still live.
boost::asio::io_context& runtime();

// A strand of its own on the runtime, for a task spawned there. A coroutine
// that races waits (`||`) needs one: the race cancels its losing wait from the
// thread where the winner completed, and without a strand that wait may be
// completing on the other worker at the same moment.
inline boost::asio::strand<boost::asio::io_context::executor_type> task_strand() {
  return boost::asio::make_strand(runtime());
}
boost::asio::any_io_executor runtime_executor();

// The pool for blocking work (file reads and writes, hashing, name lookups);
// network workers never block on the disk.
boost::asio::thread_pool& blocking_pool();

// True on one of the runtime's worker threads.
bool on_runtime_thread();

// Runs `f` on the blocking pool and resumes the calling coroutine on its own
// executor with the result (or the exception `f` threw).
template <typename F>
auto run_blocking(F f) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    // The initiation is a named local, not a temporary of the co_await
    // expression: g++ 12 destroys such a temporary's moved-from capture of a
    // coroutine parameter a second time (a double free of whatever `f` owns).
    auto initiation = [f = std::move(f)](auto handler) mutable {
      auto work = boost::asio::make_work_guard(
          boost::asio::get_associated_executor(handler, runtime_executor()));
      boost::asio::post(blocking_pool(), [f = std::move(f), handler = std::move(handler),
                                          work = std::move(work)]() mutable {
        std::exception_ptr error;
        try {
          f();
        } catch (...) {
          error = std::current_exception();
        }
        auto executor = work.get_executor();
        boost::asio::dispatch(executor, [handler = std::move(handler), error]() mutable {
          std::move(handler)(error);
        });
      });
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                         void(std::exception_ptr)>(std::move(initiation),
                                                                   boost::asio::use_awaitable);
  } else {
    auto initiation = [f = std::move(f)](auto handler) mutable {
      auto work = boost::asio::make_work_guard(
          boost::asio::get_associated_executor(handler, runtime_executor()));
      boost::asio::post(blocking_pool(), [f = std::move(f), handler = std::move(handler),
                                          work = std::move(work)]() mutable {
        std::exception_ptr error;
        std::optional<R> value;
        try {
          value.emplace(f());
        } catch (...) {
          error = std::current_exception();
        }
        auto executor = work.get_executor();
        boost::asio::dispatch(
            executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
              std::move(handler)(error, std::move(value));
            });
      });
    };
    auto result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                       void(std::exception_ptr, std::optional<R>)>(
        std::move(initiation), boost::asio::use_awaitable);
    co_return std::move(*result);
  }
}

// Runs a coroutine on the runtime and blocks the calling thread until it has
// finished. For callers outside the runtime (the C interface's blocking calls,
// tests); calling it from a runtime worker would stall that worker.
template <typename T>
T block_on(boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(task_strand(), std::move(task), boost::asio::use_future);
  return future.get();
}

// True while the calling thread runs a private event loop of
// block_on_this_thread: code on it has the thread to itself and may run its
// steps right there.
bool on_private_loop();

namespace detail {
// Marks the calling thread as running a private loop for its lifetime.
class PrivateLoopScope {
 public:
  PrivateLoopScope();
  ~PrivateLoopScope();
  PrivateLoopScope(const PrivateLoopScope&) = delete;
  PrivateLoopScope& operator=(const PrivateLoopScope&) = delete;

 private:
  bool outer_;
};
}  // namespace detail

namespace detail {
// The calling thread's own event loop, kept from one blocking call to the
// next: making a loop costs a handful of descriptors and system calls, as
// much as a small exchange on a LAN. Nothing of a call stays in it: a call
// ends only when its loop has run out of work.
struct PrivateLoop {
  boost::asio::io_context context{1};
  // An idle loop without an I/O object sleeps on a condition variable, which a
  // thread completing a wait into the loop (the blocking pool, a runtime
  // worker) signals after it has let go of the loop's lock. With the timer the
  // loop sleeps in its reactor instead, which such a thread wakes under the
  // lock.
  boost::asio::steady_timer reactor_holder{context};
  bool busy = false;
};
// This thread's loop, marked busy; nullptr when it is busy already (a
// blocking call made from inside another) or when the system refuses the
// loop its descriptors.
PrivateLoop* take_thread_loop();
// Gives the loop back; a loop that a failure left in an unknown state is
// dropped instead, and the next call makes a new one.
void give_back_thread_loop(PrivateLoop* loop, bool sound);
}  // namespace detail

// Runs a coroutine to completion on the calling thread itself, through a
// private event loop: every step of the coroutine (and every callback it
// makes) happens on this thread, while blocking work still goes to the pool.
// Tasks the coroutine spawns on the runtime are unaffected.
// When the system refuses the loop its descriptors (the process's limit),
// the runtime's loop serves the call instead, as block_on would.
template <typename T>
T block_on_this_thread(boost::asio::awaitable<T> task) {
  detail::PrivateLoop* kept = detail::take_thread_loop();
  std::optional<detail::PrivateLoop> fresh;
  if (kept == nullptr) {
    try {
      fresh.emplace();
    } catch (const boost::system::system_error&) {
      fresh.reset();
      return block_on(std::move(task));
    }
  }
  detail::PrivateLoop& loop = kept != nullptr ? *kept : *fresh;
  struct GiveBack {
    detail::PrivateLoop* kept;
    bool sound = false;
    ~GiveBack() {
      if (kept != nullptr) detail::give_back_thread_loop(kept, sound);
    }
  } give_back{kept};
  const detail::PrivateLoopScope scope;
  loop.context.restart();
  auto future = boost::asio::co_spawn(loop.context, std::move(task), boost::asio::use_future);
  loop.context.run();
  give_back.sound = true;
  return future.get();
}

// Starts a detached task on the runtime.
template <typename T>
void spawn_detached(boost::asio::awaitable<T> task) {
  boost::asio::co_spawn(task_strand(), std::move(task), [](std::exception_ptr, auto&&...) {});
}

}  // namespace trevalin::util

#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace trevalin::util {

// The wake-up point that every waiting primitive of the engine is built on.
//
// A waiter reads `generation()` while it holds the lock that guards the state
// it is waiting on, releases that lock, and then waits for the generation to
// move on. A notifier changes the state under the same lock and calls
// `notify_all()` afterwards. Because a changed generation completes the wait at
// once, no wake-up can be lost between the check and the wait.
//
// Waits honour per-operation cancellation, so they can be raced with other
// operations (`||` of the awaitable operators). Always held by shared_ptr: a
// pending cancellation handler keeps only a weak reference.
class AsyncCondition : public std::enable_shared_from_this<AsyncCondition> {
 public:
  static std::shared_ptr<AsyncCondition> create() { return std::make_shared<AsyncCondition>(); }

  AsyncCondition() = default;
  AsyncCondition(const AsyncCondition&) = delete;
  AsyncCondition& operator=(const AsyncCondition&) = delete;
  ~AsyncCondition();

  std::uint64_t generation() const;
  void notify_all();

  // Completes with success once the generation differs from `seen`, or with
  // operation_aborted when the operation is cancelled.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto async_wait(std::uint64_t seen, Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [self = shared_from_this(), seen](auto handler) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          self->start_wait(seen, std::make_unique<WaiterImpl<decltype(handler)>>(std::move(handler)),
                           slot);
        },
        token);
  }

 private:
  // A suspended wait, type-erased; completing it resumes the waiter on its
  // own executor, never inline. Deferred, not posted: a notifier running on
  // one of the runtime's workers hands the waiter to that same worker, to run
  // as soon as the notifier's handler returns, instead of waking another
  // thread for it (a wake-up costs more than the handler itself); from any
  // other thread it is an ordinary post.
  struct WaiterBase {
    virtual ~WaiterBase() = default;
    virtual void complete(boost::system::error_code ec) = 0;
  };
  template <typename H>
  struct WaiterImpl final : WaiterBase {
    explicit WaiterImpl(H h) : handler(std::move(h)) {}
    void complete(boost::system::error_code ec) override {
      auto executor = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
      boost::asio::defer(executor, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
    }
    H handler;
  };
  struct Waiter {
    std::uint64_t id;
    std::unique_ptr<WaiterBase> waiter;
  };

  void start_wait(std::uint64_t seen, std::unique_ptr<WaiterBase> waiter,
                  boost::asio::cancellation_slot slot);
  void cancel_waiter(std::uint64_t id);

  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_id_ = 0;
  std::list<Waiter> waiters_;
};

}  // namespace trevalin::util

#pragma once

#include <trevalin/util/async_condition.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <cstddef>
#include <memory>
#include <mutex>

namespace trevalin::util {

// Counts the live tasks of one owner (a server, a discovery instance) so that
// its stop can wait until every one of them has ended.
class TaskTracker {
  struct State {
    std::mutex mutex;
    std::size_t live = 0;
    bool closed = false;
    std::shared_ptr<AsyncCondition> changed = AsyncCondition::create();
  };

 public:
  // Held by a task for as long as it runs.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

   private:
    void release() {
      auto state = std::move(state_);
      if (!state) return;
      {
        std::lock_guard lock(state->mutex);
        --state->live;
      }
      state->changed->notify_all();
    }
    std::shared_ptr<State> state_;
  };

  TaskTracker() : state_(std::make_shared<State>()) {}

  Guard track() const {
    std::lock_guard lock(state_->mutex);
    ++state_->live;
    return Guard(state_);
  }

  // Starts `task` on `executor`, tracked until it ends.
  template <typename Executor, typename T>
  void spawn(const Executor& executor, boost::asio::awaitable<T> task) const {
    boost::asio::co_spawn(
        executor,
        [](boost::asio::awaitable<T> inner, Guard) -> boost::asio::awaitable<void> {
          co_await std::move(inner);
        }(std::move(task), track()),
        [](std::exception_ptr) {});
  }

  // After close, `wait` completes as soon as no task is live.
  void close() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->changed->notify_all();
  }

  std::size_t live() const {
    std::lock_guard lock(state_->mutex);
    return state_->live;
  }

  boost::asio::awaitable<void> wait() const {
    auto state = state_;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(state->mutex);
        if (state->closed && state->live == 0) co_return;
        seen = state->changed->generation();
      }
      co_await state->changed->async_wait(seen);
    }
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace trevalin::util

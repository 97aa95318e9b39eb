/*
 * Passes at most one value between two ends that share one mutex-guarded state. Sending, dropping
 * or closing an end changes that state under the lock and then notifies a condition both sides
 * wait on, and waiters recheck the state in a loop. The last end or running coroutine to let go
 * frees the state.
 */
#pragma once

#include <trevalin/util/async_condition.hpp>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace trevalin::util {

namespace detail {

template <typename T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_open = true;
  bool receiver_open = true;
  std::shared_ptr<AsyncCondition> changed = AsyncCondition::create();
};

}  // namespace detail

// Sending end of a one-value channel. Dropping it unused reads as "dropped" on
// the receiving side, which is how a refusal travels.
template <typename T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      // The old channel is ended first, so its receiver sees a drop instead of waiting on.
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { reset(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Delivers the value and consumes this end. False when the receiver is gone.
  bool send(T value) {
    // Emptying state_ makes this end spent: a second send returns false and the destructor's reset
    // does nothing.
    auto state = std::move(state_);
    if (!state) return false;
    bool delivered;
    {
      std::lock_guard lock(state->mutex);
      // True means stored while the receiver was open, not that the value was read.
      delivered = state->receiver_open;
      if (delivered) state->value.emplace(std::move(value));
      state->sender_open = false;
    }
    state->changed->notify_all();
    return delivered;
  }

  // Drops this end without a value.
  void reset() {
    auto state = std::move(state_);
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      state->sender_open = false;
    }
    state->changed->notify_all();
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_open;
  }

  // Completes when the receiver is gone.
  boost::asio::awaitable<void> closed() const {
    // The coroutine's own reference keeps the state alive if this sender is moved from or
    // destroyed during the wait.
    auto state = state_;
    if (!state) co_return;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_open) co_return;
        // Taken under the same lock as the check, so a close that comes after the check also
        // notifies after this generation was read.
        seen = state->changed->generation();
      }
      co_await state->changed->async_wait(seen);
    }
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { close(); }

  explicit operator bool() const { return state_ != nullptr; }

  // The value, or nullopt when the sender was dropped without sending.
  boost::asio::awaitable<std::optional<T>> recv() {
    // Needs a receiver that holds a state; a default-constructed or moved-from one has none.
    auto state = state_;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(state->mutex);
        // Tested before sender_open, because send stores the value and clears that flag together;
        // the other order would report a sent value as dropped.
        if (state->value) {
          std::optional<T> value = std::move(state->value);
          // A moved-from optional still counts as engaged, so without the reset a second recv
          // would return a hollow value instead of nullopt.
          state->value.reset();
          co_return value;
        }
        if (!state->sender_open) co_return std::nullopt;
        seen = state->changed->generation();
      }
      co_await state->changed->async_wait(seen);
    }
  }

  // The value if it has arrived; nullopt otherwise (also when still pending).
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    std::optional<T> value = std::move(state_->value);
    state_->value.reset();
    return value;
  }

  // The state is kept, so try_recv can still take a value that arrived before the close.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_open = false;
    }
    state_->changed->notify_all();
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace trevalin::util

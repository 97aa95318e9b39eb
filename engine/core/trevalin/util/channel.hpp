#pragma once

#include <trevalin/util/async_condition.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace trevalin::util {

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_open = true;
  std::shared_ptr<AsyncCondition> changed = AsyncCondition::create();
};

}  // namespace detail

enum class TrySendResult { Sent, Full, Closed };

// Sending end of a bounded multi-producer, single-consumer channel. Copies are
// further senders; the channel counts as closed for the receiver once the last
// sender is gone, after the items already queued have been read.
template <typename T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() { reset(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Drops this sending end.
  void reset() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->changed->notify_all();
    state_.reset();
  }

  // Waits for room. Returns false (and drops the item) when the receiver is gone.
  boost::asio::awaitable<bool> send(T item) {
    auto state = state_;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_open) co_return false;
        if (state->items.size() < state->capacity) {
          state->items.push_back(std::move(item));
          break;
        }
        seen = state->changed->generation();
      }
      co_await state->changed->async_wait(seen);
    }
    state->changed->notify_all();
    co_return true;
  }

  TrySendResult try_send(T item) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_open) return TrySendResult::Closed;
      if (state_->items.size() >= state_->capacity) return TrySendResult::Full;
      state_->items.push_back(std::move(item));
    }
    state_->changed->notify_all();
    return TrySendResult::Sent;
  }

  // True once the receiver is gone.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_open;
  }

  // Completes when the receiver is gone.
  boost::asio::awaitable<void> closed() const {
    auto state = state_;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_open) co_return;
        seen = state->changed->generation();
      }
      co_await state->changed->async_wait(seen);
    }
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Receiving end; move-only. Dropping it (or `close()`) makes every send fail.
template <typename T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  explicit operator bool() const { return state_ != nullptr; }

  // The next item, or nullopt once every sender is gone and the queue is empty.
  // Raced against another operation, a receive that has already taken its
  // item when it loses is dropped with that item: race it only against
  // something whose win makes the item moot (a cancellation).
  boost::asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    std::optional<T> item;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(state->mutex);
        if (!state->items.empty()) {
          item.emplace(std::move(state->items.front()));
          state->items.pop_front();
          break;
        }
        if (state->senders == 0) co_return std::nullopt;
        seen = state->changed->generation();
      }
      co_await state->changed->async_wait(seen);
    }
    state->changed->notify_all();
    co_return item;
  }

  // Completes once an item is queued or every sender is gone. It takes
  // nothing, so it may be raced against anything.
  boost::asio::awaitable<void> wait_ready() {
    auto state = state_;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(state->mutex);
        if (!state->items.empty() || state->senders == 0) co_return;
        seen = state->changed->generation();
      }
      co_await state->changed->async_wait(seen);
    }
  }

  // An item if one is queued now.
  std::optional<T> try_recv() {
    std::optional<T> item;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->items.empty()) return std::nullopt;
      item.emplace(std::move(state_->items.front()));
      state_->items.pop_front();
    }
    state_->changed->notify_all();
    return item;
  }

  // True when every sender is gone and nothing is queued.
  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->items.empty();
  }

  // Refuses further sends; queued items stay readable.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_open = false;
    }
    state_->changed->notify_all();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace trevalin::util

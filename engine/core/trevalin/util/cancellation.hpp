#pragma once

#include <trevalin/util/async_condition.hpp>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>

namespace trevalin::util {

// A cancellation flag shared by all copies of a token. Once cancelled it stays
// cancelled; waiting on it completes at once from then on.
class CancellationToken {
 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  void cancel() const {
    if (!state_->cancelled.exchange(true)) state_->changed->notify_all();
  }
  bool is_cancelled() const { return state_->cancelled.load(); }

  // Completes once the token is cancelled. Can be raced with other operations.
  boost::asio::awaitable<void> cancelled() const {
    auto state = state_;
    for (;;) {
      const auto seen = state->changed->generation();
      if (state->cancelled.load()) co_return;
      co_await state->changed->async_wait(seen);
    }
  }

  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<AsyncCondition> changed = AsyncCondition::create();
  };
  std::shared_ptr<State> state_;
};

}  // namespace trevalin::util

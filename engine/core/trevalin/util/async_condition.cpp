#include <trevalin/util/async_condition.hpp>

#include <utility>

namespace trevalin::util {

AsyncCondition::~AsyncCondition() {
  std::list<Waiter> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) w.waiter->complete(boost::asio::error::operation_aborted);
}

std::uint64_t AsyncCondition::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void AsyncCondition::notify_all() {
  std::list<Waiter> waiters;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) w.waiter->complete({});
}

// The cancellation slot is never cleared on completion: a cancellation may be
// emitted on another thread at that very moment. The handler left in the slot
// holds only a weak reference and an id that is gone, so a late emit does
// nothing, and the next operation that uses the slot replaces it.
void AsyncCondition::start_wait(std::uint64_t seen, std::unique_ptr<WaiterBase> waiter,
                                boost::asio::cancellation_slot slot) {
  std::unique_lock lock(mutex_);
  if (generation_ != seen) {
    lock.unlock();
    waiter->complete({});
    return;
  }
  const std::uint64_t id = ++next_id_;
  waiters_.push_back(Waiter{id, std::move(waiter)});
  if (slot.is_connected()) {
    slot.assign([weak = weak_from_this(), id](boost::asio::cancellation_type) {
      if (auto self = weak.lock()) self->cancel_waiter(id);
    });
  }
}

void AsyncCondition::cancel_waiter(std::uint64_t id) {
  std::unique_ptr<WaiterBase> waiter;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id == id) {
        waiter = std::move(it->waiter);
        waiters_.erase(it);
        break;
      }
    }
  }
  if (waiter) waiter->complete(boost::asio::error::operation_aborted);
}

}  // namespace trevalin::util

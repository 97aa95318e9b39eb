#pragma once
// The link work on other threads (the engine's callbacks, a send under way)
// reports to its receiver through.

#include <QMetaObject>

#include <functional>
#include <memory>
#include <mutex>

namespace zelvo {

// The weak reference background work holds to its receiver: a result is
// delivered to the receiver's thread while the receiver lives, and dropped
// afterwards. `deliver` says whether it was accepted.
template <typename Receiver>
class ReceiverLink {
 public:
  explicit ReceiverLink(Receiver* receiver) : receiver_(receiver) {}

  bool deliver(std::function<void(Receiver&)> work) {
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) return false;
    Receiver* target = receiver_;
    // A receiver destroyed before the call runs takes its pending calls with
    // it, so the call never sees a dangling receiver.
    QMetaObject::invokeMethod(
        target, [target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
    return true;
  }

  void detach() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
  }

 private:
  std::mutex mutex_;
  Receiver* receiver_;
};

}  // namespace zelvo

#pragma once
// The store's work queues and the link its background work reports through.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelvo {

// One worker thread that runs its jobs one at a time, in the order posted.
class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> job);
  // Drops the jobs that have not started, waits for the running one and ends
  // the thread. Later posts are ignored.
  void close();
  // Whether the calling thread is this queue's worker.
  bool isCurrent() const;

 private:
  void run();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
  std::thread worker_;
};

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

/*
 * Runs posted jobs one at a time, in the order they came, on a thread of its own. Closing discards
 * the waiting jobs but lets the running one finish. Jobs posted after that are dropped.
 */
#include "zelvo_store_queue.hpp"

#include <pthread.h>

namespace zelvo {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
  close();
}

void SerialQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialQueue::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_ && !worker_.joinable()) return;
    closed_ = true;
    jobs_.clear();
  }
  wake_.notify_one();
  // A thread cannot join itself, so a close from within a job leaves the join to a later call.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

bool SerialQueue::isCurrent() const {
  return worker_.get_id() == std::this_thread::get_id();
}

void SerialQueue::run() {
  // Thread names are capped at 15 bytes.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace zelvo

/*
 * Sets up the thread pools behind the lanes and runs coalesced writes on the Disk lane. For
 * LatestWrite, post() leaves the newest write in pending_, and a single job takes writes from
 * there until none is left.
 */
#include "background/work_lanes.hpp"

#include <QThread>

namespace zelvo {

namespace {
constexpr std::size_t index(WorkLanes::Lane lane) { return static_cast<std::size_t>(lane); }
}  // namespace

WorkLanes::WorkLanes() {
  pool(Lane::Network).setMaxThreadCount(1);
  pool(Lane::Disk).setMaxThreadCount(1);
  pool(Lane::Compute).setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
  // A send holds its thread for the whole transfer; sends are few.
  pool(Lane::Transfers).setMaxThreadCount(16);
  for (auto& each : pools_) {
    // Threads of a quiet lane end soon instead of idling for the
    // application's lifetime.
    each.setExpiryTimeout(10'000);
  }
}

WorkLanes::~WorkLanes() { close(); }

QThreadPool& WorkLanes::pool(Lane lane) { return pools_[index(lane)]; }

void WorkLanes::close() {
  // Set before the queues are cleared, so that run() already refuses new work.
  closed_.store(true);
  for (auto& each : pools_) each.clear();
  for (auto& each : pools_) each.waitForDone();
}

void WorkLanes::waitForIdle() {
  for (auto& each : pools_) each.waitForDone();
}

void LatestWrite::post(Write write) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(write);
    if (running_) return;
    running_ = true;
  }
  start();
}

void LatestWrite::start() {
  auto started = lanes_.run(WorkLanes::Lane::Disk, [this] {
    for (;;) {
      Write write;
      {
        std::lock_guard lock(mutex_);
        // Checked under the lock post() takes: a write posted now is either picked up by this loop
        // or finds running_ false and starts a new job.
        if (!pending_) {
          running_ = false;
          return;
        }
        write = std::move(pending_);
        pending_ = nullptr;
      }
      write();
    }
  });
  // The lanes are closed. pending_ is kept for flush().
  if (started.isCanceled()) {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
}

void LatestWrite::flush() {
  Write write;
  {
    std::lock_guard lock(mutex_);
    write = std::move(pending_);
    pending_ = nullptr;
  }
  if (write) write();
}

}  // namespace zelvo

/*
 * Feeds queued chunks to a work function on the blocking pool, batch after batch, while coroutines
 * add more. push and finish meet the job only through the shared State: its mutex guards the
 * queue, the counts and the flags, and its progress condition wakes the coroutines that wait. The
 * job holds its own share of State, so it can end after the drain is gone.
 */
#include <trevalin/storage/save/chunk_drain.hpp>

#include <trevalin/util/runtime.hpp>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace trevalin::storage::save {

namespace net = boost::asio;

ChunkDrain::ChunkDrain(Work work, std::size_t limit) : state_(std::make_shared<State>()) {
  state_->limit = limit;
  state_->work = std::move(work);
}

ChunkDrain::~ChunkDrain() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->dropped = true;
}

net::awaitable<bool> ChunkDrain::push(util::Bytes chunk) {
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::unique_lock lock(state_->mutex);
      if (state_->error != 0) co_return false;
      // Tested before the chunk is added, so the queue can pass the limit by one chunk: with a
      // limit of 100 and 99 bytes queued, a 50-byte chunk still goes in, making 149.
      if (state_->queued_bytes < state_->limit) {
        state_->queued_bytes += chunk.size();
        state_->queue.push_back(std::move(chunk));
        const bool start = !std::exchange(state_->running, true);
        lock.unlock();
        if (start) start_job(state_);
        co_return true;
      }
      state_->producer_waiting = true;
      // Read under the lock, so a notification sent between the unlock and the wait is not missed.
      seen = state_->progress->generation();
    }
    co_await state_->progress->async_wait(seen);
  }
}

net::awaitable<int> ChunkDrain::finish() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->running) co_return state_->error;
      state_->producer_waiting = true;
      seen = state_->progress->generation();
    }
    co_await state_->progress->async_wait(seen);
  }
}

int ChunkDrain::in_batches(Work& work, std::vector<util::Bytes>& chunks) {
  if (chunks.size() <= kMaxBatch) return work(chunks);
  std::vector<util::Bytes> batch;
  for (std::size_t first = 0; first < chunks.size(); first += kMaxBatch) {
    const std::size_t last = std::min(chunks.size(), first + kMaxBatch);
    batch.assign(std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(first)),
                 std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(last)));
    if (const int error = work(batch); error != 0) return error;
  }
  return 0;
}

void ChunkDrain::start_job(std::shared_ptr<State> state) {
  boost::asio::post(util::blocking_pool(), [state = std::move(state)] { run(*state); });
}

void ChunkDrain::run(State& state) {
  std::vector<util::Bytes> batch;
  for (;;) {
    std::size_t bytes = 0;
    bool skip = false;
    {
      std::lock_guard lock(state.mutex);
      // Tested and cleared under the lock that push holds: a chunk is either seen here or its push
      // starts a new job.
      if (state.queue.empty()) {
        state.running = false;
        break;
      }
      while (!state.queue.empty() && bytes < kWriteBufferSize && batch.size() < kMaxBatch) {
        bytes += state.queue.front().size();
        batch.push_back(std::move(state.queue.front()));
        state.queue.pop_front();
      }
      // After a failure or a drop, chunks are still taken out and counted off, so a waiting push
      // wakes and the job reaches its end.
      skip = state.error != 0 || state.dropped;
    }
    const int error = skip ? 0 : state.work(batch);
    batch.clear();
    bool notify = false;
    {
      std::lock_guard lock(state.mutex);
      state.queued_bytes -= bytes;
      if (error != 0 && state.error == 0) state.error = error;
      notify = std::exchange(state.producer_waiting, false);
    }
    if (notify) state.progress->notify_all();
  }
  // Unconditional, because finish may have begun to wait after the last batch cleared
  // producer_waiting.
  state.progress->notify_all();
}

}  // namespace trevalin::storage::save

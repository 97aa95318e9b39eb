#pragma once

#include <trevalin/util/async_condition.hpp>
#include <trevalin/util/bytes.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace trevalin::storage::save {

// The many small body chunks become few large writes: a write takes the
// chunks waiting for the disk up to at least this many bytes.
inline constexpr std::size_t kWriteBufferSize = 524'288;

// Chunks worked through in order (written to a file, hashed) on the blocking
// pool while the body is still being read. One job at a time per drain: a
// push that finds no job running starts one, and the job takes whatever has
// queued meanwhile in batches until the queue is empty, so a busy drain costs
// no hand-off per chunk and an idle one holds no thread. The queue is bounded,
// so a slow disk slows the reading of the body instead of filling memory.
// Nothing on a network worker ever waits for the job: the job owns what its
// work uses, and a drain dropped midway only tells it to skip the rest.
class ChunkDrain {
 public:
  // `work` gets the queued chunks in batches of about kWriteBufferSize bytes
  // and answers 0, or a non-zero code that ends the work (later chunks are
  // dropped unseen). It must own (or share) everything it touches: it may
  // still run after the drain is gone.
  using Work = std::function<int(std::vector<util::Bytes>&)>;

  // `limit`: bytes queued (including those being worked on) beyond which a
  // push waits.
  ChunkDrain(Work work, std::size_t limit);
  ChunkDrain(const ChunkDrain&) = delete;
  ChunkDrain& operator=(const ChunkDrain&) = delete;
  // Not finished (the owner was dropped midway): a running job skips what is
  // left and ends by itself; nothing waits for it.
  ~ChunkDrain();

  // Queues a chunk, waiting while the limit of bytes is queued; false once
  // the work has failed.
  boost::asio::awaitable<bool> push(util::Bytes chunk);

  // Ends the queue and waits until everything queued has been through the
  // work; 0, or the code that ended it.
  boost::asio::awaitable<int> finish();

  // Works through `chunks` at most kMaxBatch at a time, as the job does;
  // stops at the first failure.
  static int in_batches(Work& work, std::vector<util::Bytes>& chunks);

 private:
  struct State {
    std::mutex mutex;
    std::deque<util::Bytes> queue;
    std::size_t limit = 0;
    std::size_t queued_bytes = 0;
    bool running = false;  // a job works the queue
    bool closed = false;
    bool dropped = false;
    bool producer_waiting = false;
    int error = 0;
    Work work;
    std::shared_ptr<util::AsyncCondition> progress = util::AsyncCondition::create();
  };

  static void start_job(std::shared_ptr<State> state);

  // The job: batches until the queue is empty, then it ends.
  static void run(State& state);

  // Well below the system's limit on the parts of one write.
  static constexpr std::size_t kMaxBatch = 256;

  std::shared_ptr<State> state_;
};

}  // namespace trevalin::storage::save

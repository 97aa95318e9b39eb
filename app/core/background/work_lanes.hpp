#pragma once
// The application's one way to run work off the GUI thread.
//
// Every piece of background work runs on one of a few lanes, each a thread
// pool the store owns. Its result comes back as a QFuture, or, with a context
// object, to a function run on the context's thread once the work is done
// (run_then.hpp). Nothing waits on the GUI thread, and no thread outlives the
// lanes: `close()` drops what has not started and joins what runs, at
// shutdown, while everything the jobs reach still exists.
//
//   Network   one at a time, in order: restarts, scans, probes — work that
//             starts, stops or asks the engine's instances.
//   Disk      one at a time, in order: the one writer of the settings, the
//             favourites and the history (the newest state wins; see
//             LatestWrite).
//   Compute   in parallel: reading received texts, hashing, packing, the
//             identity's key generation, icons, the installed applications.
//   Transfers in parallel, one thread per send under way: a send's pipeline
//             blocks on the engine for as long as the transfer runs; a
//             cancelled send tells its peer here too.

#include "background/run_then.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace zelvo {

class WorkLanes {
 public:
  enum class Lane { Network, Disk, Compute, Transfers };

  WorkLanes();
  ~WorkLanes();
  WorkLanes(const WorkLanes&) = delete;
  WorkLanes& operator=(const WorkLanes&) = delete;

  // Runs `work` on `lane`; the future carries its result. After close() the
  // work is dropped and the future is cancelled.
  template <typename Work>
  QFuture<WorkResult<Work>> run(Lane lane, Work&& work) {
    if (closed_.load()) return droppedFuture<WorkResult<Work>>();
    return QtConcurrent::run(&pool(lane), std::forward<Work>(work));
  }

  // Runs `work` on `lane` and then `done` with its result on the thread of
  // `context` (called there), unless the context is gone or the work was
  // dropped by close().
  template <typename Work, typename Done>
  void run(Lane lane, QObject* context, Work&& work, Done&& done) {
    continueOn(run(lane, std::forward<Work>(work)), context, std::forward<Done>(done));
  }

  // Drops the work that has not started and waits for the work that runs.
  // Later work is dropped. Safe to call more than once.
  void close();
  bool closed() const { return closed_.load(); }

  // Waits until every lane is idle (tests, and shutdown's ordered stops).
  void waitForIdle();

  // The lane's pool (tests).
  QThreadPool& pool(Lane lane);

 private:
  std::array<QThreadPool, 4> pools_;
  std::atomic<bool> closed_{false};
};

// The newest state to be written, coalesced: a burst of changes while one
// write runs costs one more write, not one per change. Posts its writes on
// the Disk lane.
class LatestWrite {
 public:
  using Write = std::function<void()>;
  explicit LatestWrite(WorkLanes& lanes) : lanes_(lanes) {}

  // Replaces the pending write with `write` and starts it unless one runs.
  void post(Write write);
  // Runs the pending write, if any, on the calling thread (shutdown, after
  // the lanes are closed).
  void flush();

 private:
  void start();
  WorkLanes& lanes_;
  std::mutex mutex_;
  Write pending_;
  bool running_ = false;
};

}  // namespace zelvo

// The background lanes: serial lanes keep their order, results come back to
// the caller's thread only while its context lives, closing joins what runs
// and drops what waits, and the latest-write coalesces a burst of writes.

#include "background/work_lanes.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

using Lane = WorkLanes::Lane;

// Turns the event loop until `done` holds or 10 s pass.
template <typename Done>
bool spinUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(WorkLanes, SerialLanesRunOneJobAtATimeInOrder) {
  for (const Lane lane : {Lane::Network, Lane::Disk}) {
    WorkLanes lanes;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0}, most{0};
    for (int i = 0; i < 50; ++i) {
      lanes.run(lane, [&, i] {
        most = std::max(most.load(), ++running);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        {
          std::lock_guard lock(mutex);
          order.push_back(i);
        }
        --running;
      });
    }
    lanes.waitForIdle();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(most.load(), 1);
  }
}

TEST(WorkLanes, AResultContinuesOnTheContextsThreadOnlyWhileItLives) {
  WorkLanes lanes;
  auto context = std::make_unique<QObject>();
  QThread* continuedOn = nullptr;
  int result = 0;
  lanes.run(Lane::Compute, context.get(), [] { return 42; }, [&](int value) {
    continuedOn = QThread::currentThread();
    result = value;
  });
  ASSERT_TRUE(spinUntil([&] { return result != 0; }));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(continuedOn, QThread::currentThread());

  // A context destroyed while the work runs: the continuation never runs.
  std::binary_semaphore release{0};
  bool ranAfterDeath = false;
  auto doomed = std::make_unique<QObject>();
  lanes.run(
      Lane::Compute, doomed.get(),
      [&] {
        release.acquire();
        return 1;
      },
      [&](int) { ranAfterDeath = true; });
  doomed.reset();
  release.release();
  lanes.waitForIdle();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ranAfterDeath);

  // A result that can only be moved reaches the continuation too.
  std::unique_ptr<int> moved;
  lanes.run(Lane::Compute, context.get(), [] { return std::make_unique<int>(7); },
            [&](std::unique_ptr<int> value) { moved = std::move(value); });
  ASSERT_TRUE(spinUntil([&] { return moved != nullptr; }));
  EXPECT_EQ(*moved, 7);
}

TEST(WorkLanes, CloseJoinsTheRunningJobAndDropsTheWaitingOnes) {
  WorkLanes lanes;
  std::binary_semaphore started{0};
  std::atomic<bool> finished{false};
  std::atomic<int> laterRan{0};
  lanes.run(Lane::Network, [&] {
    started.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  for (int i = 0; i < 5; ++i) lanes.run(Lane::Network, [&] { ++laterRan; });
  started.acquire();
  lanes.close();
  EXPECT_TRUE(finished.load()) << "close returned while a job still ran";
  EXPECT_EQ(laterRan.load(), 0);
  // Work posted after the close is dropped, and its future says so.
  auto after = lanes.run(Lane::Compute, [&] { ++laterRan; });
  EXPECT_TRUE(after.isCanceled());
  lanes.waitForIdle();
  EXPECT_EQ(laterRan.load(), 0);
}

TEST(LatestWrite, ABurstWhileOneWriteRunsCostsOneMoreWriteOfTheNewest) {
  WorkLanes lanes;
  LatestWrite writer(lanes);
  std::binary_semaphore firstStarted{0}, releaseFirst{0};
  std::mutex mutex;
  std::vector<int> written;
  writer.post([&] {
    firstStarted.release();
    releaseFirst.acquire();
    std::lock_guard lock(mutex);
    written.push_back(0);
  });
  firstStarted.acquire();
  for (int i = 1; i <= 20; ++i) {
    writer.post([&, i] {
      std::lock_guard lock(mutex);
      written.push_back(i);
    });
  }
  releaseFirst.release();
  lanes.waitForIdle();
  EXPECT_EQ(written, (std::vector<int>{0, 20}));
}

TEST(LatestWrite, APendingWriteIsFlushedOnTheCallersThreadAfterTheLanesClose) {
  WorkLanes lanes;
  lanes.close();
  LatestWrite writer(lanes);
  int written = 0;
  writer.post([&] { written = 1; });
  EXPECT_EQ(written, 0);
  writer.flush();
  EXPECT_EQ(written, 1);
  writer.flush();
  EXPECT_EQ(written, 1);
}

}  // namespace
}  // namespace zelvo

/*
 * Puts the coroutine utilities through their edge cases: channels, oneshots, cancellation, task
 * tracking, the LRU map and blocking work. Test bodies are plain synchronous code; where an
 * awaitable is involved, block_on drives it on the runtime and hands its result back for the
 * checks. Most of the scenarios turn on lifetime and order: which sender is dropped first, which
 * side closes, and whether an event comes before or during the wait. Short sleeps put an event
 * after the start of a wait, and joins or block_on make its outcome visible before it is checked.
 */
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/lru_map.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>
#include <trevalin/util/task_tracker.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;
using trevalin::util::block_on;

namespace {

// Suspends only the calling coroutine and leaves its thread free. The timer is a local of the
// coroutine frame, so it lives until the wait has ended.
awaitable<void> sleep_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(Channel, QueuedItemsStayReadableAfterLastSenderIsGone) {
  auto [tx, rx] = trevalin::util::bounded_channel<int>(4);
  ASSERT_EQ(tx.try_send(1), trevalin::util::TrySendResult::Sent);
  ASSERT_EQ(tx.try_send(2), trevalin::util::TrySendResult::Sent);
  // The sole sender goes before anything is read. The loop below can therefore end: recv yields 1,
  // then 2, then an empty optional.
  tx.reset();
  auto got = block_on([](trevalin::util::ChannelReceiver<int> rx) -> awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }(std::move(rx)));
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(Channel, FullChannelMakesSenderWaitAndClosedReceiverFailsIt) {
  auto [tx, rx] = trevalin::util::bounded_channel<std::string>(1);
  EXPECT_EQ(tx.try_send("a"), trevalin::util::TrySendResult::Sent);
  EXPECT_EQ(tx.try_send("b"), trevalin::util::TrySendResult::Full);
  // A blocked send completes once the consumer makes room.
  auto sent = block_on([](trevalin::util::ChannelSender<std::string> tx,
                          trevalin::util::ChannelReceiver<std::string>& rx) -> awaitable<bool> {
    auto consumer = [&rx]() -> awaitable<void> {
      co_await sleep_for(20ms);
      auto first = co_await rx.recv();
      EXPECT_EQ(first, "a");
    };
    // The && operator waits for both sides and drops the void one, leaving the bool of send. "a"
    // fills the one slot, so "c" can enter only after the consumer takes "a" 20 ms later. The
    // refused "b" was not queued.
    co_return co_await (tx.send("c") && consumer());
  }(tx, rx));
  EXPECT_TRUE(sent);
  EXPECT_EQ(rx.try_recv(), "c");
  rx.close();
  EXPECT_EQ(tx.try_send("d"), trevalin::util::TrySendResult::Closed);
  EXPECT_FALSE(block_on(tx.send("e")));
}

TEST(Channel, ManyProducersDeliverEverything) {
  auto [tx, rx] = trevalin::util::bounded_channel<int>(2);
  constexpr int kProducers = 8, kEach = 200;
  for (int p = 0; p < kProducers; ++p) {
    // The sender is a parameter, not a capture: parameters move into the coroutine frame, while
    // the closure is a temporary that dies before the detached task is done.
    trevalin::util::spawn_detached([](trevalin::util::ChannelSender<int> tx) -> awaitable<void> {
      for (int i = 0; i < kEach; ++i) co_await tx.send(i);
    }(tx));
  }
  // Each producer holds its own copy. Without this reset the original sender would keep the
  // channel open and the summing loop would not end.
  tx.reset();
  auto total = block_on([](trevalin::util::ChannelReceiver<int> rx) -> awaitable<long> {
    long sum = 0;
    while (auto v = co_await rx.recv()) sum += *v;
    co_return sum;
  }(std::move(rx)));
  // Each producer sends 0 to 199, which adds up to 19900, so eight of them give 159200.
  EXPECT_EQ(total, long{kProducers} * (kEach * (kEach - 1) / 2));
}

TEST(Oneshot, DeliversOrReportsDroppedSender) {
  {
    auto [tx, rx] = trevalin::util::oneshot<int>();
    EXPECT_TRUE(tx.send(7));
    EXPECT_EQ(block_on(rx.recv()), 7);
  }
  {
    auto [tx, rx] = trevalin::util::oneshot<int>();
    std::thread([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(10ms);
      // The drop happens on another thread and is joined before recv starts, so the receiver finds
      // its sender already gone.
      tx.reset();
    }).join();
    EXPECT_EQ(block_on(rx.recv()), std::nullopt);
  }
  {
    auto [tx, rx] = trevalin::util::oneshot<int>();
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(Cancellation, WaitRacesAndWinsAgainstAnEndlessOperation) {
  trevalin::util::CancellationToken token;
  auto copy = token;
  // Cancelling the copy has to reach the token that is waited on, so copies must share one state.
  std::thread canceller([copy] {
    std::this_thread::sleep_for(20ms);
    copy.cancel();
  });
  auto [tx, rx] = trevalin::util::oneshot<int>();
  auto result = block_on([](trevalin::util::CancellationToken token,
                            trevalin::util::OneshotReceiver<int>& rx)
                             -> awaitable<std::variant<std::monostate, std::optional<int>>> {
    // The first side to finish wins and the other is cancelled. Index 0 is the token's side.
    co_return co_await (token.cancelled() || rx.recv());
  }(token, rx));
  canceller.join();
  EXPECT_EQ(result.index(), 0u);
  EXPECT_TRUE(token.is_cancelled());
  // The losing receive was withdrawn: the value still arrives later.
  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(block_on(rx.recv()), 3);
  // An already cancelled token completes at once.
  block_on(token.cancelled());
}

TEST(TaskTracker, WaitEndsWhenClosedAndEveryTaskEnded) {
  trevalin::util::TaskTracker tracker;
  std::atomic<int> finished{0};
  for (int i = 0; i < 5; ++i) {
    tracker.spawn(trevalin::util::runtime_executor(), [](std::atomic<int>& n) -> awaitable<void> {
      co_await sleep_for(10ms);
      ++n;
    }(finished));
  }
  // Closing comes before waiting, because the wait ends only when the tracker is closed and its
  // tasks have ended. That also keeps the counter alive for the tasks that refer to it.
  tracker.close();
  block_on(tracker.wait());
  EXPECT_EQ(finished.load(), 5);
  EXPECT_EQ(tracker.live(), 0u);
}

TEST(LruMap, EvictsLeastRecentlyUsed) {
  trevalin::util::LruMap<std::string, int> map(2);
  map.put("a", 1);
  map.put("b", 2);
  // Reading "a" makes "b" the least recently used, so with room for two the insertion of "c"
  // pushes out "b".
  ASSERT_NE(map.get("a"), nullptr);
  auto evicted = map.put("c", 3);
  ASSERT_TRUE(evicted);
  EXPECT_EQ(evicted->first, "b");
  EXPECT_TRUE(map.contains("a"));
  EXPECT_TRUE(map.contains("c"));
  // Putting an existing key replaces its value and evicts nothing, hence the empty result.
  EXPECT_FALSE(map.put("a", 10));
  EXPECT_EQ(*map.peek("a"), 10);
  EXPECT_EQ(map.erase("c"), 3);
  EXPECT_EQ(map.size(), 1u);
}

TEST(RunBlocking, RunsOffTheRuntimeAndCarriesExceptions) {
  auto on_worker = block_on(trevalin::util::run_blocking([] { return trevalin::util::on_runtime_thread(); }));
  EXPECT_FALSE(on_worker);
  // The explicit int is needed because a body that only throws would deduce void.
  EXPECT_THROW(block_on(trevalin::util::run_blocking([]() -> int { throw std::runtime_error("x"); })),
               std::runtime_error);
}

}  // namespace

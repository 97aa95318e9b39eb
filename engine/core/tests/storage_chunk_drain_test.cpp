// The chunk drain of the receive road on its own: the queue between a body
// being read and the blocking pool that writes or hashes it.

#include <trevalin/storage/save/chunk_drain.hpp>
#include <trevalin/util/bytes.hpp>
#include <trevalin/util/runtime.hpp>

#include <zelvo_test/wait.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace save = trevalin::storage::save;
using boost::asio::awaitable;
using trevalin::util::block_on;
using trevalin::util::Bytes;

// What a drain's work saw, shared with the work (which may outlive the
// drain). The drain runs one job at a time; the mutex is for the test's own
// reads.
struct Seen {
  std::mutex mutex;
  std::string bytes;
  std::vector<std::size_t> batch_sizes;
  std::size_t largest_batch_bytes = 0;
  int calls_after_failure = 0;
  bool failed = false;
};

save::ChunkDrain::Work recording(std::shared_ptr<Seen> seen, std::string failing_chunk = {}) {
  return [seen = std::move(seen), failing_chunk](std::vector<Bytes>& batch) {
    std::lock_guard lock(seen->mutex);
    if (seen->failed) ++seen->calls_after_failure;
    seen->batch_sizes.push_back(batch.size());
    std::size_t bytes = 0;
    bool fail = false;
    for (const auto& chunk : batch) {
      seen->bytes.append(chunk.view());
      bytes += chunk.size();
      if (!failing_chunk.empty() && chunk.view() == failing_chunk) fail = true;
    }
    seen->largest_batch_bytes = std::max(seen->largest_batch_bytes, bytes);
    if (fail) seen->failed = true;
    return fail ? EIO : 0;
  };
}

// Chunk `i` of a body: its number, so order and gaps show.
std::string chunk_text(std::size_t i) {
  return "<" + std::to_string(i) + std::string(i % 97, '.') + ">";
}

// Pushes chunks 0..count-1 until a push is refused; answers how many went in
// and the code `finish` gave.
struct Pushed {
  std::size_t accepted = 0;
  int finished = 0;
};
awaitable<Pushed> push_all(save::ChunkDrain& drain, std::size_t count) {
  Pushed pushed;
  for (std::size_t i = 0; i < count; ++i) {
    if (!co_await drain.push(Bytes::copy_of(chunk_text(i)))) break;
    ++pushed.accepted;
  }
  pushed.finished = co_await drain.finish();
  co_return pushed;
}

TEST(ChunkDrain, WorksThroughEveryChunkInOrderInBoundedBatches) {
  constexpr std::size_t kChunks = 3000;
  std::string expected;
  for (std::size_t i = 0; i < kChunks; ++i) expected += chunk_text(i);
  // A limit of one byte makes every push wait for the job; a large one lets
  // the queue fill and the job take many chunks at once.
  for (const std::size_t limit : {std::size_t{1}, std::size_t{64} * 1024 * 1024}) {
    SCOPED_TRACE(limit);
    auto seen = std::make_shared<Seen>();
    save::ChunkDrain drain(recording(seen), limit);
    const Pushed pushed = block_on(push_all(drain, kChunks));
    EXPECT_EQ(pushed.accepted, kChunks);
    EXPECT_EQ(pushed.finished, 0);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->bytes, expected);
    // A batch stops at 256 chunks, and once it holds the write buffer's
    // worth (so by less than one more chunk beyond it).
    EXPECT_LE(*std::max_element(seen->batch_sizes.begin(), seen->batch_sizes.end()), 256u);
    EXPECT_LT(seen->largest_batch_bytes, save::kWriteBufferSize + chunk_text(kChunks).size());
  }
}

TEST(ChunkDrain, AFailureEndsTheWorkAndRefusesLaterChunks) {
  auto seen = std::make_shared<Seen>();
  save::ChunkDrain drain(recording(seen, chunk_text(50)), 1);
  const Pushed pushed = block_on(push_all(drain, 1000));
  EXPECT_EQ(pushed.finished, EIO);
  EXPECT_LT(pushed.accepted, 1000u);
  EXPECT_FALSE(block_on(drain.push(Bytes::copy_of(std::string("late")))));
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->calls_after_failure, 0);
  // What the work saw is the body from its start, up to the failing chunk's
  // batch.
  std::string prefix;
  std::size_t i = 0;
  while (prefix.size() < seen->bytes.size()) prefix += chunk_text(i++);
  EXPECT_EQ(seen->bytes, prefix);
  EXPECT_NE(seen->bytes.find(chunk_text(50)), std::string::npos);
}

TEST(ChunkDrain, ADrainDroppedMidwayLetsItsJobSkipTheRest) {
  auto seen = std::make_shared<Seen>();
  auto started = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::weak_ptr<Seen> job_alive;
  {
    // The work's last holder is the job: once the work is gone, so is the
    // job.
    auto held = std::make_shared<Seen>();
    job_alive = held;
    save::ChunkDrain drain(
        [seen, held = std::move(held), started, released](std::vector<Bytes>& batch) {
          bool first = false;
          {
            std::lock_guard lock(seen->mutex);
            seen->batch_sizes.push_back(batch.size());
            first = seen->batch_sizes.size() == 1;
          }
          if (first) {
            started->set_value();
            released.wait();
          }
          return 0;
        },
        1024 * 1024);
    ASSERT_TRUE(block_on(drain.push(Bytes::copy_of(chunk_text(0)))));
    started->get_future().wait();
    for (std::size_t i = 1; i < 10; ++i) {
      ASSERT_TRUE(block_on(drain.push(Bytes::copy_of(chunk_text(i)))));
    }
  }
  release->set_value();
  ASSERT_TRUE(zelvo_test::eventually([&] { return job_alive.expired(); }));
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->batch_sizes.size(), 1u);
}

TEST(ChunkDrain, InBatchesTakesAtMost256ChunksAtATimeAndStopsAtAFailure) {
  struct Case {
    std::size_t chunks;
    std::size_t failing_batch;  // 0: none fails
    std::vector<std::size_t> batch_sizes;
    int result;
  };
  const std::vector<Case> cases{
      {1, 0, {1}, 0},
      {256, 0, {256}, 0},
      {257, 0, {256, 1}, 0},
      {600, 0, {256, 256, 88}, 0},
      {600, 2, {256, 256}, EIO},
      {600, 1, {256}, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunks << " chunks, batch " << c.failing_batch);
    std::vector<Bytes> chunks;
    std::string expected;
    for (std::size_t i = 0; i < c.chunks; ++i) chunks.push_back(Bytes::copy_of(chunk_text(i)));
    std::vector<std::size_t> sizes;
    std::string bytes;
    save::ChunkDrain::Work work = [&](std::vector<Bytes>& batch) {
      sizes.push_back(batch.size());
      for (const auto& chunk : batch) bytes += chunk.view();
      return sizes.size() == c.failing_batch ? EIO : 0;
    };
    EXPECT_EQ(save::ChunkDrain::in_batches(work, chunks), c.result);
    EXPECT_EQ(sizes, c.batch_sizes);
    std::size_t taken = 0;
    for (const std::size_t size : c.batch_sizes) taken += size;
    for (std::size_t i = 0; i < taken; ++i) expected += chunk_text(i);
    EXPECT_EQ(bytes, expected);
  }
}

}  // namespace

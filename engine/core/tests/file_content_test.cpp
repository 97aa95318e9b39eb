/*
 * These tests turn paths and byte channels into content streams, drain them and check the chunks,
 * the errors and the engine's log lines. A fixture gives each test its own directory and routes
 * the log into a shared, locked list. The reader may log its last line after the stream has ended,
 * so the tests wait for that line instead of looking once. The later file tests also count open
 * descriptors, to show that a dropped stream lets its file go.
 */
#include <trevalin/model/file_content.hpp>
#include <trevalin/storage/read/file_reader.hpp>
#include <trevalin/util/chunk_pool.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using trevalin::model::transfer::ContentItem;
using trevalin::model::transfer::ContentStream;
using trevalin::model::transfer::FileContent;
using trevalin::storage::read::into_stream;
using trevalin::util::block_on;
using trevalin::util::Bytes;

// A read's room: one pooled buffer (at least 512 KiB).
constexpr std::size_t kRoom = trevalin::util::chunk_pool::kChunkSize;

// Log lines of the engine, collected for the checks below. Never destroyed: a
// worker that read the sink just before a test removed it may still be writing
// here while the process runs its static destructors.
struct LogLines {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
};
// The names below are references into this one heap object, so they stay usable for as long as it
// does.
LogLines& log_state = *new LogLines();
std::mutex& log_mutex = log_state.mutex;
std::condition_variable& log_changed = log_state.changed;
std::vector<std::string>& log_lines = log_state.lines;

// Runs on whichever thread logs, hence the lock. It is released before the notify so that a woken
// waiter can take it straight away.
void collect(trevalin::log::Level, std::string_view message) {
  {
    std::lock_guard lock(log_mutex);
    log_lines.emplace_back(message);
  }
  log_changed.notify_all();
}

// Waits (bounded, so a fault fails instead of hanging) for a log line that
// starts with `prefix` and returns it.
std::string wait_for_log(const std::string& prefix) {
  std::unique_lock lock(log_mutex);
  std::string found;
  // The predicate is checked before the first sleep, so a line logged earlier is found at once.
  // After 30 seconds without a match the result is an empty string, which the callers' comparisons
  // then report.
  log_changed.wait_for(lock, std::chrono::seconds(30), [&] {
    for (const auto& line : log_lines) {
      if (line.rfind(prefix, 0) == 0) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Compares whole lines and does not wait, so it suits lines that must be there once the stream is
// drained.
bool logged(const std::string& line) {
  std::lock_guard lock(log_mutex);
  return std::find(log_lines.begin(), log_lines.end(), line) != log_lines.end();
}

struct Drained {
  std::vector<Bytes> chunks;
  std::vector<trevalin::util::error::IoError> errors;
  // Stays true when there was no error at all, so it means something only together with a check of
  // the error list.
  bool error_was_last = true;
};

// Reads until the stream gives an empty optional. The stream is taken by value and therefore lives
// in the coroutine until the drain is over.
awaitable<Drained> drain(ContentStream stream) {
  Drained out;
  while (auto item = co_await stream.next()) {
    // Reached with an earlier error stored, this item came after it: an error followed by a chunk
    // sets the flag to false.
    if (!out.errors.empty()) out.error_was_last = false;
    if (*item) {
      out.chunks.push_back(std::move(**item));
    } else {
      out.errors.push_back(std::move(*item).error());
    }
  }
  co_return out;
}

// Takes a reference, unlike drain, so the stream is still alive afterwards and the test decides
// when to drop it.
awaitable<std::optional<ContentItem>> first_item(ContentStream& stream) {
  co_return co_await stream.next();
}

// Counts this process's descriptors that are open on `path`.
int open_descriptors_on(const fs::path& path) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor may close between the listing and this call. The error code then keeps it from
    // throwing, and the empty result matches no path.
    if (fs::read_symlink(entry.path(), ec) == path) ++count;
  }
  return count;
}

class FileContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // Old lines go first, so a wait cannot be satisfied by what an earlier test logged.
      std::lock_guard lock(log_mutex);
      log_lines.clear();
    }
    trevalin::log::set_sink(&collect);
    // Process id and test name together keep test processes running side by side out of each
    // other's files.
    dir_ = fs::temp_directory_path() /
           ("zelvo-content-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    trevalin::log::set_sink(nullptr);
    fs::remove_all(dir_);
  }

  fs::path write_file(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(FileContentTest, FileIsReadWholeInChunksOfAtMostTheReadRoom) {
  // Not a multiple of the read room: at least four chunks are needed, and the end of the file
  // falls inside a read.
  std::string content(3 * kRoom + 12345, '\0');
  // The low byte of i * 7 alone repeats every 256 bytes; i / 997 shifts it, so position 0 gives 0
  // and position 1024 gives 1. Lost or swapped chunks therefore show in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 997);
  const fs::path path = write_file("data.bin", content);

  auto drained = block_on(drain(into_stream(FileContent::from_path(path.string()))));
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  ASSERT_TRUE(drained.errors.empty()) << drained.errors.front().message;
  std::string joined;
  for (const auto& chunk : drained.chunks) {
    EXPECT_GT(chunk.size(), 0u);
    EXPECT_LE(chunk.size(), kRoom);
    joined.append(chunk.view());
  }
  EXPECT_EQ(joined, content);
  EXPECT_TRUE(logged("Reading file content from path: " + path.string()));
  EXPECT_EQ(wait_for_log("Finished reading file content"),
            "Finished reading file content (" + std::to_string(content.size()) + " bytes)");
}

// The end of the stream is the whole result: no empty chunk and no error. The closing log line
// still comes, with a count of 0.
TEST_F(FileContentTest, EmptyFileYieldsNoItem) {
  const fs::path path = write_file("empty", "");
  auto drained = block_on(drain(into_stream(FileContent::from_path(path.string()))));
  EXPECT_TRUE(drained.chunks.empty());
  EXPECT_TRUE(drained.errors.empty());
  EXPECT_EQ(wait_for_log("Finished reading file content"),
            "Finished reading file content (0 bytes)");
}

// A failed open shows up as an item in the stream, with the same text in the log as in the error.
TEST_F(FileContentTest, MissingPathYieldsOneNotFoundErrorItem) {
  const fs::path path = dir_ / "missing.txt";
  auto drained = block_on(drain(into_stream(FileContent::from_path(path.string()))));
  EXPECT_TRUE(drained.chunks.empty());
  ASSERT_EQ(drained.errors.size(), 1u);
  EXPECT_EQ(drained.errors[0].code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(drained.errors[0].message,
            "Failed to open " + path.string() + ": No such file or directory");
  EXPECT_EQ(wait_for_log("Failed to open "),
            "Failed to open " + path.string() + ": No such file or directory");
}

TEST_F(FileContentTest, ReadErrorIsTheLastItem) {
  // A directory opens for reading but fails on its first read.
  auto drained = block_on(drain(into_stream(FileContent::from_path(dir_.string()))));
  EXPECT_TRUE(drained.chunks.empty());
  ASSERT_EQ(drained.errors.size(), 1u);
  EXPECT_TRUE(drained.error_was_last);
  EXPECT_EQ(drained.errors[0].code, std::errc::is_a_directory);
  EXPECT_EQ(wait_for_log("Failed to read file content: "),
            "Failed to read file content: " + drained.errors[0].message);
  EXPECT_EQ(wait_for_log("Finished reading file content"),
            "Finished reading file content (0 bytes)");
}

TEST_F(FileContentTest, DroppedStreamStopsTheReaderAndClosesTheFile) {
  // Far more than the channel and one read can hold.
  const std::string content(16 * kRoom, 'z');
  const fs::path path = write_file("large.bin", content);
  {
    auto stream = into_stream(FileContent::from_path(path.string()));
    auto item = block_on(first_item(stream));
    ASSERT_TRUE(item && *item);
    // The braces end the stream's life after one full chunk, while most of the file is still to
    // come.
    EXPECT_EQ((**item).size(), kRoom);
  }
  const std::string finished = wait_for_log("Finished reading file content");
  // A timed-out wait gives an empty string, on which the substr below would throw.
  ASSERT_FALSE(finished.empty());
  const std::string prefix = "Finished reading file content (";
  // stoull stops at the first character that is no digit, so "524288 bytes)" gives 524288.
  const auto total = std::stoull(finished.substr(prefix.size()));
  EXPECT_LT(total, content.size());
  // The message comes just before the file is closed.
  for (int i = 0; i < 200 && open_descriptors_on(path) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(open_descriptors_on(path), 0);
}

// A pipe gives its bytes when its writer sends them, and may stop giving any:
// what came goes on at once, not when a whole read's room is filled, and
// dropping the stream ends the reader while it waits for more.
TEST_F(FileContentTest, APipeIsSentAsItComesAndAStalledOneLetsGo) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Shared so that the task below holds its own reference while it waits for an item.
  auto stream = std::make_shared<ContentStream>(
      into_stream(FileContent::from_path(fifo.string())));
  // The writer's end stays open, and silent, until the test ends.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "hello", 5), 5);
  // Runs on another thread so that the wait can have a limit.
  auto first = std::async(std::launch::async, [stream] { return block_on(first_item(*stream)); });
  const bool came = first.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(came) << "the bytes the pipe gave were held back";
  if (!came) ::close(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));  // lets the read end
  const auto item = first.get();
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((**item).view(), "hello");

  // The pipe is empty but its writer is still open, so a reader gets neither data nor an end here;
  // dropping the stream is what has to finish it.
  stream.reset();
  EXPECT_EQ(wait_for_log("Finished reading file content"),
            "Finished reading file content (5 bytes)");
  // Only the writer's end is left.
  for (int i = 0; i < 200 && open_descriptors_on(fifo) != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(open_descriptors_on(fifo), 1);
  ::close(writer);
}

TEST_F(FileContentTest, StreamYieldsTheSuppliedChunksInOrder) {
  struct Case {
    std::vector<std::string> chunks;
  };
  // One chunk, none at all, and three with an empty one in the middle. Chunks from a channel pass
  // through as supplied, so the empty one is expected as an item of its own.
  const std::vector<Case> cases = {{{"only chunk"}}, {{}}, {{"a", "", "bc"}}};
  for (const auto& c : cases) {
    // Four places hold the longest case, so no send finds the channel full although nothing reads
    // yet.
    auto [sender, receiver] = trevalin::util::bounded_channel<Bytes>(4);
    for (const auto& chunk : c.chunks) {
      ASSERT_EQ(sender.try_send(Bytes::copy_of(chunk)), trevalin::util::TrySendResult::Sent);
    }
    // Gives up the sending side, which ends the stream; otherwise the drain would wait for more
    // chunks.
    sender.reset();
    auto drained =
        block_on(drain(into_stream(FileContent::from_stream(std::move(receiver)))));
    EXPECT_TRUE(drained.errors.empty());
    std::vector<std::string> got;
    for (const auto& chunk : drained.chunks) got.emplace_back(chunk.view());
    EXPECT_EQ(got, c.chunks);
  }
  EXPECT_TRUE(logged("Reading file content via byte stream from application"));
}

TEST_F(FileContentTest, StreamChunkIsHandedOnWithoutACopy) {
  auto [sender, receiver] = trevalin::util::bounded_channel<Bytes>(1);
  Bytes chunk(std::string(4096, 'q'));
  // Taken once the bytes are in place. The test keeps its own chunk to the end, so this storage
  // cannot be freed and reused, and an equal address below means the same bytes and not a copy.
  const std::uint8_t* storage = chunk.data();
  ASSERT_EQ(sender.try_send(chunk), trevalin::util::TrySendResult::Sent);
  sender.reset();
  auto drained =
      block_on(drain(into_stream(FileContent::from_stream(std::move(receiver)))));
  ASSERT_EQ(drained.chunks.size(), 1u);
  EXPECT_EQ(drained.chunks[0].data(), storage);
}

}  // namespace

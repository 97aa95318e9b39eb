#include <trevalin/crypto/hash.hpp>
#include <trevalin/model/file_content.hpp>
#include <trevalin/util/runtime.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace hash = trevalin::crypto::hash;
using trevalin::model::transfer::FileContent;
using trevalin::util::block_on;
using trevalin::util::Bytes;
using trevalin::util::CancellationToken;

constexpr std::uint64_t kBuffer = 512 * 1024;

class HashFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zelvo-hash-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write_file(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
};

struct Run {
  trevalin::util::Expected<std::string, hash::HashError> result;
  std::vector<std::uint64_t> progress;
};

Run hash_content(FileContent content, CancellationToken cancel = {}) {
  auto progress = std::make_shared<std::vector<std::uint64_t>>();
  auto result = block_on(hash::sha256_file_content(
      std::move(content), cancel, [progress](std::uint64_t n) { progress->push_back(n); }));
  return Run{std::move(result), *progress};
}

std::string random_text(std::size_t size) {
  std::mt19937 generator(42);
  std::string text(size, '\0');
  for (auto& c : text) c = static_cast<char>(generator());
  return text;
}

TEST_F(HashFile, EmptyFileIsTheDigestOfNothingWithoutProgress) {
  auto run = hash_content(FileContent::from_path(write_file("empty", "")));
  ASSERT_TRUE(run.result) << run.result.error().to_string();
  EXPECT_EQ(*run.result, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(run.progress.empty());
}

TEST_F(HashFile, ProgressIsTheRunningTotalOfEveryRead) {
  const std::string content = random_text(2 * kBuffer + 1);
  auto run = hash_content(FileContent::from_path(write_file("big", content)));
  ASSERT_TRUE(run.result) << run.result.error().to_string();
  EXPECT_EQ(*run.result, hash::to_hex(hash::sha256(content)));
  // Regular files fill the buffer on every read but the last.
  EXPECT_EQ(run.progress, (std::vector<std::uint64_t>{kBuffer, 2 * kBuffer, 2 * kBuffer + 1}));
}

// The next read runs while the last piece is hashed, alternating between two
// buffers: the digest and the totals must still follow the file's order, for
// even and odd counts of pieces and a short last piece, and for files smaller
// than one piece, whose buffers are only as large as the file.
TEST_F(HashFile, ReadAheadKeepsThePiecesInOrder) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, kBuffer - 1, kBuffer,
                                 kBuffer + 1, 3 * kBuffer, 4 * kBuffer, 7 * kBuffer + 12345}) {
    SCOPED_TRACE(size);
    const std::string content = random_text(size);
    auto run = hash_content(FileContent::from_path(write_file("pieces", content)));
    ASSERT_TRUE(run.result) << run.result.error().to_string();
    EXPECT_EQ(*run.result, hash::to_hex(hash::sha256(content)));
    std::vector<std::uint64_t> totals;
    for (std::uint64_t total = kBuffer; total < size; total += kBuffer) totals.push_back(total);
    totals.push_back(size);
    EXPECT_EQ(run.progress, totals);
  }
}

// A cancel while the next piece is already being read ends the hash at the
// next wake, with no further report.
TEST_F(HashFile, CancelBetweenPiecesEndsWithoutFurtherProgress) {
  const std::string path = write_file("cancelled", random_text(6 * kBuffer));
  CancellationToken cancel;
  std::vector<std::uint64_t> progress;
  auto result = block_on(hash::sha256_file_content(FileContent::from_path(path), cancel,
                                                   [&](std::uint64_t total) {
                                                     progress.push_back(total);
                                                     if (total == 2 * kBuffer) cancel.cancel();
                                                   }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, hash::HashError::Kind::Cancelled);
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{kBuffer, 2 * kBuffer}));
}

TEST_F(HashFile, CancelledBeforeTheCallReadsNothing) {
  CancellationToken cancel;
  cancel.cancel();
  auto run = hash_content(FileContent::from_path(write_file("small", "hello")), cancel);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().kind, hash::HashError::Kind::Cancelled);
  EXPECT_EQ(run.result.error().to_string(), "Hashing has been cancelled");
  EXPECT_TRUE(run.progress.empty());
}

TEST_F(HashFile, OpeningFailureWinsOverACancelledToken) {
  CancellationToken cancel;
  cancel.cancel();
  auto run = hash_content(FileContent::from_path((dir_ / "missing").string()), cancel);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().kind, hash::HashError::Kind::Io);
}

TEST_F(HashFile, UnreadablePathsFailWithTheReadText) {
  struct Case {
    std::string path;
    std::errc code;
  };
  const std::vector<Case> cases = {
      {(dir_ / "missing").string(), std::errc::no_such_file_or_directory},
      {dir_.string(), std::errc::is_a_directory},  // opens, fails on its first read
  };
  for (const auto& c : cases) {
    auto run = hash_content(FileContent::from_path(c.path));
    ASSERT_FALSE(run.result) << c.path;
    const auto& error = run.result.error();
    EXPECT_EQ(error.kind, hash::HashError::Kind::Io);
    EXPECT_EQ(error.io.code, c.code) << error.io.message;
    EXPECT_EQ(error.to_string(),
              "Failed to read the file: " + std::make_error_code(c.code).message());
    EXPECT_TRUE(run.progress.empty());
  }
}

// A read that never completes on its own (a pipe with a silent writer) must not
// hold up a cancelled hash.
TEST_F(HashFile, CancelDoesNotWaitForTheReadInFlight) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing, so the hash's own open does not block.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "abc", 3), 3);

  CancellationToken cancel;
  std::promise<void> first_chunk;
  auto result = std::async(std::launch::async, [&] {
    bool told = false;
    return block_on(hash::sha256_file_content(FileContent::from_path(fifo.string()), cancel,
                                              [&](std::uint64_t n) {
                                                EXPECT_EQ(n, 3u);
                                                if (!told) first_chunk.set_value();
                                                told = true;
                                              }));
  });
  first_chunk.get_future().wait();
  // The next read now waits for bytes that never come.
  cancel.cancel();
  auto hashed = result.get();
  ASSERT_FALSE(hashed);
  EXPECT_EQ(hashed.error().kind, hash::HashError::Kind::Cancelled);
  ::close(writer);  // lets the abandoned read finish with end-of-file
}

TEST(HashStream, HashesChunksInOrderAndReportsEachOne) {
  auto [sender, receiver] = trevalin::util::bounded_channel<Bytes>(8);
  ASSERT_EQ(sender.try_send(Bytes::copy_of("ab")), trevalin::util::TrySendResult::Sent);
  ASSERT_EQ(sender.try_send(Bytes()), trevalin::util::TrySendResult::Sent);
  ASSERT_EQ(sender.try_send(Bytes::copy_of("c")), trevalin::util::TrySendResult::Sent);
  sender.reset();
  auto run = hash_content(FileContent::from_stream(std::move(receiver)));
  ASSERT_TRUE(run.result);
  EXPECT_EQ(*run.result, hash::to_hex(hash::sha256(std::string_view("abc"))));
  EXPECT_EQ(run.progress, (std::vector<std::uint64_t>{2, 2, 3}));
}

TEST(HashStream, CancelEndsAWaitForTheNextChunk) {
  auto [sender, receiver] = trevalin::util::bounded_channel<Bytes>(1);
  ASSERT_EQ(sender.try_send(Bytes::copy_of("ab")), trevalin::util::TrySendResult::Sent);
  CancellationToken cancel;
  // The supplier stays open and silent; the first chunk's report cancels.
  auto result = block_on(hash::sha256_file_content(
      FileContent::from_stream(std::move(receiver)), cancel,
      [cancel](std::uint64_t) { std::thread([cancel] { cancel.cancel(); }).detach(); }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, hash::HashError::Kind::Cancelled);
}

}  // namespace

// The receive road's building blocks on their own: the PIN check, the
// received-file writer and the session ids.

#include "server_test_support.hpp"

#include <trevalin/util/chunk_pool.hpp>
#include <trevalin/http/server/common/pin.hpp>
#include <trevalin/http/server/common/query.hpp>
#include <trevalin/http/server/v2/v2_session.hpp>
#include <trevalin/storage/save/digest.hpp>
#include <trevalin/storage/save/file_writer.hpp>
#include <trevalin/storage/save/partial_files.hpp>
#include <trevalin/util/bytes.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

namespace {

using namespace server_test;
namespace pin = trevalin::http::server::common::pin;
namespace save = trevalin::storage::save;
namespace query = trevalin::http::server::common::query;
using trevalin::http::server::AppError;
using trevalin::http::server::Guarded;
using trevalin::util::Bytes;

std::string read_file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file_text(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

trevalin::model::transfer::Timestamp transfer_time(const char* text) {
  return *trevalin::model::transfer::parse_timestamp(text);
}

boost::asio::ip::address ip(const char* text) {
  return boost::asio::ip::make_address(text);
}

// The answer of a check as "pass" or "status message".
std::string check(const std::optional<std::string>& configured, Guarded<pin::PinFailures>& failures,
                  std::optional<std::string_view> query_text, const char* from = "10.0.0.1",
                  pin::Clock::time_point now = pin::Clock::now()) {
  const auto refused =
      pin::check_pin(configured, failures, query::parse_query(query_text), ip(from), now);
  if (!refused) return "pass";
  return std::to_string(refused->status_code()) + " " + refused->body_message();
}

TEST(PinCheck, FollowsTheAttemptTable) {
  struct Step {
    std::optional<std::string_view> query;
    const char* from;
    std::string expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"missing pin never shuts out",
       {{std::nullopt, "10.0.0.1", "401 PIN required"},
        {"other=1", "10.0.0.1", "401 PIN required"},
        {std::nullopt, "10.0.0.1", "401 PIN required"},
        {std::nullopt, "10.0.0.1", "401 PIN required"},
        {"pin=a+b", "10.0.0.1", "pass"}}},
      {"three wrong, then even the right one is refused",
       {{"pin=x", "10.0.0.1", "401 Invalid PIN"},
        {"pin=y", "10.0.0.1", "401 Invalid PIN"},
        {"pin=z", "10.0.0.1", "401 Invalid PIN"},
        {"pin=a+b", "10.0.0.1", "429 Too many requests"},
        {std::nullopt, "10.0.0.1", "429 Too many requests"},
        {"pin=a+b", "10.0.0.2", "pass"}}},
      {"two wrong, then right: the count starts again",
       {{"pin=x", "10.0.0.1", "401 Invalid PIN"},
        {"pin=x", "10.0.0.1", "401 Invalid PIN"},
        {"pin=a%20b", "10.0.0.1", "pass"},
        {"pin=x", "10.0.0.1", "401 Invalid PIN"},
        {"pin=x", "10.0.0.1", "401 Invalid PIN"},
        {"pin=x", "10.0.0.1", "401 Invalid PIN"},
        {"pin=a+b", "10.0.0.1", "429 Too many requests"}}},
      {"case and blanks count",
       {{"pin=A+B", "10.0.0.1", "401 Invalid PIN"},
        {"pin=a%2Bb", "10.0.0.1", "401 Invalid PIN"},
        {"pin=a+b+", "10.0.0.1", "401 Invalid PIN"},
        {"pin=a+b", "10.0.0.1", "429 Too many requests"}}},
      {"each address counts for itself",
       {{"pin=x", "10.0.0.1", "401 Invalid PIN"},
        {"pin=x", "10.0.0.1", "401 Invalid PIN"},
        {"pin=x", "10.0.0.1", "401 Invalid PIN"},
        {"pin=x", "::ffff:10.0.0.1", "401 Invalid PIN"},
        {"pin=a+b", "::ffff:10.0.0.1", "pass"},
        {"pin=a+b", "10.0.0.1", "429 Too many requests"}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Guarded<pin::PinFailures> failures{200};
    for (const auto& step : test.steps) {
      EXPECT_EQ(check(std::string("a b"), failures, step.query, step.from), step.expected)
          << (step.query ? *step.query : "(no query)");
    }
  }
}

TEST(PinCheck, WithoutAPinEverythingPassesAndNothingIsCounted) {
  Guarded<pin::PinFailures> failures{200};
  for (const auto* text : {"pin=x", "", "pin="}) {
    EXPECT_EQ(check(std::nullopt, failures, std::string_view(text)), "pass");
  }
  EXPECT_EQ(check(std::nullopt, failures, std::nullopt), "pass");
  EXPECT_EQ(failures.lock()->by_address().size(), 0u);
  EXPECT_EQ(failures.lock()->total(), 0u);
}

TEST(PinCheck, AnEmptyPinStillNeedsTheParameter) {
  Guarded<pin::PinFailures> failures{200};
  EXPECT_EQ(check(std::string(), failures, std::nullopt), "401 PIN required");
  EXPECT_EQ(check(std::string(), failures, "pin="), "pass");
  EXPECT_EQ(check(std::string(), failures, "pin"), "pass");
}

TEST(PinCheck, AnEvictedAddressStartsAgain) {
  Guarded<pin::PinFailures> failures{200};
  // Each attempt after the guard's back-off has passed, so that only the
  // address list decides.
  auto now = pin::Clock::now();
  const auto later = [&] { return now += pin::kLongestBackOff; };
  for (int i = 0; i < 3; ++i) check(std::string("1234"), failures, "pin=0", "10.0.0.1", later());
  EXPECT_EQ(check(std::string("1234"), failures, "pin=1234", "10.0.0.1", later()),
            "429 Too many requests");
  for (int i = 0; i < 200; ++i) {
    const std::string other = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    check(std::string("1234"), failures, "pin=0", other.c_str(), later());
  }
  EXPECT_EQ(check(std::string("1234"), failures, "pin=1234", "10.0.0.1", later()), "pass");
}

TEST(PinCheck, OneIPv6Slash64CountsAsOneHost) {
  Guarded<pin::PinFailures> failures{200};
  const std::string configured = "1234";
  // Ten addresses of one /64 with one wrong guess each; the /64 is then shut
  // out, whichever of its addresses asks, while another /64 is not.
  for (int i = 1; i <= 10; ++i) {
    const std::string address = "2001:db8:0:7::" + std::to_string(i);
    EXPECT_EQ(check(configured, failures, "pin=0", address.c_str()), "401 Invalid PIN") << address;
  }
  EXPECT_EQ(check(configured, failures, "pin=1234", "2001:db8:0:7:ffff::1"),
            "429 Too many requests");
  EXPECT_EQ(check(configured, failures, "pin=1234", "2001:db8:0:8::1"), "pass");
  // IPv4 addresses each count for themselves.
  for (int i = 1; i <= 10; ++i) {
    const std::string address = "10.9.0." + std::to_string(i);
    EXPECT_EQ(check(configured, failures, "pin=0", address.c_str()), "401 Invalid PIN") << address;
  }
  EXPECT_EQ(check(configured, failures, "pin=1234", "10.9.0.11"), "pass");
}

TEST(PinCheck, TheGuardsBudgetBacksOffWhateverTheAddress) {
  Guarded<pin::PinFailures> failures{200};
  const std::string configured = "1234";
  const auto start = pin::Clock::now();
  int next_address = 0;
  // Every attempt from an address never seen before.
  const auto attempt = [&](std::optional<std::string_view> query, pin::Clock::time_point at) {
    const std::string address = "10.20." + std::to_string(next_address / 250) + "." +
                                std::to_string(next_address % 250);
    ++next_address;
    return check(configured, failures, query, address.c_str(), at);
  };
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Step {
    std::optional<std::string_view> query;
    pin::Clock::duration at;
    std::string expected;
  };
  std::vector<Step> steps;
  for (std::uint32_t i = 0; i < pin::kFreeFailures; ++i) {
    steps.push_back({"pin=0", {}, "401 Invalid PIN"});  // free
  }
  const std::vector<Step> backing_off{
      {"pin=0", {}, "401 Invalid PIN"},                   // the first beyond: 1 s
      {"pin=1234", milliseconds(999), "429 Too many requests"},
      {std::nullopt, milliseconds(999), "429 Too many requests"},
      {"pin=0", seconds(1), "401 Invalid PIN"},           // 2 s
      {"pin=1234", seconds(2) + milliseconds(999), "429 Too many requests"},
      {"pin=0", seconds(3), "401 Invalid PIN"},           // 4 s
      {"pin=1234", seconds(6) + milliseconds(999), "429 Too many requests"},
      {"pin=1234", seconds(7), "pass"},                   // the budget is whole again
  };
  steps.insert(steps.end(), backing_off.begin(), backing_off.end());
  for (std::uint32_t i = 0; i < pin::kFreeFailures; ++i) {
    steps.push_back({"pin=0", seconds(7), "401 Invalid PIN"});
  }
  steps.push_back({"pin=1234", seconds(7), "pass"});
  for (const auto& step : steps) {
    EXPECT_EQ(attempt(step.query, start + step.at), step.expected)
        << step.query.value_or("(no pin)") << " at "
        << std::chrono::duration_cast<milliseconds>(step.at).count() << " ms";
  }
}

TEST(PinCheck, TheBackOffStopsGrowingAndIsForgottenAfterAQuietDay) {
  Guarded<pin::PinFailures> failures{200};
  const std::string configured = "1234";
  auto now = pin::Clock::now();
  int next_address = 0;
  const auto wrong = [&] {
    const std::string address = "10.30." + std::to_string(next_address / 250) + "." +
                                std::to_string(next_address % 250);
    ++next_address;
    return check(configured, failures, "pin=0", address.c_str(), now);
  };
  // Far beyond the free failures, each one as soon as the last wait is over;
  // the wait doubles up to its longest and stays there.
  pin::Clock::duration last_wait{};
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(wrong(), "401 Invalid PIN") << i;
    const auto blocked_until = failures.lock()->blocked_until();
    if (blocked_until > now) last_wait = blocked_until - now;
    now = std::max(now, blocked_until);
  }
  EXPECT_EQ(last_wait, pin::kLongestBackOff);
  const auto blocked = now;
  EXPECT_EQ(check(configured, failures, "pin=1234", "10.31.0.1", blocked - std::chrono::seconds(1)),
            "429 Too many requests");

  // A day without a wrong PIN: the next one is free again.
  now = blocked - pin::kLongestBackOff + pin::kForgetFailuresAfter;
  EXPECT_EQ(wrong(), "401 Invalid PIN");
  EXPECT_EQ(check(configured, failures, "pin=1234", "10.31.0.2", now), "pass");
}

// ---------------------------------------------------------------- writer

struct WriterRun {
  save::CommitResult result;  // the path the file was stored at
  std::vector<std::uint64_t> progress;
};

// Feeds `chunks` to a writer and collects its result and progress counts;
// `before_commit` runs once the file is staged, before it takes its name.
WriterRun run_writer(const std::string& path, std::uint64_t expected,
                     const std::vector<std::string>& chunks, save::FileTimes times = {},
                     std::size_t progress_capacity = 64,
                     const std::function<void()>& before_commit = {}) {
  auto [progress_sender, progress_receiver] =
      trevalin::util::bounded_channel<std::uint64_t>(progress_capacity);
  auto writer = save::spawn_file_writer(path, expected, std::move(progress_sender), times);
  for (const auto& chunk : chunks) {
    if (!util::block_on(writer.chunks.send(Bytes::copy_of(std::string_view(chunk))))) break;
  }
  writer.chunks.reset();
  auto written = util::block_on(writer.result.recv());
  WriterRun run{util::unexpected(std::string("no result")), {}};
  if (written && *written) {
    // The file takes its name when the caller commits it.
    if (before_commit) before_commit();
    run.result = util::block_on((*written)->commit());
  } else if (written) {
    run.result = util::unexpected(std::move(*written).error());
  }
  while (auto count = util::block_on(progress_receiver.recv())) run.progress.push_back(*count);
  return run;
}

TEST(FileWriter, StoresExactlyTheAnnouncedBytes) {
  TempDir dir;
  const auto path = (dir.path() / "a.bin").string();
  const auto run = run_writer(path, 12, {"hello ", "", "world!"});
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(*run.result, path);
  EXPECT_EQ(read_file_text(path), "hello world!");
  EXPECT_EQ(run.progress, (std::vector<std::uint64_t>{6, 6, 12}));

  // An existing file is truncated; size 0 without chunks gives an empty file.
  const auto empty = run_writer(path, 0, {});
  ASSERT_TRUE(empty.result) << empty.result.error();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(FileWriter, RefusesWrongSizesAndLeavesNoFileBehind) {
  TempDir dir;
  struct Case {
    std::uint64_t expected;
    std::vector<std::string> chunks;
    std::string error;
  };
  const std::vector<Case> cases{
      {10, {"abcdef", "ghijkl"}, "Expected 10 bytes, received at least 12"},
      {10, {"abcd"}, "Expected 10 bytes, received 4"},
      {0, {"x"}, "Expected 0 bytes, received at least 1"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.error);
    const auto path = (dir.path() / "sized.bin").string();
    const auto run = run_writer(path, test.expected, test.chunks);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), test.error);
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(FileWriter, ReportsAMissingFolderAndTouchesNoExistingPath) {
  TempDir dir;
  const auto missing = (dir.path() / "no-such-folder" / "a.bin").string();
  const auto run = run_writer(missing, 3, {"abc"});
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "Failed to create " + missing + ": No such file or directory");
  EXPECT_TRUE(run.progress.empty());

  // A path that cannot be opened for writing stays as it was.
  const auto folder = dir.path() / "a-folder";
  fs::create_directory(folder);
  const auto on_folder = run_writer(folder.string(), 3, {"abc"});
  ASSERT_FALSE(on_folder.result);
  EXPECT_TRUE(on_folder.result.error().starts_with("Failed to create " + folder.string() + ": "));
  EXPECT_TRUE(fs::is_directory(folder));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Removes the chain of folders each named `name` below `fd`, deepest first:
// a path that long is past what removal by path manages.
void remove_chain(int fd, const std::string& name) {
  const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (next >= 0) {
    remove_chain(next, name);
    ::close(next);
  }
  ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
}

// A received file is never named like a partial file (the next start would
// take it for one left behind and remove it), and never stored where its
// path passes PATH_MAX (no program could open it by its path), even though
// folder by folder it could be made.
TEST(FileWriter, RefusesPartialNamesAndPathsBeyondPathMax) {
  TempDir dir;
  const auto root = dir.path() / "Zelvo";
  fs::create_directories(root);
  std::string deep = root.string() + "/.";
  {
    // Made one level at a time: the whole path is too long for mkdir.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string part(200, 'd');
    for (int i = 0; i < 21; ++i) {
      ASSERT_EQ(::mkdirat(fd, part.c_str(), 0700), 0);
      const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      ASSERT_GE(next, 0);
      fd = next;
      deep += "/" + part;
    }
    ::close(fd);
  }
  struct Case {
    std::string path;
    std::string error;  // after "Failed to create {path}: "
  };
  const Case cases[] = {
      {(root / ".zelvo-receiving-0123456789abcdef.part").string(), "Invalid argument"},
      {root.string() + "/./.zelvo-receiving-fedcba9876543210.part", "Invalid argument"},
      {deep + "/x.txt", "File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    const auto run = run_writer(c.path, 3, {"abc"});
    ASSERT_FALSE(run.result);
    std::string shown = c.path;
    if (const auto step = shown.find("/./"); step != std::string::npos) shown.erase(step, 2);
    EXPECT_EQ(run.result.error(), "Failed to create " + shown + ": " + c.error);
  }
  EXPECT_EQ(names_in(root), std::vector<std::string>{std::string(200, 'd')});
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  remove_chain(fd, std::string(200, 'd'));
  ::close(fd);
}

// A failed upload must not cost the file that already had its name, and the
// named file never exists half-written.
TEST(FileWriter, AFailureLeavesTheExistingFileAndNothingElse) {
  TempDir dir;
  const auto path = (dir.path() / "kept.txt").string();
  write_file_text(path, "precious");
  for (const auto& chunks : std::vector<std::vector<std::string>>{{"half"}, {"far too long"}}) {
    const auto run = run_writer(path, 10, chunks);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(read_file_text(path), "precious");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.txt"});
  }

  // While the bytes arrive they go to a file of their own beside it.
  auto writer = save::spawn_file_writer(path, 8, std::nullopt, {});
  ASSERT_TRUE(util::block_on(writer.chunks.send(Bytes::copy_of(std::string_view("new ")))));
  std::vector<std::string> during;
  for (int i = 0; i < 500 && during.size() < 2; ++i) {
    during = names_in(dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(read_file_text(path), "precious");
  ASSERT_TRUE(util::block_on(writer.chunks.send(Bytes::copy_of(std::string_view("text")))));
  writer.chunks.reset();
  auto written = util::block_on(writer.result.recv());
  ASSERT_TRUE(written && *written);
  EXPECT_EQ(read_file_text(path), "precious");
  // Dropped without a commit (a digest that did not match): removed.
  { auto staged = std::move(**written); }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.txt"});

  // Committed: it takes the name.
  const auto stored = run_writer(path, 8, {"new ", "text"});
  ASSERT_TRUE(stored.result) << stored.result.error();
  EXPECT_EQ(read_file_text(path), "new text");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.txt"});
}

// Below a save folder, whatever took the target's name while the file came
// (another program, or a name equal to it but for letter case on a file
// system that ignores case) is never replaced: the file is stored beside it,
// numbered like the names the application chooses, and the commit tells
// where. (A path the owner names outright is its own, and is replaced.)
TEST(FileWriter, ANameTakenDuringTheUploadIsNumberedNeverReplaced) {
  const std::string accented = "\u00e9";  // two bytes in UTF-8
  std::string accented_long;
  for (int i = 0; i < 125; ++i) accented_long += accented;
  std::string accented_cut;
  for (int i = 0; i < 123; ++i) accented_cut += accented;
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string stored;
  };
  const Case cases[] = {
      {"a.bin", {"a.bin"}, "a (1).bin"},
      {"a.bin", {"a.bin", "a (1).bin"}, "a (2).bin"},
      {"README", {"README"}, "README (1)"},
      {"a.tar.gz", {"a.tar.gz"}, "a.tar (1).gz"},
      {".profile", {".profile"}, ".profile (1)"},
      {"ends.", {"ends."}, "ends. (1)"},
      {std::string(251, 'x') + ".txt",
       {std::string(251, 'x') + ".txt"},
       std::string(247, 'x') + " (1).txt"},
      {accented_long + ".txt", {accented_long + ".txt"}, accented_cut + " (1).txt"},
      {"dir.d", {"dir.d/"}, "dir (1).d"},
      {"free.txt", {}, "free.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path().string() + "/./" + c.name;
    const auto run = run_writer(path, 3, {"new"}, {}, 64, [&] {
      for (const auto& taken : c.taken) {
        if (taken.ends_with('/')) {
          fs::create_directory(dir.path() / taken);
        } else {
          write_file_text((dir.path() / taken).string(), "theirs");
        }
      }
    });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, (dir.path() / c.stored).string());
    EXPECT_EQ(read_file_text(*run.result), "new");
    for (const auto& taken : c.taken) {
      if (!taken.ends_with('/')) EXPECT_EQ(read_file_text((dir.path() / taken).string()), "theirs");
    }
    EXPECT_EQ(names_in(dir.path()).size(), c.taken.size() + 1);
  }
}

// A link under the target's name is replaced, never written through; below a
// save folder it is not replaced either.
TEST(FileWriter, ReplacesALinkInsteadOfFollowingIt) {
  TempDir dir;
  const auto elsewhere = dir.path() / "elsewhere.txt";
  write_file_text(elsewhere.string(), "not yours");
  const auto path = dir.path() / "link.txt";
  fs::create_symlink(elsewhere, path);

  const auto failed = run_writer(path.string(), 5, {"ab"});
  ASSERT_FALSE(failed.result);
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read_file_text(elsewhere.string()), "not yours");

  const auto beside = run_writer(dir.path().string() + "/./link.txt", 5, {"hello"});
  ASSERT_TRUE(beside.result) << beside.result.error();
  EXPECT_EQ(*beside.result, (dir.path() / "link (1).txt").string());
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read_file_text(*beside.result), "hello");

  const auto run = run_writer(path.string(), 5, {"hello"});
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(read_file_text(path.string()), "hello");
  EXPECT_EQ(read_file_text(elsewhere.string()), "not yours");
}

// A "/./" step marks where the owner's save folder ends: the save folder may
// be a link its user made, but no folder below it is followed through a link,
// so a link inside the save folder cannot carry a received file elsewhere.
TEST(FileWriter, NoFolderBelowTheSaveFolderIsALink) {
  TempDir dir;
  const auto root = dir.path() / "Zelvo";
  const auto outside = dir.path() / "elsewhere";
  fs::create_directories(root / "sub");
  fs::create_directories(outside / "deeper");
  fs::create_directory_symlink(outside, root / "linkdir");
  fs::create_directory_symlink(outside, root / "sub" / "linkdir");
  fs::create_directory_symlink(root, dir.path() / "user-link");
  write_file_text((root / "plain").string(), "x");
  const std::string marked = root.string() + "/./";

  struct Case {
    std::string below;
    std::string error;  // empty: stored
  };
  const Case cases[] = {
      {"linkdir/x.txt", "Too many levels of symbolic links"},
      {"linkdir/deeper/x.txt", "Too many levels of symbolic links"},
      {"sub/linkdir/x.txt", "Too many levels of symbolic links"},
      {"plain/x.txt", "Not a directory"},
      {"../elsewhere/x.txt", "Invalid argument"},
      {"sub/x.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.below);
    const auto run = run_writer(marked + c.below, 3, {"abc"});
    if (c.error.empty()) {
      ASSERT_TRUE(run.result) << run.result.error();
      EXPECT_EQ(read_file_text((root / c.below).string()), "abc");
    } else {
      ASSERT_FALSE(run.result);
      EXPECT_EQ(run.result.error(),
                "Failed to create " + (root / c.below).string() + ": " + c.error);
    }
  }
  EXPECT_TRUE(names_in(outside) == std::vector<std::string>{"deeper"});
  EXPECT_TRUE(fs::is_empty(outside / "deeper"));

  // The save folder itself is taken as its user made it.
  const auto run = run_writer((dir.path() / "user-link").string() + "/./sub/y.txt", 2, {"ok"});
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file_text((root / "sub" / "y.txt").string()), "ok");
}

TEST(FileWriter, SetsTheAnnouncedTimes) {
  TempDir dir;
  const auto path = (dir.path() / "timed.bin").string();
  save::FileTimes times;
  times.modified = transfer_time("2024-01-02T03:04:05Z");
  times.accessed = transfer_time("2023-05-06T07:08:09.5Z");
  const auto run = run_writer(path, 2, {"ok"}, times);
  ASSERT_TRUE(run.result) << run.result.error();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1704164645);
  EXPECT_EQ(info.st_mtim.tv_nsec, 0);
  EXPECT_EQ(info.st_atim.tv_sec, 1683356889);
  EXPECT_EQ(info.st_atim.tv_nsec, 500000000);

  // Without times the file keeps the time of writing.
  const auto before = std::chrono::system_clock::now() - std::chrono::hours(1);
  const auto plain = (dir.path() / "plain.bin").string();
  ASSERT_TRUE(run_writer(plain, 1, {"x"}).result);
  ASSERT_EQ(::stat(plain.c_str(), &info), 0);
  EXPECT_GT(info.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(before));
}

TEST(FileWriter, NeverWaitsForAProgressReader) {
  TempDir dir;
  const auto path = (dir.path() / "many.bin").string();
  std::vector<std::string> chunks(40, std::string(100, 'x'));
  const auto run = run_writer(path, 4000, chunks, {}, 16);
  ASSERT_TRUE(run.result) << run.result.error();
  ASSERT_EQ(run.progress.size(), 16u);
  for (std::size_t i = 0; i < run.progress.size(); ++i) EXPECT_EQ(run.progress[i], 100 * (i + 1));
  EXPECT_EQ(fs::file_size(path), 4000u);
}

TEST(FileWriter, LargeChunksPassTheBufferWhole) {
  TempDir dir;
  const auto path = (dir.path() / "large.bin").string();
  std::string big(save::kWriteBufferSize + 12345, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  const auto run = run_writer(path, big.size() + 10, {"0123456789", big});
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(read_file_text(path), "0123456789" + big);
}

// ---------------------------------------------------------------- stale files

// The partial files of writers that are gone (a process that ended
// mid-receive) are removed when a server starts; nothing else is, neither a
// file a live writer still fills nor anything reached through a link.
TEST(StalePartialFiles, OnlyThoseOfWritersThatAreGoneAreRemoved) {
  TempDir dir;
  const auto root = dir.path() / "Zelvo";
  const auto outside = dir.path() / "elsewhere";
  fs::create_directories(root / "album" / "2024");
  fs::create_directories(outside);
  const auto stale = root / ".zelvo-receiving-0123456789abcdef.part";
  const auto stale_deep = root / "album" / "2024" / ".zelvo-receiving-fedcba9876543210.part";
  const auto held = root / ".zelvo-receiving-1111111111111111.part";
  const auto beyond_link = outside / ".zelvo-receiving-2222222222222222.part";
  const std::vector<fs::path> kept{held, root / "photo.part", root / ".zelvo-receiving-x.part",
                                   root / ".zelvo-receiving-0123456789ABCDEF.part", beyond_link};
  for (const auto& path : {stale, stale_deep}) write_file_text(path.string(), "partial");
  for (const auto& path : kept) write_file_text(path.string(), "mine");
  fs::create_directory_symlink(outside, root / "linkdir");
  fs::create_symlink(beyond_link, root / ".zelvo-receiving-3333333333333333.part");
  // A writer of another process that still runs holds its file's lock.
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  EXPECT_EQ(save::remove_stale_partial_files(root.string()), 2u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_deep));
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_symlink(root / ".zelvo-receiving-3333333333333333.part"));
  ::close(holder);
  EXPECT_EQ(save::remove_stale_partial_files((dir.path() / "missing").string()), 0u);
}

// Another file system mounted below the save folder is not the save
// folder's: the sweep does not enter it. The mount lives in a mount namespace
// of a child's own, reached through the child's root.
TEST(StalePartialFiles, NoneAreLookedForOnAnotherFileSystem) {
  TempDir dir;
  const auto root = dir.path() / "Zelvo";
  const auto mounted = root / "mounted";
  fs::create_directories(mounted);
  fs::create_directories(root / "plain");
  const std::string stale_name = "/.zelvo-receiving-0123456789abcdef.part";
  const std::string mount_point = mounted.string();
  const std::string beyond = mount_point + stale_name;
  write_file_text((root / "plain").string() + stale_name, "partial");

  int ready[2];
  int finished[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(finished, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here: the parent has threads.
    ::close(finished[1]);
    ::close(ready[0]);
    char status = 0;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", mount_point.c_str(), "tmpfs", 0, nullptr) != 0) {
      status = 1;
    } else {
      const int fd = ::open(beyond.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) status = 2;
      if (fd >= 0) ::close(fd);
    }
    if (::write(ready[1], &status, 1) != 1) ::_exit(3);
    char done = 0;
    (void)::read(finished[0], &done, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(finished[0]);
  char status = 9;
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ::close(ready[0]);
  const auto end_child = [&] {
    ::close(finished[1]);
    int ignored = 0;
    ::waitpid(child, &ignored, 0);
  };
  if (status == 1) {
    end_child();
    GTEST_SKIP() << "no mount namespace with a file system of its own here";
  }
  ASSERT_EQ(status, 0);
  const std::string seen = "/proc/" + std::to_string(child) + "/root";
  ASSERT_TRUE(fs::exists(seen + beyond));

  EXPECT_EQ(save::remove_stale_partial_files(seen + root.string()), 1u);
  EXPECT_TRUE(fs::exists(seen + beyond));
  EXPECT_FALSE(fs::exists((root / "plain").string() + stale_name));
  end_child();
}

// A writer of this very process keeps its file while another server starts.
TEST(StalePartialFiles, AFileBeingWrittenStays) {
  TempDir dir;
  const auto path = (dir.path() / "big.bin").string();
  auto writer = save::spawn_file_writer(path, 8, std::nullopt, {});
  ASSERT_TRUE(util::block_on(writer.chunks.send(Bytes::copy_of(std::string_view("half")))));
  for (int i = 0; i < 500 && names_in(dir.path()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(names_in(dir.path()).size(), 1u);
  EXPECT_EQ(save::remove_stale_partial_files(dir.path().string()), 0u);
  ASSERT_TRUE(util::block_on(writer.chunks.send(Bytes::copy_of(std::string_view("full")))));
  writer.chunks.reset();
  auto written = util::block_on(writer.result.recv());
  ASSERT_TRUE(written && *written);
  // Staged and waiting for its commit, the file is still held.
  EXPECT_EQ(save::remove_stale_partial_files(dir.path().string()), 0u);
  ASSERT_TRUE(util::block_on((*written)->commit()));
  EXPECT_EQ(read_file_text(path), "halffull");
}

// Body buffers go back to the pool with their last user, wherever that is,
// and are handed out again; beyond the retained number they are freed.
TEST(ChunkPool, BuffersComeBackWithTheirLastUserAndAreReused) {
  namespace pool = trevalin::util::chunk_pool;
  const std::size_t idle_before = pool::idle_count();
  const std::uint8_t* first = nullptr;
  {
    auto buffer = pool::take();
    first = buffer.get();
    buffer[0] = 1;
    buffer[pool::kChunkSize - 1] = 2;
    const Bytes shared(std::move(buffer), pool::kChunkSize);
    Bytes copy = shared.slice(10, 20);
    std::thread([copy = std::move(copy)] {}).join();
    EXPECT_EQ(pool::idle_count(), idle_before == 0 ? 0u : idle_before - 1);
  }
  EXPECT_EQ(pool::idle_count(), std::max<std::size_t>(idle_before, 1));
  EXPECT_EQ(pool::take().get(), first);

  std::vector<std::shared_ptr<std::uint8_t[]>> many;
  for (std::size_t i = 0; i < pool::kRetainedChunks + 5; ++i) many.push_back(pool::take());
  many.clear();
  EXPECT_EQ(pool::idle_count(), pool::kRetainedChunks);
}

TEST(Digests, CompareWithoutRegardToLetterCase) {
  EXPECT_TRUE(save::digests_equal("abc0", "ABC0"));
  EXPECT_TRUE(save::digests_equal("", ""));
  EXPECT_FALSE(save::digests_equal("abc0", "abc"));
  EXPECT_FALSE(save::digests_equal("abc0", "abd0"));
}

TEST(SessionIds, AreFreshVersion4Uuids) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = trevalin::http::server::v2::session::random_uuid();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace

#pragma once

#include <trevalin/http/server/events.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/util/bytes.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/oneshot.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Storing the body of one uploaded file: the writer task that puts the bytes
// on disk, and the streaming of a request body into the owner's target.
namespace trevalin::storage::save {

// Chunks in flight between the request and the writer: a slow disk slows the
// reading of the body instead of filling memory.
inline constexpr std::size_t kChunkChannelCapacity = 8;
// The many small body chunks become few large writes: a write takes the
// chunks waiting for the disk up to at least this many bytes.
inline constexpr std::size_t kWriteBufferSize = 524'288;

// The times to set on a received file; absent ones are left as they are.
struct FileTimes {
  std::optional<model::transfer::Timestamp> modified;
  std::optional<model::transfer::Timestamp> accessed;

  // The times of a file record's metadata, as far as they parse.
  static FileTimes from(const model::transfer::FileDto& file);
};

// The path a committed file was stored at, or the text of the failure.
using CommitResult = util::Expected<std::string, std::string>;

// A received file written in full under a temporary name in its target's
// folder. It takes the target's name only when committed, so the file the
// owner named never exists half-written and a file already there survives a
// failed upload. Dropping it uncommitted removes it. Move-only.
class StagedFile {
 public:
  StagedFile() = default;
  // `dir_fd`: the folder, owned from now on; `temp_name` and `target_name`:
  // names in it; `path`: the target, for messages; `lock_fd`: a descriptor
  // of the file that holds its lock (-1: none), owned from now on and closed
  // once the file is committed or removed; `keep_existing`: the target lies
  // below a save folder, where nothing that has its name is replaced.
  StagedFile(int dir_fd, std::string temp_name, std::string target_name, std::string path,
             int lock_fd = -1, bool keep_existing = false);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Gives the file its target's name. Below a save folder never in place of
  // anything: when something has that name (put there during the upload, or
  // a name equal to it on a file system that ignores letter case), the file
  // takes the first free of "{name} (1).{ext}" ... "{name} (9999).{ext}"
  // beside it. A path the owner named outright is its own: whatever has the
  // name is replaced (a link itself, never its target). Answers the path the
  // file was stored at, in the form messages show.
  // Failure: "Failed to store {path}: {error}", and the file is removed.
  boost::asio::awaitable<CommitResult> commit();
  // The same, here and now: for a thread that may block on the disk.
  CommitResult commit_now();
  // Removes the file.
  boost::asio::awaitable<void> discard();

  // The temporary name in the target's folder.
  const std::string& temp_name() const { return temp_name_; }

 private:
  void remove_now() noexcept;
  void unlock() noexcept;

  int dir_fd_ = -1;
  int lock_fd_ = -1;
  bool keep_existing_ = false;
  std::string temp_name_;
  std::string target_name_;
  std::string path_;
};

// The writer's verdict: the staged file, or the text of the failure.
using WriterResult = util::Expected<StagedFile, std::string>;

// The two ends the upload route keeps of a running writer.
struct FileWriter {
  // Closing it (dropping every copy) is the end of the data.
  util::ChannelSender<util::Bytes> chunks;
  // The staged file, or the text of the failure.
  util::OneshotReceiver<WriterResult> result;
};

// Starts a writer task for the file that is to go to `path` (its folder must
// exist; a path of PATH_MAX bytes or more, or a name that is one of the
// writer's own temporary names, fails the creation) and returns at once. A
// "/./" step in `path` marks the end of the owner's save folder: the folders
// below it are opened without following symbolic links, and a link among
// them fails the creation ("Too many levels of symbolic links"); messages
// show the path without the step. The bytes go to a new temporary file in
// the same folder, created exclusively (never through a link) and locked
// while it is staged; the writer checks the byte count against
// `expected_size`, offers the running count to `progress` without ever
// waiting for it, and sets the file's length and `times` at the end. On
// success the caller commits the staged file (after its own checks); on
// failure the temporary file is already gone and `path` is untouched.
// Failure texts:
//   "Failed to create {path}: {error}"
//   "Expected {size} bytes, received at least {count}"  (too many bytes)
//   "Failed to write file: {error}"
//   "Failed to flush file: {error}"
//   "Expected {size} bytes, received {count}"           (too few at the end)
// `reported` is the count the owner was last told before the writer took
// over (bytes gathered ahead of it): counts up to it are not told again, so
// the owner never sees progress go back.
FileWriter spawn_file_writer(std::string path, std::uint64_t expected_size,
                             std::optional<util::ChannelSender<std::uint64_t>> progress,
                             FileTimes times, std::uint64_t reported = 0);

// The body of the writer task; the result goes to `result` in every case.
boost::asio::awaitable<void> write_file_from_receiver(
    std::string path, std::uint64_t expected_size,
    std::optional<util::ChannelSender<std::uint64_t>> progress, FileTimes times,
    util::ChannelReceiver<util::Bytes> chunks, util::OneshotSender<WriterResult> result,
    std::uint64_t reported = 0);

enum class UploadOutcome : std::uint8_t {
  Ok = 0,  // stored; the digest matched, or none was expected
  Failed = 1,
  ChecksumMismatch = 2,
};

// What the sender announced about the file.
struct UploadDescription {
  std::uint64_t expected_size = 0;
  // Lower- or upper-case hexadecimal SHA-256; absent: no comparison.
  std::optional<std::string> expected_sha256;
  FileTimes times;
  // Fired when the upload is called off: a file not yet renamed onto its
  // target then never is, and the upload fails with kUploadCancelled.
  std::optional<util::CancellationToken> called_off;
};

// The failure of an upload called off before its file was stored.
inline constexpr std::string_view kUploadCancelled = "Upload cancelled";

struct SaveResult {
  UploadOutcome outcome = UploadOutcome::Failed;
  std::string failure;  // empty for Ok
};

// Streams the request's body into the target, hashing the bytes as they pass
// (never a second pass over the file), and settles the outcome. For a path
// target the file takes its name only when the outcome is Ok (size and digest
// checked, times set); otherwise only its temporary file is removed. The
// outcome then goes to the target's `done`. A dropped request settles in a
// task of its own.
boost::asio::awaitable<SaveResult> save_req_to_target(http::server::Request& request,
                                                      http::server::FileUploadTarget target,
                                                      UploadDescription description);

// Removes the partial files that writers of an earlier run left behind in
// `folder` and below it (a process that ended mid-receive): the temporary
// files of this writer whose lock nobody holds. Never follows a link below
// `folder`, never enters a folder on another file system (a mount point
// below it), nor removes anything else. Blocks on the disk; returns how many
// it removed (0 also when `folder` cannot be opened).
std::size_t remove_stale_partial_files(const std::string& folder);

// Two hexadecimal digests are the same regardless of letter case.
bool digests_equal(std::string_view a, std::string_view b);

}  // namespace trevalin::storage::save

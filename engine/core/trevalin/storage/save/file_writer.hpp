#pragma once

#include <trevalin/model/transfer.hpp>
#include <trevalin/storage/save/chunk_drain.hpp>
#include <trevalin/storage/save/staged_file.hpp>
#include <trevalin/util/bytes.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/oneshot.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The writer task: the bytes of one received file on their way to a staged
// file on disk.
namespace trevalin::storage::save {

// Chunks in flight between the request and the writer: a slow disk slows the
// reading of the body instead of filling memory.
inline constexpr std::size_t kChunkChannelCapacity = 8;

// The times to set on a received file; absent ones are left as they are.
struct FileTimes {
  std::optional<model::transfer::Timestamp> modified;
  std::optional<model::transfer::Timestamp> accessed;

  // The times of a file record's metadata, as far as they parse.
  static FileTimes from(const model::transfer::FileDto& file);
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

// 0, or the errno of the first failing write of `chunks`, in order.
int write_all(int fd, const std::vector<util::Bytes>& chunks);

// The final length and, when given, the times of a finished file. Failures
// only warn: the bytes are there.
void set_length_and_times(int fd, std::uint64_t length, const FileTimes& times);

}  // namespace trevalin::storage::save

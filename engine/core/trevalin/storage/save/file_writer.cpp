#include <trevalin/storage/save/file_writer.hpp>

#include <trevalin/storage/save/target.hpp>
#include <trevalin/util/format.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <utility>

namespace trevalin::storage::save {

namespace net = boost::asio;

namespace {

// Bytes waiting for the disk beyond which the reading of a body waits.
constexpr std::size_t kDiskQueueLimit = 4 * 1024 * 1024;

// The file a writer is filling under its temporary name. Normally finished
// or discarded on the blocking pool; the destructor is the last resort when
// the writer itself fails unexpectedly.
class OpenStagedFile {
 public:
  OpenStagedFile(int fd, StagedFile staged)
      : fd_(std::make_shared<Descriptor>(fd)), staged_(std::move(staged)) {}
  OpenStagedFile(const OpenStagedFile&) = delete;
  OpenStagedFile& operator=(const OpenStagedFile&) = delete;

  // The descriptor, shared with whatever writes to it: it closes with the
  // last share, so a write still under way never meets a reused number.
  struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { ::close(fd); }
    int fd;
  };
  const std::shared_ptr<Descriptor>& descriptor() const { return fd_; }

  // Closes without flushing anything more and removes the temporary file.
  net::awaitable<void> discard() {
    co_await util::run_blocking([fd = std::move(fd_)]() mutable { fd.reset(); });
    co_await staged_.discard();
  }

  // Sets the final length and the times, closes the file and hands it on: one
  // trip to the blocking pool.
  net::awaitable<StagedFile> finish(std::uint64_t length, const FileTimes& times) {
    co_await util::run_blocking([fd = std::move(fd_), length, times]() mutable {
      set_length_and_times(fd->fd, length, times);
      fd.reset();
    });
    co_return std::move(staged_);
  }

 private:
  std::shared_ptr<Descriptor> fd_;
  StagedFile staged_;
};

net::awaitable<WriterResult> write_file(const std::string& path, std::uint64_t expected_size,
                                        std::optional<util::ChannelSender<std::uint64_t>>& progress,
                                        const FileTimes& times,
                                        util::ChannelReceiver<util::Bytes>& chunks,
                                        std::uint64_t reported) {
  Created created = co_await util::run_blocking([path] { return create_staged(path); });
  if (created.fd < 0) {
    co_return util::unexpected(util::format("Failed to create {}: {}", created.shown_path,
                                            system_text(created.error)));
  }
  // The staged file keeps a descriptor of its own, and with it the lock, until
  // it is committed or removed.
  const int lock_fd = ::dup(created.fd);
  OpenStagedFile file(
      created.fd,
      StagedFile(created.dir_fd, std::move(created.temp_name), std::move(created.target_name),
                 std::move(created.shown_path), lock_fd, created.in_save_folder));

  std::uint64_t received = 0;
  std::string failure;
  {
    // The drain's work shares the descriptor, so it may outlive this scope.
    ChunkDrain disk(
        [fd = file.descriptor()](std::vector<util::Bytes>& batch) {
          return write_all(fd->fd, batch);
        },
        kDiskQueueLimit);
    bool write_failed = false;
    while (auto chunk = co_await chunks.recv()) {
      received += chunk->size();
      if (received > expected_size) {
        failure = util::format("Expected {} bytes, received at least {}", expected_size, received);
        break;
      }
      if (!chunk->empty() && !co_await disk.push(std::move(*chunk))) {
        write_failed = true;
        break;
      }
      // Never waits: a reader that falls behind sees a thinned sequence.
      if (progress && received > reported) progress->try_send(received);
    }
    // Everything queued reaches the file (or fails) before the outcome.
    if (const int error = co_await disk.finish(); error != 0 && failure.empty()) {
      failure = util::format(write_failed ? "Failed to write file: {}" : "Failed to flush file: {}",
                             system_text(error));
    }
  }
  if (failure.empty() && received != expected_size) {
    failure = util::format("Expected {} bytes, received {}", expected_size, received);
  }
  if (!failure.empty()) {
    co_await file.discard();
    co_return util::unexpected(std::move(failure));
  }
  co_return co_await file.finish(received, times);
}

}  // namespace

int write_all(int fd, const std::vector<util::Bytes>& chunks) {
  std::vector<iovec> parts;
  parts.reserve(chunks.size());
  for (const auto& chunk : chunks) {
    parts.push_back(iovec{const_cast<std::uint8_t*>(chunk.data()), chunk.size()});
  }
  std::size_t first = 0;
  while (first < parts.size()) {
    const ssize_t written =
        ::writev(fd, parts.data() + first, static_cast<int>(parts.size() - first));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    auto left = static_cast<std::size_t>(written);
    while (first < parts.size() && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (left > 0) {
      parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return 0;
}

void set_length_and_times(int fd, std::uint64_t length, const FileTimes& times) {
  // A new file written in one sequence already has its length; asking the
  // file system to cut it anyway costs more than the small file's write.
  struct stat current {};
  const bool has_length =
      ::fstat(fd, &current) == 0 && static_cast<std::uint64_t>(current.st_size) == length;
  if (!has_length && ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    log::warn("Could not truncate file to {} bytes: {}", length, system_text(errno));
  }
  if (times.modified || times.accessed) {
    timespec values[2];
    const auto set = [](timespec& value, const std::optional<model::transfer::Timestamp>& t) {
      if (t) {
        value.tv_sec = static_cast<time_t>(t->seconds);
        value.tv_nsec = static_cast<long>(t->nanoseconds);
      } else {
        value.tv_sec = 0;
        value.tv_nsec = UTIME_OMIT;
      }
    };
    set(values[0], times.accessed);
    set(values[1], times.modified);
    if (::futimens(fd, values) != 0) {
      log::warn("Could not set file timestamps: {}", system_text(errno));
    }
  }
}

FileTimes FileTimes::from(const model::transfer::FileDto& file) {
  FileTimes times;
  if (file.metadata) {
    times.modified = file.metadata->modified_time();
    times.accessed = file.metadata->accessed_time();
  }
  return times;
}

net::awaitable<void> write_file_from_receiver(
    std::string path, std::uint64_t expected_size,
    std::optional<util::ChannelSender<std::uint64_t>> progress, FileTimes times,
    util::ChannelReceiver<util::Bytes> chunks, util::OneshotSender<WriterResult> result,
    std::uint64_t reported) {
  WriterResult outcome = util::unexpected(std::string());
  try {
    outcome = co_await write_file(path, expected_size, progress, times, chunks, reported);
  } catch (const std::exception& e) {
    outcome = util::unexpected(util::format("Failed to write file: {}", e.what()));
  }
  // The owner's progress channel ends with the file; later chunks are refused
  // at once.
  progress.reset();
  chunks.close();
  result.send(std::move(outcome));
}

FileWriter spawn_file_writer(std::string path, std::uint64_t expected_size,
                             std::optional<util::ChannelSender<std::uint64_t>> progress,
                             FileTimes times, std::uint64_t reported) {
  auto [chunk_sender, chunk_receiver] = util::bounded_channel<util::Bytes>(kChunkChannelCapacity);
  auto [result_sender, result_receiver] = util::oneshot<WriterResult>();
  util::spawn_detached(write_file_from_receiver(std::move(path), expected_size, std::move(progress),
                                                times, std::move(chunk_receiver),
                                                std::move(result_sender), reported));
  return FileWriter{std::move(chunk_sender), std::move(result_receiver)};
}

}  // namespace trevalin::storage::save

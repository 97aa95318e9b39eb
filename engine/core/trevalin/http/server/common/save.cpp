#include <trevalin/http/server/common/save.hpp>

#include <trevalin/crypto/hash.hpp>
#include <trevalin/util/format.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace trevalin::http::server::common::save {

namespace net = boost::asio;

namespace {

std::string system_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// Chunks waiting to go to the file together: the writer's buffer, holding
// the received chunks themselves instead of copies of their bytes.
class WriteBuffer {
 public:
  void add(util::Bytes chunk) {
    bytes_ += chunk.size();
    chunks_.push_back(std::move(chunk));
  }
  bool full() const { return bytes_ >= kWriteBufferSize || chunks_.size() >= kMaxChunks; }
  bool empty() const { return chunks_.empty(); }

  // Writes everything on the blocking pool and empties the buffer; 0, or the
  // errno of the failing write.
  net::awaitable<int> write_to(int fd) {
    std::vector<util::Bytes> chunks = std::move(chunks_);
    chunks_.clear();
    bytes_ = 0;
    co_return co_await util::run_blocking([fd, chunks = std::move(chunks)] {
      std::vector<iovec> parts;
      parts.reserve(chunks.size());
      for (const auto& chunk : chunks) {
        parts.push_back(iovec{const_cast<std::uint8_t*>(chunk.data()), chunk.size()});
      }
      return write_all(fd, parts);
    });
  }

 private:
  // Well below the system's limit on the parts of one write.
  static constexpr std::size_t kMaxChunks = 256;

  // 0, or the errno of the first failing write.
  static int write_all(int fd, std::vector<iovec>& parts) {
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

  std::vector<util::Bytes> chunks_;
  std::size_t bytes_ = 0;
};

// The file a writer has created. Normally closed (and, after a failure,
// removed) on the blocking pool; the destructor is the last resort when the
// writer itself fails unexpectedly.
class CreatedFile {
 public:
  CreatedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  ~CreatedFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }

  // Closes without flushing anything more and removes the file: whatever a
  // failed write left must not pass for a received file.
  net::awaitable<void> discard() {
    const int fd = std::exchange(fd_, -1);
    co_await util::run_blocking([fd, path = path_] {
      ::close(fd);
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        log::warn("Could not remove incomplete file: {}", system_text(errno));
      }
    });
  }

  // Sets the final length and the times, then closes the file.
  net::awaitable<void> finish(std::uint64_t length, const FileTimes& times) {
    const int fd = std::exchange(fd_, -1);
    co_await util::run_blocking([fd, length, times] {
      if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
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
      ::close(fd);
    });
  }

 private:
  int fd_;
  std::string path_;
};

net::awaitable<UploadResult> write_file(const std::string& path, std::uint64_t expected_size,
                                        std::optional<util::ChannelSender<std::uint64_t>>& progress,
                                        const FileTimes& times,
                                        util::ChannelReceiver<util::Bytes>& chunks) {
  const int fd = co_await util::run_blocking([path] {
    const int opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return opened < 0 ? -errno : opened;
  });
  if (fd < 0)
    co_return util::unexpected(util::format("Failed to create {}: {}", path, system_text(-fd)));
  CreatedFile file(fd, path);

  WriteBuffer buffer;
  std::uint64_t received = 0;
  std::string failure;

  while (auto chunk = co_await chunks.recv()) {
    received += chunk->size();
    if (received > expected_size) {
      failure = util::format("Expected {} bytes, received at least {}", expected_size, received);
      break;
    }
    buffer.add(std::move(*chunk));
    if (buffer.full()) {
      if (const int error = co_await buffer.write_to(file.fd()); error != 0) {
        failure = util::format("Failed to write file: {}", system_text(error));
        break;
      }
    }
    // Never waits: a reader that falls behind sees a thinned sequence.
    if (progress) progress->try_send(received);
  }

  if (failure.empty() && !buffer.empty()) {
    if (const int error = co_await buffer.write_to(file.fd()); error != 0) {
      failure = util::format("Failed to flush file: {}", system_text(error));
    }
  }
  if (failure.empty() && received != expected_size) {
    failure = util::format("Expected {} bytes, received {}", expected_size, received);
  }
  if (!failure.empty()) {
    co_await file.discard();
    co_return util::unexpected(std::move(failure));
  }
  co_await file.finish(received, times);
  co_return UploadResult();
}

net::awaitable<void> remove_file(std::string path) {
  co_await util::run_blocking([path = std::move(path)] {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      log::warn("Could not remove rejected file: {}", system_text(errno));
    }
  });
}

// A path upload's loose ends when its request is dropped midway: the writer
// is left to see the end of the data, a file it stored although the upload
// did not succeed is removed, and only then is `done` let go, so the owner
// never finds the file after it learnt of the failure.
net::awaitable<void> settle_abandoned_upload(
    std::string path, bool stored, std::optional<util::OneshotReceiver<UploadResult>> writer,
    util::OneshotSender<UploadResult> done) {
  if (writer) {
    const auto written = co_await writer->recv();
    stored = written && *written;
  }
  if (stored) co_await remove_file(std::move(path));
  done.reset();
}

// What a path upload still owes when it ends: the removal of a stored file
// whose upload did not succeed, and the owner's `done`. Until it is settled,
// dropping it settles in a task of its own.
class PathSettlement {
 public:
  PathSettlement(std::string path, util::OneshotReceiver<UploadResult> writer,
                 util::OneshotSender<UploadResult> done)
      : path_(std::move(path)), writer_(std::move(writer)), done_(std::move(done)) {}
  PathSettlement(const PathSettlement&) = delete;
  PathSettlement& operator=(const PathSettlement&) = delete;
  ~PathSettlement() {
    if (!armed_) return;
    util::spawn_detached(
        settle_abandoned_upload(std::move(path_), stored_, std::move(writer_), std::move(done_)));
  }

  // The writer's verdict; nullopt when it ended without one.
  net::awaitable<std::optional<UploadResult>> writer_result() {
    auto written = co_await writer_->recv();
    writer_.reset();
    stored_ = written && *written;
    co_return written;
  }

  // A stored file whose upload did not succeed must go before the outcome is
  // reported, so that neither the owner nor a retry of the file meets it.
  bool needs_removal(const SaveResult& result) const {
    return result.outcome != UploadOutcome::Ok && stored_;
  }
  net::awaitable<void> remove_stored() {
    co_await remove_file(path_);
    stored_ = false;
  }

  // Reports the outcome on `done`.
  void settle(const SaveResult& result) {
    armed_ = false;
    if (result.outcome == UploadOutcome::Ok) {
      done_.send(UploadResult());
    } else {
      done_.send(util::unexpected(result.failure));
    }
  }

 private:
  std::string path_;
  std::optional<util::OneshotReceiver<UploadResult>> writer_;
  util::OneshotSender<UploadResult> done_;
  bool stored_ = false;
  bool armed_ = true;
};

net::awaitable<void> digest_chunks(util::ChannelReceiver<util::Bytes> chunks,
                                   util::OneshotSender<std::string> digest) {
  crypto::hash::Sha256 sha256;
  std::vector<util::Bytes> batch;
  while (auto chunk = co_await chunks.recv()) {
    batch.clear();
    batch.push_back(std::move(*chunk));
    while (auto more = chunks.try_recv()) batch.push_back(std::move(*more));
    co_await util::run_blocking([&sha256, &batch] {
      for (const auto& piece : batch) sha256.update(piece.span());
    });
  }
  digest.send(crypto::hash::to_hex(sha256.finish()));
}

// The SHA-256 of a body, computed while the body passes: the bytes go to a
// task of their own that hashes them on the pool for blocking work, beside
// the reading and the writing, so checking costs no second pass and hardly
// any time.
class BodyDigest {
 public:
  BodyDigest() {
    auto [sender, receiver] = util::bounded_channel<util::Bytes>(kChunkChannelCapacity);
    auto [digest_sender, digest_receiver] = util::oneshot<std::string>();
    chunks_ = std::move(sender);
    digest_ = std::move(digest_receiver);
    util::spawn_detached(digest_chunks(std::move(receiver), std::move(digest_sender)));
  }

  // Waits while the hashing is 16 chunks behind.
  net::awaitable<void> feed(util::Bytes chunk) { co_await chunks_.send(std::move(chunk)); }

  // Lower-case hexadecimal, once every fed byte is in.
  net::awaitable<std::string> finish() {
    chunks_.reset();
    auto digest = co_await digest_.recv();
    co_return digest.value_or(std::string());
  }

 private:
  util::ChannelSender<util::Bytes> chunks_;
  util::OneshotReceiver<std::string> digest_;
};

constexpr std::string_view kUploadAborted = "Upload aborted";

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

FileTimes FileTimes::from(const model::transfer::FileDto& file) {
  FileTimes times;
  if (file.metadata) {
    times.modified = file.metadata->modified_time();
    times.accessed = file.metadata->accessed_time();
  }
  return times;
}

bool digests_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

net::awaitable<void> write_file_from_receiver(
    std::string path, std::uint64_t expected_size,
    std::optional<util::ChannelSender<std::uint64_t>> progress, FileTimes times,
    util::ChannelReceiver<util::Bytes> chunks, util::OneshotSender<UploadResult> result) {
  UploadResult outcome;
  try {
    outcome = co_await write_file(path, expected_size, progress, times, chunks);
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
                             FileTimes times) {
  auto [chunk_sender, chunk_receiver] = util::bounded_channel<util::Bytes>(kChunkChannelCapacity);
  auto [result_sender, result_receiver] = util::oneshot<UploadResult>();
  util::spawn_detached(write_file_from_receiver(std::move(path), expected_size, std::move(progress),
                                                times, std::move(chunk_receiver),
                                                std::move(result_sender)));
  return FileWriter{std::move(chunk_sender), std::move(result_receiver)};
}

net::awaitable<SaveResult> save_req_to_target(Request& request, FileUploadTarget target,
                                              UploadDescription description) {
  std::optional<util::ChannelSender<util::Bytes>> sink;
  std::optional<util::OneshotReceiver<UploadResult>> consumer_result;
  std::optional<PathSettlement> settlement;
  if (auto* path = std::get_if<FileUploadTarget::Path>(&target.value)) {
    auto writer = spawn_file_writer(path->path, description.expected_size,
                                    std::move(path->progress), description.times);
    sink.emplace(std::move(writer.chunks));
    settlement.emplace(path->path, std::move(writer.result), std::move(path->done));
  } else {
    auto& channel = std::get<FileUploadTarget::Channel>(target.value);
    sink.emplace(std::move(channel.chunks));
    consumer_result.emplace(std::move(channel.result));
  }

  std::optional<BodyDigest> digest;
  if (description.expected_sha256) digest.emplace();

  bool body_failed = false;
  for (;;) {
    auto chunk = co_await request.next_body_chunk();
    if (!chunk) {
      log::warn("Error reading upload body of file: {}", chunk.error().message);
      body_failed = true;
      break;
    }
    if (!chunk->has_value()) break;
    util::Bytes bytes = std::move(**chunk);
    if (bytes.empty()) continue;
    if (digest) co_await digest->feed(bytes);
    if (!co_await sink->send(std::move(bytes))) {
      // The consumer stopped taking chunks; its own result tells why.
      body_failed = true;
      break;
    }
  }
  // The consumer sees the end of the data.
  sink.reset();

  SaveResult result;
  if (body_failed) {
    result.failure = std::string(kUploadAborted);
    if (settlement) {
      const auto written = co_await settlement->writer_result();
      if (written && !*written) result.failure = written->error();
    }
  } else {
    const auto written =
        settlement ? co_await settlement->writer_result() : co_await consumer_result->recv();
    if (!written) {
      result.failure = std::string(kUploadAborted);
    } else if (!*written) {
      log::warn("Failed to process file: {}", written->error());
      result.failure = written->error();
    } else {
      result.outcome = UploadOutcome::Ok;
      if (digest) {
        const std::string computed = co_await digest->finish();
        if (!digests_equal(computed, *description.expected_sha256)) {
          log::warn("Checksum mismatch: expected {}, got {}", *description.expected_sha256,
                    computed);
          result.outcome = UploadOutcome::ChecksumMismatch;
          result.failure = "Checksum mismatch";
        }
      }
    }
  }

  if (settlement) {
    if (settlement->needs_removal(result)) co_await settlement->remove_stored();
    settlement->settle(result);
  }
  co_return result;
}

}  // namespace trevalin::http::server::common::save

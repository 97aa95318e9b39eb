#include <trevalin/storage/save.hpp>

#include <trevalin/crypto/hash.hpp>
#include <trevalin/util/async_condition.hpp>
#include <trevalin/util/format.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/post.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace trevalin::storage::save {

namespace net = boost::asio;
using http::server::FileUploadTarget;
using http::server::Request;
using http::server::UploadResult;

namespace {

std::string system_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// 0, or the errno of the first failing write of `chunks`, in order.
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

// Chunks worked through in order (written to a file, hashed) on the blocking
// pool while the body is still being read. One job at a time per drain: a
// push that finds no job running starts one, and the job takes whatever has
// queued meanwhile in batches until the queue is empty, so a busy drain costs
// no hand-off per chunk and an idle one holds no thread. The queue is bounded,
// so a slow disk slows the reading of the body instead of filling memory.
// Nothing on a network worker ever waits for the job: the job owns what its
// work uses, and a drain dropped midway only tells it to skip the rest.
// Bytes waiting for the disk beyond which the reading of a body waits.
constexpr std::size_t kDiskQueueLimit = 4 * 1024 * 1024;
// Bytes waiting to be hashed beyond which the reading of a body waits. More
// slack than for the disk: hashing runs at about the disk's pace, and a
// hashing job that loses its processor for a moment should not stall the
// reading.
constexpr std::size_t kHashQueueLimit = 16 * 1024 * 1024;

class ChunkDrain {
 public:
  // `work` gets the queued chunks in batches of about kWriteBufferSize bytes
  // and answers 0, or a non-zero code that ends the work (later chunks are
  // dropped unseen). It must own (or share) everything it touches: it may
  // still run after the drain is gone.
  using Work = std::function<int(std::vector<util::Bytes>&)>;

  // `limit`: bytes queued (including those being worked on) beyond which a
  // push waits.
  ChunkDrain(Work work, std::size_t limit) : state_(std::make_shared<State>()) {
    state_->limit = limit;
    state_->work = std::move(work);
  }
  ChunkDrain(const ChunkDrain&) = delete;
  ChunkDrain& operator=(const ChunkDrain&) = delete;
  // Not finished (the owner was dropped midway): a running job skips what is
  // left and ends by itself; nothing waits for it.
  ~ChunkDrain() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->dropped = true;
  }

  // Queues a chunk, waiting while the limit of bytes is queued; false once
  // the work has failed.
  net::awaitable<bool> push(util::Bytes chunk) {
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::unique_lock lock(state_->mutex);
        if (state_->error != 0) co_return false;
        if (state_->queued_bytes < state_->limit) {
          state_->queued_bytes += chunk.size();
          state_->queue.push_back(std::move(chunk));
          const bool start = !std::exchange(state_->running, true);
          lock.unlock();
          if (start) start_job(state_);
          co_return true;
        }
        state_->producer_waiting = true;
        seen = state_->progress->generation();
      }
      co_await state_->progress->async_wait(seen);
    }
  }

  // Ends the queue and waits until everything queued has been through the
  // work; 0, or the code that ended it.
  net::awaitable<int> finish() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->running) co_return state_->error;
        state_->producer_waiting = true;
        seen = state_->progress->generation();
      }
      co_await state_->progress->async_wait(seen);
    }
  }

  // Works through `chunks` at most kMaxBatch at a time, as the job does;
  // stops at the first failure.
  static int in_batches(Work& work, std::vector<util::Bytes>& chunks) {
    if (chunks.size() <= kMaxBatch) return work(chunks);
    std::vector<util::Bytes> batch;
    for (std::size_t first = 0; first < chunks.size(); first += kMaxBatch) {
      const std::size_t last = std::min(chunks.size(), first + kMaxBatch);
      batch.assign(std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(first)),
                   std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(last)));
      if (const int error = work(batch); error != 0) return error;
    }
    return 0;
  }

 private:
  struct State {
    std::mutex mutex;
    std::deque<util::Bytes> queue;
    std::size_t limit = 0;
    std::size_t queued_bytes = 0;
    bool running = false;  // a job works the queue
    bool closed = false;
    bool dropped = false;
    bool producer_waiting = false;
    int error = 0;
    Work work;
    std::shared_ptr<util::AsyncCondition> progress = util::AsyncCondition::create();
  };

  static void start_job(std::shared_ptr<State> state) {
    boost::asio::post(util::blocking_pool(), [state = std::move(state)] { run(*state); });
  }

  // The job: batches until the queue is empty, then it ends.
  static void run(State& state) {
    std::vector<util::Bytes> batch;
    for (;;) {
      std::size_t bytes = 0;
      bool skip = false;
      {
        std::lock_guard lock(state.mutex);
        if (state.queue.empty()) {
          state.running = false;
          break;
        }
        while (!state.queue.empty() && bytes < kWriteBufferSize && batch.size() < kMaxBatch) {
          bytes += state.queue.front().size();
          batch.push_back(std::move(state.queue.front()));
          state.queue.pop_front();
        }
        skip = state.error != 0 || state.dropped;
      }
      const int error = skip ? 0 : state.work(batch);
      batch.clear();
      bool notify = false;
      {
        std::lock_guard lock(state.mutex);
        state.queued_bytes -= bytes;
        if (error != 0 && state.error == 0) state.error = error;
        notify = std::exchange(state.producer_waiting, false);
      }
      if (notify) state.progress->notify_all();
    }
    state.progress->notify_all();
  }

  // Well below the system's limit on the parts of one write.
  static constexpr std::size_t kMaxBatch = 256;

  std::shared_ptr<State> state_;
};

// The final length and, when given, the times of a finished file. Failures
// only warn: the bytes are there.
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

// The usual limit of a name's length, for a file system that names none.
constexpr std::size_t kDefaultNameMax = 255;
// The highest number a stored name gets beside a name that is taken.
constexpr int kHighestNumber = 9999;

// `name` with " ({number})" before its extension (the text after the last
// dot, unless that dot leads or ends the name), the rest of the name cut on
// a character boundary so that the whole takes at most `max_bytes` bytes.
std::string numbered_name(const std::string& name, int number, std::size_t max_bytes) {
  const std::string suffix = " (" + std::to_string(number) + ")";
  const auto dot = name.rfind('.');
  const bool split = dot != std::string::npos && dot > 0 && dot + 1 < name.size() &&
                     name.size() - dot <= max_bytes / 4;
  std::string stem = split ? name.substr(0, dot) : name;
  const std::string tail = split ? name.substr(dot) : std::string();
  const std::size_t used = suffix.size() + tail.size();
  const std::size_t budget = used < max_bytes ? max_bytes - used : 0;
  if (stem.size() > budget) {
    std::size_t cut = budget;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem + suffix + tail;
}

// Renames `from` to `to` in `dir_fd` unless something has that name there
// (a name equal to it but for letter case, on a file system that ignores
// case): 0, EEXIST, or another errno.
int move_into_place(int dir_fd, const char* from, const char* to) {
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot rename without replacing: a second link takes
  // the name only while it is free.
  if (::linkat(dir_fd, from, dir_fd, to, 0) == 0) {
    ::unlinkat(dir_fd, from, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // Neither: a look just before the rename is what is left.
  struct stat existing {};
  if (::fstatat(dir_fd, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir_fd, from, dir_fd, to) == 0 ? 0 : errno;
}

constexpr std::string_view kPartialPrefix = ".zelvo-receiving-";
constexpr std::string_view kPartialSuffix = ".part";
constexpr std::size_t kPartialDigits = 16;

// A name no sender chooses, so it never meets a received file of the folder.
std::string temporary_name() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char text[48];
  std::snprintf(text, sizeof text, ".zelvo-receiving-%016llx.part",
                static_cast<unsigned long long>(random()));
  return text;
}

bool is_partial_name(std::string_view name) {
  if (name.size() != kPartialPrefix.size() + kPartialDigits + kPartialSuffix.size() ||
      !name.starts_with(kPartialPrefix) || !name.ends_with(kPartialSuffix)) {
    return false;
  }
  const std::string_view digits = name.substr(kPartialPrefix.size(), kPartialDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The target's folder opened and a new temporary file created in it: the
// descriptor of each, the names, and the path for messages; an errno on
// failure.
struct Created {
  int dir_fd = -1;
  int fd = -1;
  std::string temp_name;
  std::string target_name;
  std::string shown_path;
  bool in_save_folder = false;
  int error = 0;
};

// The folder of a target and the name in it. A "/./" step in the path marks
// where the owner's save folder ends: the save folder is opened as it is (it
// may be a link its user made), but every folder below it must be a real
// folder, never a symbolic link, so that a link inside the save folder
// cannot take a received file elsewhere. Without the step, the folder is
// opened as the path names it.
struct OpenedFolder {
  int fd = -1;
  std::string name;
  std::string shown_path;
  bool in_save_folder = false;  // the path has the step
  int error = 0;
};

OpenedFolder open_target_folder(const std::string& path) {
  OpenedFolder opened;
  const auto marker = path.find("/./");
  if (marker == std::string::npos) {
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    opened.name = slash == std::string::npos ? path : path.substr(slash + 1);
    opened.shown_path = path;
    opened.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened.fd < 0) opened.error = errno;
    return opened;
  }
  const std::string root = marker == 0 ? "/" : path.substr(0, marker);
  const std::string below = path.substr(marker + 3);
  opened.in_save_folder = true;
  opened.shown_path = (root == "/" ? root : root + "/") + below;
  opened.fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened.fd < 0) {
    opened.error = errno;
    return opened;
  }
  std::size_t start = 0;
  for (;;) {
    const auto slash = below.find('/', start);
    const std::string part = below.substr(start, slash == std::string::npos ? slash : slash - start);
    if (slash == std::string::npos) {
      opened.name = part;
      return opened;
    }
    start = slash + 1;
    if (part.empty()) continue;
    int next = -1;
    if (part == "." || part == "..") {
      errno = EINVAL;
    } else {
      next = ::openat(opened.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // A link is refused for being a link, whatever it points to.
      struct stat info {};
      if (next < 0 && errno == ENOTDIR &&
          ::fstatat(opened.fd, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        errno = ELOOP;
      }
    }
    const int failure = errno;
    ::close(opened.fd);
    opened.fd = next;
    if (next < 0) {
      opened.error = failure;
      return opened;
    }
  }
}

Created create_staged(const std::string& path) {
  Created created;
  OpenedFolder folder = open_target_folder(path);
  created.shown_path = std::move(folder.shown_path);
  created.target_name = std::move(folder.name);
  created.in_save_folder = folder.in_save_folder;
  created.dir_fd = folder.fd;
  if (created.dir_fd < 0) {
    created.error = folder.error;
    return created;
  }
  const auto fail = [&](int error) {
    created.error = error;
    ::close(created.dir_fd);
    created.dir_fd = -1;
    return created;
  };
  if (created.target_name.empty() || created.target_name == "." || created.target_name == "..") {
    return fail(EISDIR);
  }
  // A file by the name of a partial file would be taken for one that an
  // earlier run left behind, and removed at the next start.
  if (is_partial_name(created.target_name)) return fail(EINVAL);
  // Made through the folders one by one, a longer path could still be
  // created, but no program could open it by its path.
  if (created.shown_path.size() >= PATH_MAX) return fail(ENAMETOOLONG);
  // A folder under the target's name cannot be replaced: refused before any
  // byte is taken.
  struct stat existing {};
  if (::fstatat(created.dir_fd, created.target_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(existing.st_mode)) {
    return fail(EISDIR);
  }
  // A clash with another temporary name is all but impossible; a few tries
  // settle it. O_EXCL never follows a link, and O_NOFOLLOW says so twice.
  // The file stays locked while it is staged: a server starting meanwhile
  // (this process or another) leaves it alone, while the file of a writer
  // that died, whose lock died with it, counts as stale (see
  // remove_stale_partial_files). Should a cleaner take the lock first, the
  // file is its to remove, and another name is tried.
  for (int attempt = 0; attempt < 8; ++attempt) {
    created.temp_name = temporary_name();
    created.fd = ::openat(created.dir_fd, created.temp_name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (created.fd < 0) {
      if (errno != EEXIST) break;
      continue;
    }
    if (::flock(created.fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) break;
    ::close(created.fd);
    created.fd = -1;
    errno = EEXIST;
  }
  if (created.fd < 0) return fail(errno);
  return created;
}

// Removes the partial file `name` in `dir_fd` unless its writer still holds
// it; true when removed.
bool remove_if_stale(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  // A lock that cannot be taken means a live writer; a file system without
  // locks cannot tell, so its files are left alone.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    removed = ::unlinkat(dir_fd, name, 0) == 0;
  }
  ::close(fd);
  return removed;
}

// Received folders nest; far deeper than any of them, a tree is not walked
// further (each level holds a descriptor while its folders are walked).
constexpr int kMaxStaleWalkDepth = 64;

std::size_t remove_stale_in(int dir_fd, dev_t device, int depth) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (is_partial_name(name)) {
      if (remove_if_stale(::dirfd(dir), entry->d_name)) ++removed;
      continue;
    }
    if (depth >= kMaxStaleWalkDepth) continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(info.st_mode);
    }
    if (!folder) continue;
    // Never through a link: only what lies in the folder itself is ours.
    const int sub =
        ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    // Nor onto another file system mounted below: what lies there is not
    // the save folder's.
    struct stat info {};
    if (::fstat(sub, &info) != 0 || info.st_dev != device) {
      ::close(sub);
      continue;
    }
    removed += remove_stale_in(sub, device, depth + 1);
  }
  ::closedir(dir);
  return removed;
}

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

// A path upload's loose ends when its request is dropped midway: the writer
// is left to see the end of the data, its staged file is removed, and only
// then is `done` let go.
net::awaitable<void> settle_abandoned_upload(
    std::optional<util::OneshotReceiver<WriterResult>> writer,
    std::optional<StagedFile> staged, util::OneshotSender<UploadResult> done) {
  if (writer) {
    if (auto written = co_await writer->recv(); written && *written) {
      co_await (*written)->discard();
    }
  }
  if (staged) co_await staged->discard();
  done.reset();
}

// What a path upload still owes when it ends: the staged file, committed or
// removed, and the owner's `done`. Until it is settled, dropping it settles
// in a task of its own.
class PathSettlement {
 public:
  PathSettlement(util::OneshotReceiver<WriterResult> writer, util::OneshotSender<UploadResult> done,
                 std::optional<util::OneshotSender<std::string>> stored_as)
      : writer_(std::move(writer)), done_(std::move(done)), stored_as_(std::move(stored_as)) {}
  PathSettlement(const PathSettlement&) = delete;
  PathSettlement& operator=(const PathSettlement&) = delete;
  ~PathSettlement() {
    if (!armed_) return;
    util::spawn_detached(
        settle_abandoned_upload(std::move(writer_), std::move(staged_), std::move(done_)));
  }

  // The writer's verdict, keeping the staged file; nullopt when the writer
  // ended without one.
  net::awaitable<std::optional<UploadResult>> writer_result() {
    auto written = co_await writer_->recv();
    writer_.reset();
    if (!written) co_return std::nullopt;
    if (!*written) co_return UploadResult(util::unexpected(std::move(*written).error()));
    staged_.emplace(std::move(**written));
    co_return UploadResult();
  }

  // The file takes its name only when the upload succeeded; a failure to
  // rename fails it. Any other outcome removes the staged file.
  net::awaitable<void> complete(SaveResult& result) {
    if (!staged_) co_return;
    StagedFile staged = std::move(*staged_);
    staged_.reset();
    if (result.outcome != UploadOutcome::Ok) {
      co_await staged.discard();
      co_return;
    }
    if (auto stored = co_await staged.commit(); !stored) {
      log::warn("Failed to process file: {}", stored.error());
      result.outcome = UploadOutcome::Failed;
      result.failure = std::move(stored).error();
    } else {
      stored_path_ = std::move(*stored);
    }
  }

  // Reports the outcome on `done`.
  void settle(const SaveResult& result) {
    armed_ = false;
    if (result.outcome == UploadOutcome::Ok) {
      if (stored_as_) stored_as_->send(std::move(stored_path_));
      done_.send(UploadResult());
    } else {
      done_.send(util::unexpected(result.failure));
    }
  }

 private:
  std::optional<util::OneshotReceiver<WriterResult>> writer_;
  std::optional<StagedFile> staged_;
  util::OneshotSender<UploadResult> done_;
  std::optional<util::OneshotSender<std::string>> stored_as_;
  std::string stored_path_;
  bool armed_ = true;
};

// The SHA-256 of a body, computed while the body passes: the bytes go to a
// drain of their own that hashes them beside the reading and the writing, so
// checking costs no second pass and, while the hashing keeps pace with the
// disk, no time.
class BodyDigest {
 public:
  BodyDigest()
      : sha256_(std::make_shared<crypto::hash::Sha256>()),
        hashing_(
            [sha256 = sha256_](std::vector<util::Bytes>& batch) {
              for (const auto& piece : batch) sha256->update(piece.span());
              return 0;
            },
            kHashQueueLimit) {}

  // Waits while the hashing is far behind.
  net::awaitable<void> feed(util::Bytes chunk) { co_await hashing_.push(std::move(chunk)); }

  // Lower-case hexadecimal, once every fed byte is in.
  net::awaitable<std::string> finish() {
    co_await hashing_.finish();
    co_return crypto::hash::to_hex(sha256_->finish());
  }

 private:
  std::shared_ptr<crypto::hash::Sha256> sha256_;
  ChunkDrain hashing_;
};

constexpr std::string_view kUploadAborted = "Upload aborted";

// Looked at just before the file would take its name: a cancel that came
// while the body was being stored keeps it from ever appearing.
bool called_off(const UploadDescription& description) {
  return description.called_off && description.called_off->is_cancelled();
}

// A body up to this size is gathered in memory and stored in one trip to the
// blocking pool: create, write, length, times, digest check and rename
// together, where a streamed body needs a trip for each.
constexpr std::uint64_t kSmallBodyLimit = kWriteBufferSize;

// Stores a whole small body, gathered in memory, at the target's path: the
// same checks, texts and outcomes as the streaming writer followed by the
// digest check and the commit, all on one blocking-pool thread. The trip owns
// the target's `progress` and `done`, so the owner hears the outcome even when
// the request is dropped meanwhile.
net::awaitable<SaveResult> store_small_file(FileUploadTarget::Path target,
                                            std::vector<util::Bytes> chunks,
                                            UploadDescription description) {
  co_return co_await util::run_blocking([target = std::move(target), chunks = std::move(chunks),
                                         description = std::move(description)]() mutable {
    SaveResult result;
    const auto fail = [&](std::string text) {
      log::warn("Failed to process file: {}", text);
      result.failure = std::move(text);
    };
    std::uint64_t received = 0;
    for (const auto& chunk : chunks) received += chunk.size();
    Created created = create_staged(target.path);
    if (created.fd < 0) {
      fail(util::format("Failed to create {}: {}", created.shown_path,
                        system_text(created.error)));
    } else {
      // The staged file owns the descriptor, and with it the lock, from here.
      StagedFile staged(created.dir_fd, std::move(created.temp_name),
                        std::move(created.target_name), std::move(created.shown_path), created.fd,
                        created.in_save_folder);
      ChunkDrain::Work write = [fd = created.fd](std::vector<util::Bytes>& batch) {
        return write_all(fd, batch);
      };
      if (const int error = ChunkDrain::in_batches(write, chunks); error != 0) {
        fail(util::format("Failed to write file: {}", system_text(error)));
      } else if (received != description.expected_size) {
        fail(util::format("Expected {} bytes, received {}", description.expected_size, received));
      } else {
        // The counts went to `progress` while the body came.
        set_length_and_times(created.fd, received, description.times);
        result.outcome = UploadOutcome::Ok;
      }
      if (result.outcome == UploadOutcome::Ok && description.expected_sha256) {
        crypto::hash::Sha256 sha256;
        for (const auto& chunk : chunks) sha256.update(chunk.span());
        const std::string computed = crypto::hash::to_hex(sha256.finish());
        if (!digests_equal(computed, *description.expected_sha256)) {
          log::warn("Checksum mismatch: expected {}, got {}", *description.expected_sha256,
                    computed);
          result.outcome = UploadOutcome::ChecksumMismatch;
          result.failure = "Checksum mismatch";
        }
      }
      if (result.outcome == UploadOutcome::Ok && called_off(description)) {
        result.outcome = UploadOutcome::Failed;
        result.failure = std::string(kUploadCancelled);
      }
      if (result.outcome == UploadOutcome::Ok) {
        if (auto stored = staged.commit_now(); !stored) {
          fail(std::move(stored).error());
          result.outcome = UploadOutcome::Failed;
        } else if (target.stored_as) {
          target.stored_as->send(std::move(*stored));
        }
      }
      // Anything not committed is removed with `staged`.
    }
    target.progress.reset();
    if (result.outcome == UploadOutcome::Ok) {
      target.done.send(UploadResult());
    } else {
      target.done.send(util::unexpected(result.failure));
    }
    return result;
  });
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

StagedFile::StagedFile(int dir_fd, std::string temp_name, std::string target_name, std::string path,
                       int lock_fd, bool keep_existing)
    : dir_fd_(dir_fd),
      lock_fd_(lock_fd),
      keep_existing_(keep_existing),
      temp_name_(std::move(temp_name)),
      target_name_(std::move(target_name)),
      path_(std::move(path)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      keep_existing_(other.keep_existing_),
      temp_name_(std::move(other.temp_name_)),
      target_name_(std::move(other.target_name_)),
      path_(std::move(other.path_)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    remove_now();
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    keep_existing_ = other.keep_existing_;
    temp_name_ = std::move(other.temp_name_);
    target_name_ = std::move(other.target_name_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void StagedFile::unlock() noexcept {
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

StagedFile::~StagedFile() { remove_now(); }

void StagedFile::remove_now() noexcept {
  const int dir_fd = std::exchange(dir_fd_, -1);
  if (dir_fd >= 0) {
    if (::unlinkat(dir_fd, temp_name_.c_str(), 0) != 0 && errno != ENOENT) {
      log::warn("Could not remove incomplete file: {}", system_text(errno));
    }
    ::close(dir_fd);
  }
  unlock();
}

CommitResult StagedFile::commit_now() {
  const int dir_fd = std::exchange(dir_fd_, -1);
  // Held until the file has its name (or is gone), then let go.
  struct Unlock {
    StagedFile& staged;
    ~Unlock() { staged.unlock(); }
  } unlock_after{*this};
  if (dir_fd < 0) return util::unexpected(util::format("Failed to store {}", path_));
  const long name_limit = ::fpathconf(dir_fd, _PC_NAME_MAX);
  const std::size_t max_bytes =
      name_limit > 0 && static_cast<std::size_t>(name_limit) < kDefaultNameMax
          ? static_cast<std::size_t>(name_limit)
          : kDefaultNameMax;
  int failed = EEXIST;
  std::string stored = target_name_;
  if (!keep_existing_) {
    // The owner's own path: whatever has the name goes (a link itself, never
    // its target).
    failed = ::renameat(dir_fd, temp_name_.c_str(), dir_fd, stored.c_str()) == 0 ? 0 : errno;
  }
  for (int number = 0; number <= kHighestNumber && failed == EEXIST; ++number) {
    stored = number == 0 ? target_name_ : numbered_name(target_name_, number, max_bytes);
    failed = move_into_place(dir_fd, temp_name_.c_str(), stored.c_str());
  }
  if (failed != 0 && ::unlinkat(dir_fd, temp_name_.c_str(), 0) != 0 && errno != ENOENT) {
    log::warn("Could not remove incomplete file: {}", system_text(errno));
  }
  ::close(dir_fd);
  if (failed != 0) {
    return util::unexpected(util::format("Failed to store {}: {}", path_, system_text(failed)));
  }
  const auto slash = path_.rfind('/');
  return slash == std::string::npos ? stored : path_.substr(0, slash + 1) + stored;
}

net::awaitable<CommitResult> StagedFile::commit() {
  co_return co_await util::run_blocking([staged = std::move(*this)]() mutable {
    return staged.commit_now();
  });
}

net::awaitable<void> StagedFile::discard() {
  if (dir_fd_ < 0) {
    unlock();
    co_return;
  }
  const int dir_fd = std::exchange(dir_fd_, -1);
  const int lock_fd = std::exchange(lock_fd_, -1);
  co_await util::run_blocking([dir_fd, lock_fd, temp = temp_name_] {
    if (::unlinkat(dir_fd, temp.c_str(), 0) != 0 && errno != ENOENT) {
      log::warn("Could not remove incomplete file: {}", system_text(errno));
    }
    ::close(dir_fd);
    if (lock_fd >= 0) ::close(lock_fd);
  });
}

std::size_t remove_stale_partial_files(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return 0;
  }
  const std::size_t removed = remove_stale_in(fd, info.st_dev, 0);
  if (removed > 0) log::info("Removed {} incomplete received files", removed);
  return removed;
}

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

net::awaitable<SaveResult> save_req_to_target(Request& request, FileUploadTarget target,
                                              UploadDescription description) {
  // A path target's body is first gathered in memory while it stays small: a
  // small file is then stored in a single trip to the blocking pool, and only
  // a body that runs large (or goes wrong) starts the streaming writer, which
  // gets the gathered chunks first.
  std::vector<util::Bytes> gathered;
  bool body_failed = false;
  bool body_ended = false;
  // The last count the owner was told while the body was gathered.
  std::uint64_t reported = 0;
  if (auto* path = std::get_if<FileUploadTarget::Path>(&target.value)) {
    std::uint64_t bytes = 0;
    for (;;) {
      auto chunk = co_await request.next_body_chunk();
      if (!chunk) {
        log::warn("Error reading upload body of file: {}", chunk.error().message);
        body_failed = true;
        break;
      }
      if (!chunk->has_value()) {
        body_ended = true;
        break;
      }
      if ((*chunk)->empty()) continue;
      bytes += (*chunk)->size();
      gathered.push_back(std::move(**chunk));
      if (bytes > description.expected_size || bytes > kSmallBodyLimit) break;
      // The owner follows a body that is slow to come as it comes; the bytes
      // reach the disk in the same moment as the rest.
      if (path->progress && path->progress->try_send(bytes) == util::TrySendResult::Sent) {
        reported = bytes;
      }
    }
    if (body_ended) {
      co_return co_await store_small_file(std::move(*path), std::move(gathered),
                                          std::move(description));
    }
  }

  std::optional<util::ChannelSender<util::Bytes>> sink;
  std::optional<util::OneshotReceiver<UploadResult>> consumer_result;
  std::optional<PathSettlement> settlement;
  if (auto* path = std::get_if<FileUploadTarget::Path>(&target.value)) {
    auto writer = spawn_file_writer(path->path, description.expected_size,
                                    std::move(path->progress), description.times, reported);
    sink.emplace(std::move(writer.chunks));
    settlement.emplace(std::move(writer.result), std::move(path->done), std::move(path->stored_as));
  } else {
    auto& channel = std::get<FileUploadTarget::Channel>(target.value);
    sink.emplace(std::move(channel.chunks));
    consumer_result.emplace(std::move(channel.result));
  }

  std::optional<BodyDigest> digest;
  if (description.expected_sha256) digest.emplace();

  // The gathered chunks go first, as if they had just been read; a read
  // failure among them still lets the writer see the bytes that came.
  for (auto& bytes : gathered) {
    if (digest) co_await digest->feed(bytes);
    if (!co_await sink->send(std::move(bytes))) {
      body_failed = true;
      break;
    }
  }
  gathered.clear();
  for (;;) {
    if (body_failed) break;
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

  if (result.outcome == UploadOutcome::Ok && called_off(description)) {
    result.outcome = UploadOutcome::Failed;
    result.failure = std::string(kUploadCancelled);
  }
  if (settlement) {
    co_await settlement->complete(result);
    settlement->settle(result);
  }
  co_return result;
}

}  // namespace trevalin::storage::save

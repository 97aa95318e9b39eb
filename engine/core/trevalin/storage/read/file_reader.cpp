#include <trevalin/storage/read/file_reader.hpp>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

#include <trevalin/util/chunk_pool.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

namespace trevalin::storage::read {
namespace {

namespace net = boost::asio;
using model::transfer::ContentItem;
using model::transfer::ContentStream;
using model::transfer::FileContent;
using util::Bytes;
using util::error::IoError;

// Each read has at least kMinFreeRoom bytes of room: a whole pooled buffer.
constexpr std::size_t kMinFreeRoom = 512 * 1024;
constexpr std::size_t kReadRoom = util::chunk_pool::kChunkSize;
static_assert(kReadRoom >= kMinFreeRoom);
constexpr std::size_t kChannelCapacity = 4;

// The descriptor of the file being read. A read that the source holds up (a
// hung network mount) is left behind on the pool when the consumer goes
// away, and still has the descriptor: it closes with its last holder, so no
// read ever meets a reused number.
struct Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// What is read from a pipe, a socket or a device comes when its writer sends
// it, and may never come: such a source is read through the event loop as
// its bytes arrive. Anything else is read on the blocking pool.
bool is_pipe_like(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode); }

// The file opened and, for a file on disk, its first part read, in one trip
// to the pool. A file that fits into one buffer is read whole, its end seen
// and the file closed in that trip: one hand-off per small file instead of
// one per step.
struct OpenResult {
  std::shared_ptr<Descriptor> file;
  int error = 0;
  bool pipe_like = false;
  std::shared_ptr<std::uint8_t[]> buffer;
  std::size_t count = 0;
  int read_error = 0;
  bool at_end = false;  // the whole file is in `buffer`; `file` is closed
};

OpenResult open_and_read_first(const std::string& path) {
  OpenResult result;
  // Without O_NONBLOCK, opening a pipe waits for its writer; the waiting is
  // done by the event loop instead, where it can be given up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  result.file = std::make_shared<Descriptor>(fd);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && is_pipe_like(info.st_mode)) {
    result.pipe_like = true;
    return result;
  }
  result.buffer = util::chunk_pool::take();
  // Reads until the buffer is full, the file ends or a read fails.
  while (result.count < kReadRoom) {
    const ssize_t n = ::read(fd, result.buffer.get() + result.count, kReadRoom - result.count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.read_error = errno;
      return result;
    }
    if (n == 0) {
      result.at_end = true;
      result.file.reset();
      return result;
    }
    result.count += static_cast<std::size_t>(n);
  }
  return result;
}

struct ReadResult {
  ssize_t count = 0;
  int error = 0;
};

// A failure that is not an operating-system error (e.g. out of memory) still
// has to end the stream with an error item: a stream that just stops would
// read as a complete, shorter file.
IoError io_error_from(const std::exception& e) {
  return IoError{std::make_error_code(std::errc::io_error), e.what()};
}

// Runs `f` on the blocking pool and waits for its result, unless the
// consumer goes away first: then nullopt at once, and `f`, still held up by
// its source, ends in its own time. A failure of `f` other than by its
// result reads as `failed`.
template <typename R, typename F>
net::awaitable<std::optional<R>> on_pool_while_wanted(F f, R failed,
                                                      util::ChannelSender<ContentItem>& sender) {
  using namespace net::experimental::awaitable_operators;
  auto [result_sender, result] = util::oneshot<R>();
  net::post(util::blocking_pool(),
            [f = std::move(f), result_sender = std::move(result_sender)]() mutable {
              std::optional<R> value;
              try {
                value.emplace(f());
              } catch (const std::exception&) {
              }
              if (value) result_sender.send(std::move(*value));
            });
  auto first = co_await (result.recv() || sender.closed());
  if (first.index() == 1) co_return std::nullopt;
  auto value = std::get<0>(std::move(first));
  if (!value) co_return std::move(failed);
  co_return value;
}

// Reads a pipe-like source as its bytes arrive: every read takes what is
// there, up to a buffer's room, and sends it on at once. Ends at the end of
// the data, at a read error (sent as the last item) or when the consumer is
// gone, which it notices also while it waits. Returns the count of bytes
// read.
net::awaitable<std::uint64_t> read_pipe_into_sender(int fd,
                                                    util::ChannelSender<ContentItem>& sender) {
  using namespace net::experimental::awaitable_operators;
  // Owns the descriptor from here on.
  net::posix::stream_descriptor source(co_await net::this_coro::executor, fd);
  std::uint64_t total = 0;
  for (;;) {
    // Waits first: a pipe that nobody has opened for writing yet reads as
    // ended, but becomes ready only once a writer has come and sent
    // something, or gone again.
    boost::system::error_code waited;
    auto ready = co_await (source.async_wait(net::posix::stream_descriptor::wait_read,
                                             net::redirect_error(net::use_awaitable, waited)) ||
                           sender.closed());
    if (ready.index() == 1) break;
    if (waited) {
      const IoError error{std::make_error_code(std::errc::io_error), waited.message()};
      log::error("Failed to read file content: {}", error.message);
      co_await sender.send(util::unexpected(error));
      break;
    }
    std::shared_ptr<std::uint8_t[]> buffer = util::chunk_pool::take();
    ssize_t n = 0;
    do {
      n = ::read(fd, buffer.get(), kReadRoom);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n == 0) break;
    if (n < 0) {
      const IoError error = IoError::from_errno(errno);
      log::error("Failed to read file content: {}", error.message);
      co_await sender.send(util::unexpected(error));
      break;
    }
    const auto count = static_cast<std::size_t>(n);
    total += count;
    if (!co_await sender.send(Bytes(std::move(buffer), count))) break;
  }
  co_return total;
}

// The reading loop of a file on disk (read_file_into_sender).
net::awaitable<std::uint64_t> read_disk_into_sender(std::shared_ptr<Descriptor> file,
                                                    util::ChannelSender<ContentItem>& sender) {
  std::uint64_t total = 0;
  for (;;) {
    // Every chunk gets a buffer of its own, so it can be handed out as it is
    // while the next read fills another. The buffers come from the pool: a
    // fresh allocation per chunk costs the kernel a page fault and the
    // clearing of every page, for every megabyte sent.
    std::shared_ptr<std::uint8_t[]> buffer = util::chunk_pool::take();
    auto read_once = [file, buffer]() {
      ReadResult result;
      do {
        result.count = ::read(file->fd, buffer.get(), kReadRoom);
      } while (result.count < 0 && errno == EINTR);
      if (result.count < 0) result.error = errno;
      return result;
    };
    const std::optional<ReadResult> read =
        co_await on_pool_while_wanted(std::move(read_once), ReadResult{-1, EIO}, sender);
    if (!read || read->count == 0) break;
    if (read->count < 0) {
      const IoError error = IoError::from_errno(read->error);
      log::error("Failed to read file content: {}", error.message);
      co_await sender.send(util::unexpected(error));
      break;
    }
    const auto n = static_cast<std::size_t>(read->count);
    total += n;
    if (!co_await sender.send(Bytes(std::move(buffer), n))) break;
  }
  co_return total;
}

// What is left of a file after its first part: read as it comes (a pipe)
// or on the pool a chunk at a time, on a strand of the runtime.
net::awaitable<void> read_rest(OpenResult opened, std::uint64_t total,
                               util::ChannelSender<ContentItem> sender) {
  std::optional<IoError> failure;
  try {
    if (opened.pipe_like) {
      total += co_await read_pipe_into_sender(std::exchange(opened.file->fd, -1), sender);
    } else {
      total += co_await read_disk_into_sender(opened.file, sender);
    }
  } catch (const std::exception& e) {
    failure = io_error_from(e);
  }
  if (failure) {
    log::error("Failed to read file content: {}", failure->message);
    co_await sender.send(util::unexpected(std::move(*failure)));
  }
  log::info("Finished reading file content ({} bytes)", total);
}

// The reader of a path, on the pool: opens the file and reads its first part
// (all of a small file), which may take as long as the source likes (a hung
// network mount); nothing of it runs on the consumer's loop, so a consumer
// that goes away meanwhile is not held up. The first items go into the fresh
// channel without waiting (it has room for them); what is left is read on by
// a task of the runtime.
void open_and_hand_over(const std::string& path, util::ChannelSender<ContentItem> sender) {
  OpenResult opened;
  try {
    opened = open_and_read_first(path);
  } catch (const std::exception&) {
    opened = OpenResult{};
    opened.error = EIO;
  }
  if (!opened.file && !opened.at_end) {
    const IoError error = IoError::from_errno(opened.error);
    log::error("Failed to open {}: {}", path, error.message);
    IoError item{error.code, util::format("Failed to open {}: {}", path, error.message)};
    sender.try_send(util::unexpected(std::move(item)));
    return;
  }
  const std::uint64_t total = opened.count;
  bool more = !opened.at_end;
  if (opened.count > 0 &&
      sender.try_send(Bytes(std::move(opened.buffer), opened.count)) != util::TrySendResult::Sent) {
    more = false;
  }
  if (more && opened.read_error != 0) {
    const IoError error = IoError::from_errno(opened.read_error);
    log::error("Failed to read file content: {}", error.message);
    sender.try_send(util::unexpected(error));
    more = false;
  }
  if (!more) {
    log::info("Finished reading file content ({} bytes)", total);
    return;
  }
  util::spawn_detached(read_rest(std::move(opened), total, std::move(sender)));
}

}  // namespace

boost::asio::awaitable<std::uint64_t> read_file_into_sender(
    int fd, util::ChannelSender<ContentItem>& sender) {
  // A read held up by its source stays with the pool when the consumer goes
  // away: it gets a descriptor of its own, which the caller's close leaves
  // alone.
  const int own = ::dup(fd);
  if (own < 0) {
    const IoError error = IoError::from_errno(errno);
    log::error("Failed to read file content: {}", error.message);
    co_await sender.send(util::unexpected(error));
    co_return 0;
  }
  co_return co_await read_disk_into_sender(std::make_shared<Descriptor>(own), sender);
}

ContentStream into_stream(FileContent content) {
  if (auto* stream = content.as_stream()) {
    log::info("Reading file content via byte stream from application");
    return ContentStream(std::move(stream->chunks));
  }
  auto& path = content.as_path()->path;
  log::info("Reading file content from path: {}", path);
  auto [sender, receiver] = util::bounded_channel<ContentItem>(kChannelCapacity);
  net::post(util::blocking_pool(), [path = std::move(path), sender = std::move(sender)]() mutable {
    open_and_hand_over(path, std::move(sender));
  });
  return ContentStream(std::move(receiver));
}

}  // namespace trevalin::storage::read

#include <trevalin/model/file_content.hpp>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>

#include <trevalin/util/chunk_pool.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

namespace trevalin::model::transfer {
namespace {

using util::Bytes;
using util::error::IoError;

// Each read has at least kMinFreeRoom bytes of room: a whole pooled buffer.
constexpr std::size_t kMinFreeRoom = 512 * 1024;
constexpr std::size_t kReadRoom = util::chunk_pool::kChunkSize;
static_assert(kReadRoom >= kMinFreeRoom);
constexpr std::size_t kChannelCapacity = 4;

// The file opened and its first part read, in one trip to the pool. A file
// that fits into one buffer is read whole, its end seen and the file closed
// in that trip: one hand-off per small file instead of one per step.
struct OpenResult {
  int fd = -1;
  int error = 0;
  std::shared_ptr<std::uint8_t[]> buffer;
  std::size_t count = 0;
  int read_error = 0;
  bool at_end = false;  // the whole file is in `buffer`; `fd` is closed
};

OpenResult open_and_read_first(const std::string& path) {
  OpenResult result;
  result.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (result.fd < 0) {
    result.error = errno;
    return result;
  }
  result.buffer = util::chunk_pool::take();
  // Reads until the buffer is full, the file ends or a read fails.
  while (result.count < kReadRoom) {
    const ssize_t n = ::read(result.fd, result.buffer.get() + result.count, kReadRoom - result.count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.read_error = errno;
      return result;
    }
    if (n == 0) {
      result.at_end = true;
      ::close(result.fd);
      result.fd = -1;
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

boost::asio::awaitable<void> read_path(std::string path, util::ChannelSender<ContentItem> sender) {
  // Closures and braced temporaries are named before they meet a co_await:
  // g++ 12 destroys such temporaries of a co_await expression twice.
  auto open_file = [path]() { return open_and_read_first(path); };
  OpenResult opened;
  try {
    if (util::on_private_loop()) {
      // The caller has given its own thread to this call and waits on it
      // anyway: the opening read (all of a small file) is made right here,
      // without two thread hand-offs through the pool.
      opened = open_file();
    } else {
      opened = co_await util::run_blocking(std::move(open_file));
    }
  } catch (const std::exception&) {
    opened = OpenResult{};
    opened.error = EIO;
  }
  if (opened.fd < 0 && !opened.at_end) {
    const IoError error = IoError::from_errno(opened.error);
    log::error("Failed to open {}: {}", path, error.message);
    IoError item{error.code, util::format("Failed to open {}: {}", path, error.message)};
    co_await sender.send(util::unexpected(std::move(item)));
    co_return;
  }

  std::uint64_t total = opened.count;
  std::optional<IoError> failure;
  // The first part goes out as it was read, the rest (if any) read on.
  bool more = !opened.at_end;
  if (opened.count > 0 && !co_await sender.send(Bytes(std::move(opened.buffer), opened.count))) {
    more = false;
  }
  if (more && opened.read_error != 0) {
    const IoError error = IoError::from_errno(opened.read_error);
    log::error("Failed to read file content: {}", error.message);
    co_await sender.send(util::unexpected(error));
    more = false;
  }
  if (more) {
    try {
      total += co_await read_file_into_sender(opened.fd, sender);
    } catch (const std::exception& e) {
      failure = io_error_from(e);
    }
  }
  if (failure) {
    log::error("Failed to read file content: {}", failure->message);
    co_await sender.send(util::unexpected(std::move(*failure)));
  }
  log::info("Finished reading file content ({} bytes)", total);
  if (opened.fd >= 0) ::close(opened.fd);
}

}  // namespace

boost::asio::awaitable<std::uint64_t> read_file_into_sender(
    int fd, util::ChannelSender<ContentItem>& sender) {
  std::uint64_t total = 0;
  for (;;) {
    // Every chunk gets a buffer of its own, so it can be handed out as it is
    // while the next read fills another. The buffers come from the pool: a
    // fresh allocation per chunk costs the kernel a page fault and the
    // clearing of every page, for every megabyte sent.
    std::shared_ptr<std::uint8_t[]> buffer = util::chunk_pool::take();
    auto read_once = [fd, room = buffer.get()]() {
      ReadResult result;
      do {
        result.count = ::read(fd, room, kReadRoom);
      } while (result.count < 0 && errno == EINTR);
      if (result.count < 0) result.error = errno;
      return result;
    };
    const ReadResult read = co_await util::run_blocking(std::move(read_once));
    if (read.count == 0) break;
    if (read.count < 0) {
      const IoError error = IoError::from_errno(read.error);
      log::error("Failed to read file content: {}", error.message);
      co_await sender.send(util::unexpected(error));
      break;
    }
    const auto n = static_cast<std::size_t>(read.count);
    total += n;
    if (!co_await sender.send(Bytes(std::move(buffer), n))) break;
  }
  co_return total;
}

boost::asio::awaitable<std::optional<ContentItem>> ContentStream::next() {
  if (auto* items = std::get_if<util::ChannelReceiver<ContentItem>>(&source_)) {
    co_return co_await items->recv();
  }
  auto& chunks = std::get<util::ChannelReceiver<Bytes>>(source_);
  auto chunk = co_await chunks.recv();
  if (!chunk) co_return std::nullopt;
  co_return ContentItem(std::move(*chunk));
}

ContentStream::AtHand ContentStream::try_next() {
  const auto take = [](auto& receiver) {
    AtHand at_hand;
    if (auto item = receiver.try_recv()) {
      at_hand.ready = true;
      at_hand.item.emplace(std::move(*item));
    } else if (receiver.is_finished()) {
      // Nothing came between the look and the check: once finished, a
      // channel stays empty.
      at_hand.ready = true;
    }
    return at_hand;
  };
  if (auto* items = std::get_if<util::ChannelReceiver<ContentItem>>(&source_)) return take(*items);
  return take(std::get<util::ChannelReceiver<Bytes>>(source_));
}

ContentStream FileContent::into_stream(FileContent content) {
  return into_stream(std::move(content), util::runtime_executor());
}

ContentStream FileContent::into_stream(FileContent content,
                                       const boost::asio::any_io_executor& executor) {
  if (auto* stream = content.as_stream()) {
    log::info("Reading file content via byte stream from application");
    return ContentStream(std::move(stream->chunks));
  }
  auto& path = content.as_path()->path;
  log::info("Reading file content from path: {}", path);
  auto [sender, receiver] = util::bounded_channel<ContentItem>(kChannelCapacity);
  boost::asio::co_spawn(executor, read_path(std::move(path), std::move(sender)),
                        [](std::exception_ptr) {});
  return ContentStream(std::move(receiver));
}

}  // namespace trevalin::model::transfer

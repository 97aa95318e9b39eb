#include <trevalin/model/file_content.hpp>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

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

struct OpenResult {
  int fd = -1;
  int error = 0;
};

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
  auto open_file = [path]() {
    OpenResult result;
    result.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (result.fd < 0) result.error = errno;
    return result;
  };
  OpenResult opened;
  try {
    opened = co_await util::run_blocking(std::move(open_file));
  } catch (const std::exception&) {
    opened.fd = -1;
    opened.error = EIO;
  }
  if (opened.fd < 0) {
    const IoError error = IoError::from_errno(opened.error);
    log::error("Failed to open {}: {}", path, error.message);
    IoError item{error.code, util::format("Failed to open {}: {}", path, error.message)};
    co_await sender.send(util::unexpected(std::move(item)));
    co_return;
  }

  std::uint64_t total = 0;
  std::optional<IoError> failure;
  try {
    total = co_await read_file_into_sender(opened.fd, sender);
  } catch (const std::exception& e) {
    failure = io_error_from(e);
  }
  if (failure) {
    log::error("Failed to read file content: {}", failure->message);
    co_await sender.send(util::unexpected(std::move(*failure)));
  }
  log::info("Finished reading file content ({} bytes)", total);
  ::close(opened.fd);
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

ContentStream FileContent::into_stream(FileContent content) {
  if (auto* stream = content.as_stream()) {
    log::info("Reading file content via byte stream from application");
    return ContentStream(std::move(stream->chunks));
  }
  auto& path = content.as_path()->path;
  log::info("Reading file content from path: {}", path);
  auto [sender, receiver] = util::bounded_channel<ContentItem>(kChannelCapacity);
  util::spawn_detached(read_path(std::move(path), std::move(sender)));
  return ContentStream(std::move(receiver));
}

}  // namespace trevalin::model::transfer

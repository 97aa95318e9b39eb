#include <trevalin/crypto/hash.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <trevalin/util/log.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

namespace trevalin::crypto::hash {
namespace {

using boost::asio::experimental::awaitable_operators::operator||;
using util::error::IoError;

constexpr std::size_t kBufferSize = 512 * 1024;

// The open file and its two buffers: while the digest takes in the bytes of
// one, the blocking pool reads the next piece of the file into the other, so
// reading never waits for hashing nor hashing for reading. Shared with the
// read in flight, so that a cancelled hash can return at once while that read
// still finishes into memory that is alive; the last owner closes the file.
// The buffers hold at most kBufferSize bytes, and no more than the file's
// size and one: a small file is read whole by the first read and found ended
// by the second, without setting aside (and touching) a megabyte for it. Their
// contents are left as they come, since every read says what it filled.
struct HashedFile {
  int fd = -1;
  std::size_t buffer_size = kBufferSize;
  std::array<std::unique_ptr<std::uint8_t[]>, 2> buffers;

  HashedFile(int fd_, std::size_t buffer_size_)
      : fd(fd_),
        buffer_size(buffer_size_),
        buffers{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[buffer_size_]),
                std::unique_ptr<std::uint8_t[]>(new std::uint8_t[buffer_size_])} {}
  ~HashedFile() {
    if (fd >= 0) ::close(fd);
  }
  HashedFile(const HashedFile&) = delete;
  HashedFile& operator=(const HashedFile&) = delete;
};

struct ReadResult {
  ssize_t count = 0;
  int error = 0;
};

struct OpenResult {
  int fd = -1;
  int error = 0;
  // What the file held when it was opened (kBufferSize when unknown); it may
  // still grow, which only takes more reads.
  std::uint64_t size = kBufferSize;
};

void report(const ProgressCallback& on_progress, std::uint64_t total) {
  if (on_progress) on_progress(total);
}

}  // namespace

struct Sha256::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty()) EVP_DigestUpdate(context_->ctx, data.data(), data.size());
}

Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx, digest.data(), &length);
  return digest;
}

Digest sha256(std::span<const std::uint8_t> data) {
  Sha256 digest;
  digest.update(data);
  return digest.finish();
}

Digest sha256(std::string_view data) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::string HashError::to_string() const {
  switch (kind) {
    case Kind::Io:
      return "Failed to read the file: " + io.message;
    case Kind::Cancelled:
      return "Hashing has been cancelled";
  }
  return "Hashing failed";
}

boost::asio::awaitable<util::Expected<void, HashError>> read_and_hash_from_file(
    std::string path, Sha256& digest, util::CancellationToken cancel,
    const ProgressCallback& on_progress) {
  // Named, not a temporary of the co_await expression: g++ 12 destroys such
  // temporaries twice.
  auto open_file = [path]() {
    OpenResult result;
    result.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (result.fd < 0) {
      result.error = errno;
      return result;
    }
    struct stat status {};
    if (::fstat(result.fd, &status) == 0 && S_ISREG(status.st_mode)) {
      result.size = static_cast<std::uint64_t>(status.st_size);
    }
    return result;
  };
  const OpenResult opened = co_await util::run_blocking(std::move(open_file));
  if (opened.fd < 0)
    co_return util::unexpected(HashError::from_io(IoError::from_errno(opened.error)));

  // The whole file is read once, front to back: a larger read-ahead window
  // keeps a cold disk streaming while the digest works.
  ::posix_fadvise(opened.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  auto file = std::make_shared<HashedFile>(
      opened.fd, static_cast<std::size_t>(std::min<std::uint64_t>(opened.size + 1, kBufferSize)));
  // Reads the next piece into buffer `slot` on the blocking pool.
  auto start_read = [&file](std::size_t slot) {
    auto [done, read_result] = util::oneshot<ReadResult>();
    boost::asio::post(util::blocking_pool(), [file, slot, done = std::move(done)]() mutable {
      ReadResult result;
      do {
        result.count = ::read(file->fd, file->buffers[slot].get(), file->buffer_size);
      } while (result.count < 0 && errno == EINTR);
      if (result.count < 0) result.error = errno;
      done.send(result);
    });
    return std::move(read_result);
  };

  if (cancel.is_cancelled()) co_return util::unexpected(HashError::cancelled());
  std::size_t slot = 0;
  auto pending = start_read(slot);
  std::uint64_t total = 0;
  for (;;) {
    // The token first; then the read, which has usually finished while the
    // digest took in the last piece, so no wait needs to be set up for it.
    if (cancel.is_cancelled()) co_return util::unexpected(HashError::cancelled());
    std::optional<ReadResult> read = pending.try_recv();
    if (!read) {
      auto woke = co_await (cancel.cancelled() || pending.recv());
      if (cancel.is_cancelled()) co_return util::unexpected(HashError::cancelled());
      read = std::get<1>(std::move(woke));
    }
    if (!read) {
      co_return util::unexpected(
          HashError::from_io(IoError{std::make_error_code(std::errc::io_error), "read aborted"}));
    }
    if (read->count < 0)
      co_return util::unexpected(HashError::from_io(IoError::from_errno(read->error)));
    if (read->count == 0) break;

    // The next piece is on its way before this one is hashed. The file is
    // read by one read at a time, so the pieces arrive in order.
    const std::size_t filled = slot;
    slot ^= 1;
    pending = start_read(slot);

    const auto n = static_cast<std::size_t>(read->count);
    digest.update(std::span<const std::uint8_t>(file->buffers[filled].get(), n));
    total += n;
    report(on_progress, total);
  }
  co_return util::Expected<void, HashError>{};
}

boost::asio::awaitable<util::Expected<std::string, HashError>> sha256_file_content(
    model::transfer::FileContent content, util::CancellationToken cancel,
    ProgressCallback on_progress) {
  Sha256 digest;
  if (const auto* path = content.as_path()) {
    log::info("Hashing file content from path: {}", path->path);
    auto hashed = co_await read_and_hash_from_file(path->path, digest, cancel, on_progress);
    if (!hashed) co_return util::unexpected(std::move(hashed).error());
  } else {
    auto& chunks = content.as_stream()->chunks;
    std::uint64_t total = 0;
    for (;;) {
      if (cancel.is_cancelled()) co_return util::unexpected(HashError::cancelled());
      auto woke = co_await (cancel.cancelled() || chunks.recv());
      if (cancel.is_cancelled()) co_return util::unexpected(HashError::cancelled());
      std::optional<util::Bytes> chunk = std::get<1>(std::move(woke));
      if (!chunk) break;
      digest.update(chunk->span());
      total += chunk->size();
      report(on_progress, total);
    }
  }
  const Digest result = digest.finish();
  co_return to_hex(result);
}

}  // namespace trevalin::crypto::hash

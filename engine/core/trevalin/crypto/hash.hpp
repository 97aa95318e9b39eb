#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <trevalin/model/file_content.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/expected.hpp>

namespace trevalin::crypto::hash {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of the whole input at once.
Digest sha256(std::span<const std::uint8_t> data);
Digest sha256(std::string_view data);

// Two lower-case hexadecimal digits per byte, no separators.
std::string to_hex(std::span<const std::uint8_t> bytes);

// A running SHA-256 digest, fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> data);
  // Ends the digest; the object must not be fed afterwards.
  Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The failure of hashing a file's content.
struct HashError {
  enum class Kind { Io, Cancelled };

  Kind kind = Kind::Io;
  util::error::IoError io;  // Io only

  static HashError from_io(util::error::IoError error) { return {Kind::Io, std::move(error)}; }
  static HashError cancelled() { return {Kind::Cancelled, {}}; }

  // "Failed to read the file: {}" or "Hashing has been cancelled".
  std::string to_string() const;
};

// Called after each piece is in the digest, with the running count of bytes.
using ProgressCallback = std::function<void(std::uint64_t)>;

// The lower-case hexadecimal SHA-256 of the whole content. The token is looked
// at first on every wake, so a cancelled token wins over a ready read; a read
// still in flight on the blocking pool is not waited for.
boost::asio::awaitable<util::Expected<std::string, HashError>> sha256_file_content(
    model::transfer::FileContent content, util::CancellationToken cancel,
    ProgressCallback on_progress);

// The path case: opens `path` (not raced against the token) and feeds its bytes
// into `digest` in reads of 512 KiB; the next read runs on the blocking pool
// while the digest takes in the last one (two buffers, 1 MiB in all).
boost::asio::awaitable<util::Expected<void, HashError>> read_and_hash_from_file(
    std::string path, Sha256& digest, util::CancellationToken cancel,
    const ProgressCallback& on_progress);

}  // namespace trevalin::crypto::hash

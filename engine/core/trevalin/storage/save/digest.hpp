#pragma once

#include <trevalin/crypto/hash.hpp>
#include <trevalin/storage/save/chunk_drain.hpp>
#include <trevalin/util/bytes.hpp>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

// The check of a received file against the digest its sender announced.
namespace trevalin::storage::save {

// The SHA-256 of a body, computed while the body passes: the bytes go to a
// drain of their own that hashes them beside the reading and the writing, so
// checking costs no second pass and, while the hashing keeps pace with the
// disk, no time.
class BodyDigest {
 public:
  BodyDigest();

  // Waits while the hashing is far behind.
  boost::asio::awaitable<void> feed(util::Bytes chunk);

  // Lower-case hexadecimal, once every fed byte is in.
  boost::asio::awaitable<std::string> finish();

 private:
  std::shared_ptr<crypto::hash::Sha256> sha256_;
  ChunkDrain hashing_;
};

// Two hexadecimal digests are the same regardless of letter case.
bool digests_equal(std::string_view a, std::string_view b);

}  // namespace trevalin::storage::save

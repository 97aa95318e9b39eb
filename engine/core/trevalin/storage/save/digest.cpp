#include <trevalin/storage/save/digest.hpp>

#include <cstddef>
#include <utility>
#include <vector>

namespace trevalin::storage::save {

namespace net = boost::asio;

namespace {

// Bytes waiting to be hashed beyond which the reading of a body waits. More
// slack than for the disk: hashing runs at about the disk's pace, and a
// hashing job that loses its processor for a moment should not stall the
// reading.
constexpr std::size_t kHashQueueLimit = 16 * 1024 * 1024;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

BodyDigest::BodyDigest()
    : sha256_(std::make_shared<crypto::hash::Sha256>()),
      hashing_(
          [sha256 = sha256_](std::vector<util::Bytes>& batch) {
            for (const auto& piece : batch) sha256->update(piece.span());
            return 0;
          },
          kHashQueueLimit) {}

net::awaitable<void> BodyDigest::feed(util::Bytes chunk) {
  co_await hashing_.push(std::move(chunk));
}

net::awaitable<std::string> BodyDigest::finish() {
  co_await hashing_.finish();
  co_return crypto::hash::to_hex(sha256_->finish());
}

bool digests_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace trevalin::storage::save

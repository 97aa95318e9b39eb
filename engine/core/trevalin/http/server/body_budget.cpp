#include <trevalin/http/server/body_budget.hpp>

#include <trevalin/http/server/connection_limit.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/post.hpp>

#include <malloc.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace trevalin::http::server::body_budget {

namespace {

// A body this large was given memory of its own; when it ends, the allocator
// is asked to hand its free memory back to the system, so that a burst of
// large bodies does not leave the process large.
constexpr std::size_t kTrimAfter = 1024 * 1024;

void give_memory_back() {
  boost::asio::post(util::blocking_pool(), [] { ::malloc_trim(0); });
}

}  // namespace

Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::move(other.budget_)), key_(other.key_), bytes_(std::exchange(other.bytes_, 0)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    key_ = other.key_;
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool Reservation::grow(std::size_t bytes) {
  if (!budget_) return true;
  if (bytes == 0) return true;
  if (!budget_->take(key_, bytes)) return false;
  bytes_ += bytes;
  return true;
}

void Reservation::release() {
  auto budget = std::move(budget_);
  const std::size_t bytes = std::exchange(bytes_, 0);
  if (!budget || bytes == 0) return;
  budget->give_back(key_, bytes);
  if (bytes >= kTrimAfter) give_memory_back();
}

std::shared_ptr<BodyBudget> BodyBudget::create(std::size_t total, std::size_t per_address) {
  static std::once_flag tuned;
  std::call_once(tuned, [] {
#ifdef M_MMAP_THRESHOLD
    // Large blocks (bodies, records with long previews, their copies) get
    // memory of their own that goes back to the system when freed. Left to
    // itself the allocator raises this threshold after the first large block
    // is freed and keeps every later one in its heaps, where a burst of
    // large bodies leaves the process large long after they ended.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  });
  return std::make_shared<BodyBudget>(total, per_address);
}

Reservation BodyBudget::reserve(const boost::asio::ip::address& peer) {
  return Reservation(shared_from_this(), connection_limit::ConnectionLimiter::limit_key(peer));
}

std::size_t BodyBudget::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

bool BodyBudget::take(const boost::asio::ip::address& key, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes > total_ - taken_) return false;
  auto& mine = by_address_[key];
  if (bytes > per_address_ - mine) {
    if (mine == 0) by_address_.erase(key);
    return false;
  }
  mine += bytes;
  taken_ += bytes;
  return true;
}

void BodyBudget::give_back(const boost::asio::ip::address& key, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  taken_ -= std::min(bytes, taken_);
  if (auto it = by_address_.find(key); it != by_address_.end()) {
    if (it->second <= bytes) {
      by_address_.erase(it);
    } else {
      it->second -= bytes;
    }
  }
}

}  // namespace trevalin::http::server::body_budget

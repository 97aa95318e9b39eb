#include <trevalin/http/server/transport/body_budget.hpp>

#include <trevalin/http/server/transport/connection_limit.hpp>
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

std::vector<std::size_t> choose_bodies_to_close(const std::vector<StalledBody>& bodies,
                                                std::size_t needed,
                                                Clock::time_point stalled_before) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (bodies[i].bytes > 0 && bodies[i].last_progress <= stalled_before) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return bodies[a].last_progress < bodies[b].last_progress;
  });
  std::size_t freed = 0;
  std::size_t count = 0;
  while (count < order.size() && freed < needed) freed += bodies[order[count++]].bytes;
  if (freed < needed) return {};
  order.resize(count);
  return order;
}

Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::move(other.budget_)), holding_(std::move(other.holding_)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    holding_ = std::move(other.holding_);
  }
  return *this;
}

bool Reservation::grow(std::size_t bytes) {
  if (!budget_) return true;
  if (bytes == 0) return true;
  return budget_->take(*holding_, bytes);
}

void Reservation::progress() {
  if (budget_) budget_->progress(*holding_);
}

void Reservation::complete() {
  if (budget_) budget_->complete(*holding_);
}

bool Reservation::taken_back() const { return budget_ && budget_->taken_back(*holding_); }

std::size_t Reservation::bytes() const { return budget_ ? budget_->bytes_of(*holding_) : 0; }

void Reservation::release() {
  auto budget = std::move(budget_);
  auto holding = std::move(holding_);
  if (budget && holding) budget->release(holding);
}

std::shared_ptr<BodyBudget> BodyBudget::create(std::size_t total, std::size_t per_address,
                                               std::chrono::milliseconds stalled_after) {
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
  return std::make_shared<BodyBudget>(total, per_address, stalled_after);
}

Reservation BodyBudget::reserve(const boost::asio::ip::address& peer,
                                util::CancellationToken close) {
  auto holding = std::make_shared<Holding>();
  holding->key = connection_limit::ConnectionLimiter::limit_key(peer);
  holding->close = std::move(close);
  return Reservation(shared_from_this(), std::move(holding));
}

std::size_t BodyBudget::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

std::size_t BodyBudget::taken_back_count() const {
  std::lock_guard lock(mutex_);
  return taken_back_count_;
}

bool BodyBudget::take(Holding& holding, std::size_t bytes) {
  std::vector<util::CancellationToken> closing;
  {
    std::lock_guard lock(mutex_);
    if (holding.taken_back) return false;
    const auto mine = by_address_.find(holding.key);
    const std::size_t held = mine == by_address_.end() ? 0 : mine->second;
    // The share of one address is never made room for.
    if (bytes > per_address_ - held) return false;
    if (bytes > total_ - taken_ && !take_back(bytes - (total_ - taken_), holding, closing)) {
      return false;
    }
    by_address_[holding.key] += bytes;
    taken_ += bytes;
    holding.bytes += bytes;
    holding.last_progress = Clock::now();
    if (!holding.listed) {
      holding.position = holdings_.insert(holdings_.end(), &holding);
      holding.listed = true;
    }
  }
  // Outside the lock: each closed body's connection ends on its own strand.
  for (const auto& token : closing) token.cancel();
  return true;
}

bool BodyBudget::take_back(std::size_t needed, const Holding& requester,
                           std::vector<util::CancellationToken>& closing) {
  std::vector<StalledBody> bodies;
  std::vector<Holding*> candidates;
  for (Holding* listed : holdings_) {
    if (listed == &requester || listed->complete || listed->taken_back) continue;
    bodies.push_back(StalledBody{listed->last_progress, listed->bytes});
    candidates.push_back(listed);
  }
  const auto chosen = choose_bodies_to_close(bodies, needed, Clock::now() - stalled_after_);
  if (chosen.empty()) return false;
  for (const std::size_t index : chosen) {
    Holding& victim = *candidates[index];
    give_back(victim);
    victim.taken_back = true;
    ++taken_back_count_;
    closing.push_back(victim.close);
  }
  return true;
}

void BodyBudget::progress(Holding& holding) {
  std::lock_guard lock(mutex_);
  holding.last_progress = Clock::now();
}

void BodyBudget::complete(Holding& holding) {
  std::lock_guard lock(mutex_);
  holding.complete = true;
}

bool BodyBudget::taken_back(const Holding& holding) const {
  std::lock_guard lock(mutex_);
  return holding.taken_back;
}

std::size_t BodyBudget::bytes_of(const Holding& holding) const {
  std::lock_guard lock(mutex_);
  return holding.bytes;
}

void BodyBudget::give_back(Holding& holding) {
  taken_ -= std::min(holding.bytes, taken_);
  if (auto it = by_address_.find(holding.key); it != by_address_.end()) {
    if (it->second <= holding.bytes) {
      by_address_.erase(it);
    } else {
      it->second -= holding.bytes;
    }
  }
  if (holding.listed) {
    holdings_.erase(holding.position);
    holding.listed = false;
  }
}

void BodyBudget::release(const std::shared_ptr<Holding>& holding) {
  std::size_t bytes = 0;
  {
    std::lock_guard lock(mutex_);
    bytes = holding->bytes;
    // Memory taken back was given back when it was taken.
    if (!holding->taken_back) give_back(*holding);
    holding->bytes = 0;
  }
  if (bytes >= kTrimAfter) give_memory_back();
}

}  // namespace trevalin::http::server::body_budget

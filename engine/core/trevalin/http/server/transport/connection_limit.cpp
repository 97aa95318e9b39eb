/*
 * Keeps a total and a count per address of admitted connections, all under one mutex. Both acquire
 * methods check the limits and then call `admit`, whose permit shares the slot with the limiter's
 * list and keeps the limiter alive. Permits mark their slot busy or waiting, and
 * `acquire_making_room` picks the slot to evict by those marks. A slot's counts are given back
 * once, either at eviction or when its permit is released.
 */
#include <trevalin/http/server/transport/connection_limit.hpp>

namespace trevalin::http::server::connection_limit {

namespace ip = boost::asio::ip;

ConnectionPermit& ConnectionPermit::operator=(ConnectionPermit&& other) noexcept {
  if (this != &other) {
    release();
    limiter_ = std::move(other.limiter_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

// The members are emptied first, so a second call, such as the destructor's after an explicit
// release, does nothing. The local pointer also keeps the limiter, and thus its mutex, alive
// during the call.
void ConnectionPermit::release() {
  auto limiter = std::move(limiter_);
  auto slot = std::move(slot_);
  if (limiter && slot) limiter->release(slot);
}

std::optional<ip::address> ConnectionPermit::ip() const {
  if (!slot_) return std::nullopt;
  return slot_->key;
}

void ConnectionPermit::waiting() {
  if (!limiter_ || !slot_) return;
  std::lock_guard lock(limiter_->mutex_);
  slot_->busy = false;
  slot_->waiting_since = std::chrono::steady_clock::now();
}

// The check and the mark share the lock with the search for a slot to evict: either that search
// sees the slot busy and skips it, or this call sees the eviction and returns false.
bool ConnectionPermit::busy() {
  if (!limiter_ || !slot_) return true;
  std::lock_guard lock(limiter_->mutex_);
  if (slot_->evicted) return false;
  slot_->busy = true;
  return true;
}

util::CancellationToken ConnectionPermit::eviction() const {
  if (!slot_) return util::CancellationToken();
  return slot_->eviction;
}

std::shared_ptr<ConnectionLimiter> ConnectionLimiter::create(std::size_t max_total,
                                                             std::size_t max_per_ip) {
  return std::make_shared<ConnectionLimiter>(max_total, max_per_ip);
}

ip::address ConnectionLimiter::limit_key(const ip::address& address) {
  if (address.is_v6()) {
    // Rebuilding the address from its bytes drops the scope id, so the same address with different
    // scopes shares one count.
    const auto v6 = ip::address_v6(address.to_v6().to_bytes());
    if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6);
    return v6;
  }
  return address;
}

// Expects a key from `limit_key`: an IPv4-mapped loopback address would not be recognised here.
// For IPv4, any address whose first byte is 127 counts.
bool ConnectionLimiter::is_loopback_key(const ip::address& key) {
  if (key.is_v4()) return (key.to_v4().to_uint() >> 24) == 127;
  return key.to_v6() == ip::address_v6::loopback();
}

// A loopback slot gets no key, which tells `give_back` to leave `per_ip_` alone. The slot starts
// out waiting, so a connection that never sends anything can be evicted, its wait counted from
// admission.
ConnectionPermit ConnectionLimiter::admit(const ip::address& key, bool loopback) {
  if (!loopback) ++per_ip_[key];
  ++total_;
  auto slot = std::make_shared<ConnectionSlot>();
  if (!loopback) slot->key = key;
  slot->waiting_since = std::chrono::steady_clock::now();
  slot->position = slots_.insert(slots_.end(), slot);
  return ConnectionPermit(shared_from_this(), std::move(slot));
}

util::Expected<ConnectionPermit, LimitRefusal> ConnectionLimiter::try_acquire(
    const ip::address& address) {
  const ip::address key = limit_key(address);
  const bool loopback = is_loopback_key(key);
  std::lock_guard lock(mutex_);
  if (total_ >= max_total_) return util::unexpected(LimitRefusal::Total);
  if (!loopback) {
    const auto it = per_ip_.find(key);
    // With a limit of 8, the eighth connection finds a count of 7 and is admitted; the ninth finds
    // 8 and is refused.
    if (it != per_ip_.end() && it->second >= max_per_ip_) {
      return util::unexpected(LimitRefusal::PerAddress);
    }
  }
  return admit(key, loopback);
}

util::Expected<ConnectionPermit, LimitRefusal> ConnectionLimiter::acquire_making_room(
    const ip::address& address) {
  const ip::address key = limit_key(address);
  const bool loopback = is_loopback_key(key);
  util::CancellationToken evicted;
  util::Expected<ConnectionPermit, LimitRefusal> result = util::unexpected(LimitRefusal::Total);
  {
    std::lock_guard lock(mutex_);
    if (!loopback) {
      const auto it = per_ip_.find(key);
      if (it != per_ip_.end() && it->second >= max_per_ip_) {
        return util::unexpected(LimitRefusal::PerAddress);
      }
    }
    if (total_ >= max_total_) {
      ConnectionSlot* longest = nullptr;
      for (const auto& slot : slots_) {
        if (slot->busy) continue;
        // The strict comparison lets the connection admitted first win a tie, as the list is in
        // order of admission.
        if (longest == nullptr || slot->waiting_since < longest->waiting_since) {
          longest = slot.get();
        }
      }
      if (longest == nullptr) return util::unexpected(LimitRefusal::Total);
      // Set under the same lock as the counts are given back, so that the evicted permit's later
      // release does not give them back again.
      longest->evicted = true;
      evicted = longest->eviction;
      // Makes room for `admit` below: a total of 64 drops to 63 and returns to 64, never passing
      // the limit.
      give_back(*longest);
    }
    result = admit(key, loopback);
  }
  // Outside the lock: the evicted connection's own strand closes it.
  evicted.cancel();
  return result;
}

// May run only once per slot, since erasing it from the list invalidates `position`. An address
// whose count reaches zero leaves the map, which thus holds only addresses with open slots.
void ConnectionLimiter::give_back(ConnectionSlot& slot) {
  if (total_ > 0) --total_;
  if (slot.key) {
    if (auto it = per_ip_.find(*slot.key); it != per_ip_.end()) {
      if (it->second <= 1) {
        per_ip_.erase(it);
      } else {
        --it->second;
      }
    }
  }
  slots_.erase(slot.position);
}

void ConnectionLimiter::release(const std::shared_ptr<ConnectionSlot>& slot) {
  std::lock_guard lock(mutex_);
  // An evicted slot was given back when it was evicted.
  if (slot->evicted) return;
  give_back(*slot);
}

std::size_t ConnectionLimiter::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

// Gives 0 for a loopback address however many connections it has, since `admit` does not count
// those per address.
std::size_t ConnectionLimiter::count_for(const ip::address& address) const {
  std::lock_guard lock(mutex_);
  auto it = per_ip_.find(limit_key(address));
  return it == per_ip_.end() ? 0 : it->second;
}

}  // namespace trevalin::http::server::connection_limit

/*
 * Admits connections against two limits, one in total and one per peer address, with a single
 * mutex guarding both counts. Each success hands out a permit that shares ownership of the
 * limiter, so the limiter outlives its permits, and giving up the permit takes the slot back out
 * of the counts. Addresses are normalised before they become map keys, so acquiring, releasing and
 * looking up agree on one key.
 */
#include <trevalin/http/server/connection_limit.hpp>

namespace trevalin::http::server::connection_limit {

namespace ip = boost::asio::ip;

ConnectionPermit& ConnectionPermit::operator=(ConnectionPermit&& other) noexcept {
  // The slot held so far is freed before the other one is taken over; without this check a
  // self-move would give up its own slot.
  if (this != &other) {
    release();
    limiter_ = std::move(other.limiter_);
    ip_ = std::move(other.ip_);
  }
  return *this;
}

void ConnectionPermit::release() {
  // Moving the pointer out leaves the member null, so the destructor after an explicit release
  // frees nothing twice.
  auto limiter = std::move(limiter_);
  if (limiter) limiter->release(ip_);
}

std::shared_ptr<ConnectionLimiter> ConnectionLimiter::create(std::size_t max_total,
                                                             std::size_t max_per_ip) {
  return std::make_shared<ConnectionLimiter>(max_total, max_per_ip);
}

ip::address ConnectionLimiter::limit_key(const ip::address& address) {
  if (address.is_v6()) {
    // Rebuilding the address from its bytes drops the scope id: fe80::1%2 and fe80::1%3 share one
    // count.
    const auto v6 = ip::address_v6(address.to_v6().to_bytes());
    if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6);
    return v6;
  }
  return address;
}

bool ConnectionLimiter::is_loopback_key(const ip::address& key) {
  if (key.is_v4()) return (key.to_v4().to_uint() >> 24) == 127;
  return key.to_v6() == ip::address_v6::loopback();
}

util::Expected<ConnectionPermit, LimitRefusal> ConnectionLimiter::try_acquire(
    const ip::address& address) {
  const ip::address key = limit_key(address);
  const bool loopback = is_loopback_key(key);
  std::lock_guard lock(mutex_);
  if (total_ >= max_total_) return util::unexpected(LimitRefusal::Total);
  if (!loopback) {
    // The lookup inserts a zero entry for a new address. With a limit of 0 that entry is refused
    // at once and must be erased again, or refused peers would pile up in the map.
    auto& count = per_ip_[key];
    if (count >= max_per_ip_) {
      if (count == 0) per_ip_.erase(key);
      return util::unexpected(LimitRefusal::PerAddress);
    }
    ++count;
  }
  ++total_;
  return ConnectionPermit(shared_from_this(),
                          loopback ? std::nullopt : std::optional<ip::address>(key));
}

void ConnectionLimiter::release(const std::optional<ip::address>& key) {
  std::lock_guard lock(mutex_);
  if (total_ > 0) --total_;
  if (!key) return;
  if (auto it = per_ip_.find(*key); it != per_ip_.end()) {
    // The last permit of an address removes its entry, so the map holds only addresses with open
    // connections.
    if (it->second <= 1) {
      per_ip_.erase(it);
    } else {
      --it->second;
    }
  }
}

std::size_t ConnectionLimiter::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t ConnectionLimiter::count_for(const ip::address& address) const {
  std::lock_guard lock(mutex_);
  auto it = per_ip_.find(limit_key(address));
  return it == per_ip_.end() ? 0 : it->second;
}

}  // namespace trevalin::http::server::connection_limit

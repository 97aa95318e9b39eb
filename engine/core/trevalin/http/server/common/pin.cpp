/*
 * Guards a PIN with three counters: failures per address, per IPv6 /64 and for the whole guard.
 * check_pin takes the lock, reads the counts, refuses if a limit or back-off applies, and only
 * then looks at the given PIN. A wrong one raises all three counters; the right one clears them
 * for that client and the guard.
 */
#include <trevalin/http/server/common/pin.hpp>

#include <algorithm>

namespace trevalin::http::server::common::pin {

namespace {

// The /64 an IPv6 address belongs to; none for IPv4 and IPv4-mapped
// addresses, which are counted by address alone.
std::optional<boost::asio::ip::address> prefix_of(const boost::asio::ip::address& ip) {
  if (!ip.is_v6() || ip.to_v6().is_v4_mapped()) return std::nullopt;
  auto bytes = ip.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address(boost::asio::ip::address_v6(bytes));
}

std::uint32_t recorded(util::LruMap<boost::asio::ip::address, std::uint32_t>& map,
                       const std::optional<boost::asio::ip::address>& key) {
  // No key counts as zero failures, so IPv4 clients never reach the /64 limit.
  if (!key) return 0;
  const std::uint32_t* count = map.get(*key);
  return count == nullptr ? 0 : *count;
}

}  // namespace

void PinFailures::count_failure(Clock::time_point now) {
  if (total_ > 0 && now - last_failure_ >= kForgetFailuresAfter) total_ = 0;
  // Stops at the maximum, since wrapping to zero would make failures free again.
  if (total_ < UINT32_MAX) ++total_;
  last_failure_ = now;
  if (total_ <= kFreeFailures) return;
  const std::uint32_t doublings = total_ - kFreeFailures - 1;
  auto wait = std::chrono::duration_cast<Clock::duration>(kLongestBackOff);
  // The 11th failure waits 1 second, the 12th 2 and the 20th 512; the 21st would wait 1024 and is
  // capped at 900. The bound on doublings keeps the shift and the multiplication within 64 bits.
  if (doublings < 31) {
    wait = std::min(wait, std::chrono::duration_cast<Clock::duration>(kFirstBackOff) *
                              (std::int64_t{1} << doublings));
  }
  blocked_until_ = now + wait;
}

void PinFailures::reset_budget() {
  total_ = 0;
}

std::optional<AppError> check_pin(const std::optional<std::string>& pin,
                                  Guarded<PinFailures>& failures, const query::QueryMap& query,
                                  const boost::asio::ip::address& ip, Clock::time_point now) {
  if (!pin) return std::nullopt;
  auto list = failures.lock();
  const auto prefix = prefix_of(ip);
  const std::uint32_t count = recorded(list->by_address(), ip);
  const std::uint32_t prefix_count = recorded(list->by_prefix(), prefix);
  // Refused requests return before any counting, so they neither raise the counters nor lengthen
  // the wait.
  if (now < list->blocked_until() || count > kAllowedFailures ||
      prefix_count > kAllowedPrefixFailures) {
    return AppError::message(429, "Too many requests");
  }
  const auto given = query.find("pin");
  if (given == query.end()) return AppError::message(401, "PIN required");
  if (given->second == *pin) {
    list->by_address().erase(ip);
    if (prefix) list->by_prefix().erase(*prefix);
    list->reset_budget();
    return std::nullopt;
  }
  list->by_address().put(ip, count + 1);
  if (prefix) list->by_prefix().put(*prefix, prefix_count + 1);
  list->count_failure(now);
  return AppError::message(401, "Invalid PIN");
}

}  // namespace trevalin::http::server::common::pin

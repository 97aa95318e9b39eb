#pragma once

#include <trevalin/http/server/common/error.hpp>
#include <trevalin/http/server/common/query.hpp>
#include <trevalin/http/server/guarded.hpp>
#include <trevalin/util/lru_map.hpp>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The PIN guard of the routes that start a transfer.
namespace trevalin::http::server::common::pin {

using Clock = std::chrono::steady_clock;

// More recorded failures than this shut an address out.
inline constexpr std::uint32_t kAllowedFailures = 2;

// A host that owns an IPv6 /64 has as many addresses as it likes; more
// failures than this from one /64 shut the whole /64 out.
inline constexpr std::uint32_t kAllowedPrefixFailures = 9;

// Counting per address and per /64 still leaves a crowd of addresses a guess
// each. Every guard therefore also has a budget of its own: this many wrong
// PINs are free, each further one makes every request wait before a PIN is
// looked at again, the wait doubling from kFirstBackOff up to kLongestBackOff.
inline constexpr std::uint32_t kFreeFailures = 10;
inline constexpr std::chrono::seconds kFirstBackOff{1};
inline constexpr std::chrono::seconds kLongestBackOff{15 * 60};
// A guard that saw no wrong PIN for this long forgets the earlier ones.
inline constexpr std::chrono::hours kForgetFailuresAfter{24};

// The failures one PIN guard has seen.
class PinFailures {
 public:
  // Least recently used entries leave each map first.
  explicit PinFailures(std::size_t capacity) : by_address_(capacity), by_prefix_(capacity) {}

  // Wrong attempts per client address (without an IPv6 zone).
  util::LruMap<boost::asio::ip::address, std::uint32_t>& by_address() { return by_address_; }
  // Wrong attempts per IPv6 /64 (the address with its last 64 bits cleared).
  util::LruMap<boost::asio::ip::address, std::uint32_t>& by_prefix() { return by_prefix_; }

  // Wrong attempts of all clients since the guard last forgot them.
  std::uint32_t total() const { return total_; }
  // Until when no PIN is looked at.
  Clock::time_point blocked_until() const { return blocked_until_; }

  // Counts a wrong attempt towards the budget at `now`.
  void count_failure(Clock::time_point now);
  // The right PIN came: the budget is whole again.
  void reset_budget();

 private:
  util::LruMap<boost::asio::ip::address, std::uint32_t> by_address_;
  util::LruMap<boost::asio::ip::address, std::uint32_t> by_prefix_;
  std::uint32_t total_ = 0;
  Clock::time_point last_failure_{};
  Clock::time_point blocked_until_{};
};

// Compares the "pin" of the request's query with the configured PIN and
// counts wrong attempts of `ip` in `failures`. Nothing: the request may go on
// (no PIN configured, or the right one, which clears the address's count and
// the guard's budget). Otherwise the refusal to answer with:
//   429 "Too many requests" once three wrong attempts are recorded for the
//       address, ten for its IPv6 /64, or while the guard's budget makes
//       everyone wait (even for the right PIN),
//   401 "PIN required" without a "pin" (not counted),
//   401 "Invalid PIN" for any other value (counted).
// The PIN is compared byte for byte. The lock of `failures` is held only
// inside this call, so a check is one atomic step per address.
std::optional<AppError> check_pin(const std::optional<std::string>& pin,
                                  Guarded<PinFailures>& failures, const query::QueryMap& query,
                                  const boost::asio::ip::address& ip, Clock::time_point now);

inline std::optional<AppError> check_pin(const std::optional<std::string>& pin,
                                         Guarded<PinFailures>& failures,
                                         const query::QueryMap& query,
                                         const boost::asio::ip::address& ip) {
  return check_pin(pin, failures, query, ip, Clock::now());
}

}  // namespace trevalin::http::server::common::pin

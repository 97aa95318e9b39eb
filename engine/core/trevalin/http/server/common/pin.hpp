#pragma once

#include <trevalin/http/server/common/error.hpp>
#include <trevalin/http/server/common/query.hpp>
#include <trevalin/http/server/guarded.hpp>
#include <trevalin/util/lru_map.hpp>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The PIN guard of the routes that start a transfer.
namespace trevalin::http::server::common::pin {

// Wrong attempts per client address (without an IPv6 zone), least recently
// used first out.
using PinFailures = util::LruMap<boost::asio::ip::address, std::uint32_t>;

// More recorded failures than this shut the address out.
inline constexpr std::uint32_t kAllowedFailures = 2;

// Compares the "pin" of the request's query with the configured PIN and
// counts wrong attempts of `ip` in `failures`. Nothing: the request may go on
// (no PIN configured, or the right one, which clears the address's count).
// Otherwise the refusal to answer with:
//   429 "Too many requests" once three wrong attempts are recorded (even for
//       the right PIN),
//   401 "PIN required" without a "pin" (not counted),
//   401 "Invalid PIN" for any other value (counted).
// The PIN is compared byte for byte. The lock of `failures` is held only
// inside this call, so a check is one atomic step per address.
std::optional<AppError> check_pin(const std::optional<std::string>& pin,
                                  Guarded<PinFailures>& failures, const query::QueryMap& query,
                                  const boost::asio::ip::address& ip);

}  // namespace trevalin::http::server::common::pin

#pragma once

#include <trevalin/util/expected.hpp>

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace trevalin::http::server::connection_limit {

class ConnectionLimiter;

// Which limit turned a connection away.
enum class LimitRefusal { Total, PerAddress };

// One admitted connection's slot; giving it up (destruction or `release`)
// frees the slot. Move-only.
class ConnectionPermit {
 public:
  ConnectionPermit() = default;
  ConnectionPermit(ConnectionPermit&& other) noexcept
      : limiter_(std::move(other.limiter_)), ip_(std::move(other.ip_)) {}
  ConnectionPermit& operator=(ConnectionPermit&& other) noexcept;
  ConnectionPermit(const ConnectionPermit&) = delete;
  ConnectionPermit& operator=(const ConnectionPermit&) = delete;
  ~ConnectionPermit() { release(); }

  void release();

  // The address the permit was counted under; none for a loopback peer.
  const std::optional<boost::asio::ip::address>& ip() const { return ip_; }

 private:
  friend class ConnectionLimiter;
  ConnectionPermit(std::shared_ptr<ConnectionLimiter> limiter,
                   std::optional<boost::asio::ip::address> ip)
      : limiter_(std::move(limiter)), ip_(std::move(ip)) {}

  std::shared_ptr<ConnectionLimiter> limiter_;
  std::optional<boost::asio::ip::address> ip_;
};

// Accept-time limits of one server: connections in all, and per peer address
// (loopback peers are limited by the total only). Shared by both listeners.
class ConnectionLimiter : public std::enable_shared_from_this<ConnectionLimiter> {
 public:
  static constexpr std::size_t kDefaultMaxTotal = 64;
  static constexpr std::size_t kDefaultMaxPerIp = 8;

  static std::shared_ptr<ConnectionLimiter> create(std::size_t max_total, std::size_t max_per_ip);

  util::Expected<ConnectionPermit, LimitRefusal> try_acquire(const boost::asio::ip::address& ip);

  std::size_t max_total() const { return max_total_; }
  std::size_t max_per_ip() const { return max_per_ip_; }

  // Current counts, for diagnostics and tests.
  std::size_t total() const;
  std::size_t count_for(const boost::asio::ip::address& ip) const;

  // An IPv4-mapped IPv6 address counts as its IPv4 address.
  static boost::asio::ip::address limit_key(const boost::asio::ip::address& ip);
  static bool is_loopback_key(const boost::asio::ip::address& key);

  ConnectionLimiter(std::size_t max_total, std::size_t max_per_ip)
      : max_total_(max_total), max_per_ip_(max_per_ip) {}

 private:
  friend class ConnectionPermit;
  void release(const std::optional<boost::asio::ip::address>& key);

  const std::size_t max_total_;
  const std::size_t max_per_ip_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::map<boost::asio::ip::address, std::size_t> per_ip_;
};

}  // namespace trevalin::http::server::connection_limit

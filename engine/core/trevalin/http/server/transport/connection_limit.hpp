#pragma once

#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/expected.hpp>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace trevalin::http::server::connection_limit {

class ConnectionLimiter;

// Which limit turned a connection away.
enum class LimitRefusal { Total, PerAddress };

// What the limiter knows of one admitted connection.
struct ConnectionSlot {
  std::optional<boost::asio::ip::address> key;  // none for a loopback peer
  // Waiting for a request (its header, or idle between requests) since
  // `waiting_since`; not while a request is read or answered.
  bool busy = false;
  std::chrono::steady_clock::time_point waiting_since;
  // Closed to make room: its counts are already given back.
  bool evicted = false;
  util::CancellationToken eviction;
  std::list<std::shared_ptr<ConnectionSlot>>::iterator position;
};

// One admitted connection's slot; giving it up (destruction or `release`)
// frees the slot. Move-only.
class ConnectionPermit {
 public:
  ConnectionPermit() = default;
  ConnectionPermit(ConnectionPermit&& other) noexcept
      : limiter_(std::move(other.limiter_)), slot_(std::move(other.slot_)) {}
  ConnectionPermit& operator=(ConnectionPermit&& other) noexcept;
  ConnectionPermit(const ConnectionPermit&) = delete;
  ConnectionPermit& operator=(const ConnectionPermit&) = delete;
  ~ConnectionPermit() { release(); }

  void release();

  // The address the permit was counted under; none for a loopback peer.
  std::optional<boost::asio::ip::address> ip() const;

  // The connection waits for a request from now on: it may be closed to
  // make room for a new connection, the one that has waited longest first.
  void waiting();
  // The connection has a whole request header and is busy with it until it
  // calls `waiting` again. False when it was closed to make room already.
  bool busy();
  // Cancelled when the slot was given to a newer connection. A permit
  // without a slot never is.
  util::CancellationToken eviction() const;

 private:
  friend class ConnectionLimiter;
  ConnectionPermit(std::shared_ptr<ConnectionLimiter> limiter,
                   std::shared_ptr<ConnectionSlot> slot)
      : limiter_(std::move(limiter)), slot_(std::move(slot)) {}

  std::shared_ptr<ConnectionLimiter> limiter_;
  std::shared_ptr<ConnectionSlot> slot_;
};

// Accept-time limits of one server: connections in all, and per peer address
// (loopback peers are limited by the total only). Shared by both listeners.
class ConnectionLimiter : public std::enable_shared_from_this<ConnectionLimiter> {
 public:
  static constexpr std::size_t kDefaultMaxTotal = 64;
  static constexpr std::size_t kDefaultMaxPerIp = 8;

  static std::shared_ptr<ConnectionLimiter> create(std::size_t max_total, std::size_t max_per_ip);

  util::Expected<ConnectionPermit, LimitRefusal> try_acquire(const boost::asio::ip::address& ip);

  // As try_acquire, but when every slot is taken the connection that has
  // waited longest without a complete request is closed (its eviction token
  // cancelled, its slot given back at once) to admit this one. Connections
  // busy with a request are never closed for it; with none waiting, the
  // total limit refuses as before. The limit per address is checked first
  // and never makes room.
  util::Expected<ConnectionPermit, LimitRefusal> acquire_making_room(
      const boost::asio::ip::address& ip);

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
  // Both with the lock held.
  void give_back(ConnectionSlot& slot);
  ConnectionPermit admit(const boost::asio::ip::address& key, bool loopback);
  void release(const std::shared_ptr<ConnectionSlot>& slot);

  const std::size_t max_total_;
  const std::size_t max_per_ip_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::map<boost::asio::ip::address, std::size_t> per_ip_;
  // Every admitted connection's slot, in the order of admission.
  std::list<std::shared_ptr<ConnectionSlot>> slots_;
};

}  // namespace trevalin::http::server::connection_limit

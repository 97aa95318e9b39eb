#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

// The memory that request bodies read whole before their route runs (JSON
// records) may take, for a whole server: without a shared bound, connections
// that each send most of a large body and then wait hold that much memory
// each. One address may take only a share of it, so that one peer (or one
// host's many connections) cannot use it all.
namespace trevalin::http::server::body_budget {

class BodyBudget;

// Memory a body holds, given back when it ends (destruction). Move-only.
class Reservation {
 public:
  Reservation() = default;
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() { release(); }

  // Takes `bytes` more; false (nothing taken) when they do not fit.
  bool grow(std::size_t bytes);
  std::size_t bytes() const { return bytes_; }
  void release();

 private:
  friend class BodyBudget;
  Reservation(std::shared_ptr<BodyBudget> budget, boost::asio::ip::address key)
      : budget_(std::move(budget)), key_(key) {}

  std::shared_ptr<BodyBudget> budget_;
  boost::asio::ip::address key_;
  std::size_t bytes_ = 0;
};

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  static constexpr std::size_t kDefaultTotal = 64 * 1024 * 1024;
  // The largest JSON body (a prepare-upload) and a small record beside it.
  static constexpr std::size_t kDefaultPerAddress = (16 + 1) * 1024 * 1024;

  static std::shared_ptr<BodyBudget> create(std::size_t total, std::size_t per_address);

  // An empty reservation for a body from `peer` (an IPv4-mapped address
  // counts as its IPv4 address).
  Reservation reserve(const boost::asio::ip::address& peer);

  std::size_t taken() const;

  BodyBudget(std::size_t total, std::size_t per_address)
      : total_(total), per_address_(per_address) {}

 private:
  friend class Reservation;
  bool take(const boost::asio::ip::address& key, std::size_t bytes);
  void give_back(const boost::asio::ip::address& key, std::size_t bytes);

  const std::size_t total_;
  const std::size_t per_address_;
  mutable std::mutex mutex_;
  std::size_t taken_ = 0;
  std::map<boost::asio::ip::address, std::size_t> by_address_;
};

}  // namespace trevalin::http::server::body_budget

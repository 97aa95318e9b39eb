#pragma once

#include <trevalin/util/cancellation.hpp>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The memory that request bodies read whole before their route runs (JSON
// records) may take, for a whole server: without a shared bound, connections
// that each send most of a large body and then wait hold that much memory
// each. One address may take only a share of it, so that one peer (or one
// host's many connections) cannot use it all.
//
// When a new body does not fit, the memory of bodies that have stopped
// arriving is taken back, the body silent longest first: their connections
// are closed. A peer that sends most of a body and then waits thus holds the
// memory only until someone else needs it, not for the whole body time-out.
namespace trevalin::http::server::body_budget {

using Clock = std::chrono::steady_clock;

class BodyBudget;

// What the budget knows of one body that holds memory.
struct Holding {
  boost::asio::ip::address key;
  std::size_t bytes = 0;
  // When the body's last bytes arrived (or its memory was taken).
  Clock::time_point last_progress;
  // Read to its end: its memory is no longer taken back.
  bool complete = false;
  // Taken back for a newer body: its counts are given back already.
  bool taken_back = false;
  // Cancelled when the memory is taken back: the body's connection ends.
  util::CancellationToken close;
  // Where it is among the bodies that hold memory, while it holds some.
  bool listed = false;
  std::list<Holding*>::iterator position;
};

// Memory a body holds, given back when it ends (destruction). Move-only.
class Reservation {
 public:
  Reservation() = default;
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() { release(); }

  // Takes `bytes` more; false (nothing taken) when they do not fit, even
  // with the memory of stalled bodies taken back. Counts as progress.
  bool grow(std::size_t bytes);
  // Bytes of the body arrived just now.
  void progress();
  // The body has been read to its end: it is parsed now, and its memory is
  // never taken back.
  void complete();
  // The memory was taken back for a newer body (the connection is being
  // closed).
  bool taken_back() const;
  std::size_t bytes() const;
  void release();

 private:
  friend class BodyBudget;
  Reservation(std::shared_ptr<BodyBudget> budget, std::shared_ptr<Holding> holding)
      : budget_(std::move(budget)), holding_(std::move(holding)) {}

  std::shared_ptr<BodyBudget> budget_;
  std::shared_ptr<Holding> holding_;
};

// A body that holds memory and has received nothing for a while, as the
// choice of bodies to close sees it.
struct StalledBody {
  Clock::time_point last_progress;
  std::size_t bytes = 0;
};

// Which of `bodies` to close so that `needed` more bytes become free: those
// silent since before `stalled_before` only, the one silent longest first,
// no more than it takes. Empty when all of them together would not free
// enough (then none is closed). Gives indexes into `bodies`.
std::vector<std::size_t> choose_bodies_to_close(const std::vector<StalledBody>& bodies,
                                                std::size_t needed,
                                                Clock::time_point stalled_before);

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  static constexpr std::size_t kDefaultTotal = 64 * 1024 * 1024;
  // The largest JSON body (a prepare-upload) and a small record beside it.
  static constexpr std::size_t kDefaultPerAddress = (16 + 1) * 1024 * 1024;
  // A body that has received nothing for this long gives its memory up to a
  // newer one that does not fit otherwise. A sender on the same network
  // never pauses this long in the middle of a body but for a fault.
  static constexpr std::chrono::milliseconds kDefaultStalledAfter{std::chrono::seconds(3)};

  static std::shared_ptr<BodyBudget> create(
      std::size_t total, std::size_t per_address,
      std::chrono::milliseconds stalled_after = kDefaultStalledAfter);

  // An empty reservation for a body from `peer` (an IPv4-mapped address
  // counts as its IPv4 address). `close` is cancelled when the body's memory
  // is taken back; its connection must then end.
  Reservation reserve(const boost::asio::ip::address& peer,
                      util::CancellationToken close = util::CancellationToken());

  std::size_t taken() const;
  // Bodies whose memory was taken back, since the start.
  std::size_t taken_back_count() const;

  BodyBudget(std::size_t total, std::size_t per_address, std::chrono::milliseconds stalled_after)
      : total_(total), per_address_(per_address), stalled_after_(stalled_after) {}

 private:
  friend class Reservation;
  bool take(Holding& holding, std::size_t bytes);
  void progress(Holding& holding);
  void complete(Holding& holding);
  bool taken_back(const Holding& holding) const;
  std::size_t bytes_of(const Holding& holding) const;
  void release(const std::shared_ptr<Holding>& holding);
  // Both with the lock held.
  void give_back(Holding& holding);
  // Closes stalled bodies until `needed` bytes are free; false (none closed)
  // when they would not free enough. Their close tokens are added to
  // `closing`, to be cancelled once the lock is let go.
  bool take_back(std::size_t needed, const Holding& requester,
                 std::vector<util::CancellationToken>& closing);

  const std::size_t total_;
  const std::size_t per_address_;
  const std::chrono::milliseconds stalled_after_;
  mutable std::mutex mutex_;
  std::size_t taken_ = 0;
  std::size_t taken_back_count_ = 0;
  std::map<boost::asio::ip::address, std::size_t> by_address_;
  // Every body that holds memory (each reservation takes its own out before
  // it goes).
  std::list<Holding*> holdings_;
};

}  // namespace trevalin::http::server::body_budget

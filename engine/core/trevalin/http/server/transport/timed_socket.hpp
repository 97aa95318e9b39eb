#pragma once

// A plain TCP connection whose time limit costs nothing per read or write.
//
// beast's tcp_stream starts a timer wait with every read and write and
// cancels it when the operation completes: each step of a connection then
// schedules a timer (a system call when it is the earliest) and queues the
// cancelled wait as a handler of its own, which wakes another worker. A
// connection that carries one small upload makes a handful of such steps.
// Here one timer serves the whole connection: setting a limit only records
// the deadline, and the timer, never due later than the shortest limit the
// connection uses, looks at the deadline when it fires and either closes the
// socket or waits again. Nothing is cancelled until the connection ends.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace trevalin::http::server {

class TimedSocket {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Clock = std::chrono::steady_clock;

  // `shortest`: the shortest limit this connection will ever set; the timer
  // looks at the deadline at least that often while one is set.
  TimedSocket(boost::asio::ip::tcp::socket socket, Clock::duration shortest)
      : state_(std::make_shared<State>(std::move(socket), std::max(shortest, kFinestCheck))) {}
  TimedSocket(const TimedSocket&) = delete;
  TimedSocket& operator=(const TimedSocket&) = delete;
  ~TimedSocket() {
    // The pending wait, if any, completes as cancelled and finds nothing.
    boost::system::error_code ignored;
    state_->socket.close(ignored);
  }

  executor_type get_executor() noexcept { return state_->socket.get_executor(); }
  boost::asio::ip::tcp::socket& socket() noexcept { return state_->socket; }

  // The socket is closed once `limit` has passed, ending whatever waits on
  // it then (its operations complete as cancelled).
  void expires_after(Clock::duration limit) {
    State& state = *state_;
    state.deadline = Clock::now() + limit;
    if (!state.waiting) arm(state_, state.deadline);
  }

  void expires_never() { state_->deadline = Clock::time_point::max(); }

  void close() {
    boost::system::error_code ignored;
    state_->socket.close(ignored);
  }

  template <typename MutableBufferSequence, typename Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return state_->socket.async_read_some(buffers, std::forward<Token>(token));
  }

  template <typename ConstBufferSequence, typename Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return state_->socket.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  // A limit is never looked at more often than this.
  static constexpr Clock::duration kFinestCheck = std::chrono::milliseconds(10);

  struct State {
    State(boost::asio::ip::tcp::socket s, Clock::duration check)
        : socket(std::move(s)), timer(socket.get_executor()), every(check) {}
    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer timer;
    Clock::duration every;
    Clock::time_point deadline = Clock::time_point::max();
    bool waiting = false;
  };

  // Runs on the connection's own executor, like every other use of the
  // state, so the deadline needs no lock. The wait holds the state only
  // weakly: a connection that has ended is not kept by its timer.
  static void arm(const std::shared_ptr<State>& state, Clock::time_point deadline) {
    State& s = *state;
    s.waiting = true;
    // Due no later than any deadline that can be set before it fires.
    s.timer.expires_at(std::min(deadline, Clock::now() + s.every));
    s.timer.async_wait([weak = std::weak_ptr<State>(state)](boost::system::error_code ec) {
      auto state = weak.lock();
      if (!state) return;
      state->waiting = false;
      if (ec || !state->socket.is_open()) return;
      if (state->deadline == Clock::time_point::max()) return;
      if (Clock::now() >= state->deadline) {
        boost::system::error_code ignored;
        state->socket.close(ignored);
        return;
      }
      arm(state, state->deadline);
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace trevalin::http::server

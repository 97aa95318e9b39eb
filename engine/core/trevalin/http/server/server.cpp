/*
 * Starts the server and supervises it until it has stopped. Starting binds the listeners, fills in
 * the handle and spawns one supervisor coroutine, which owns the acceptors and races the two
 * accept loops against the shutdown signal. After the race comes one fixed teardown: close the
 * listeners, cancel the connections, wait for their tasks, then mark completion. The handle and
 * the supervisor share only the version 2 state and the completion record, so neither depends on
 * the other's lifetime.
 */
#include <trevalin/http/server/server.hpp>

#include <trevalin/http/server/transport/accept.hpp>
#include <trevalin/util/async_condition.hpp>
#include <trevalin/util/interface.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>
#include <trevalin/util/task_tracker.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <mutex>

namespace trevalin::http::server {

namespace net = boost::asio;
using net::ip::tcp;
using util::error::Error;
using util::error::ErrorChain;

// Shared by the supervisor, which finishes it once, and by the handle's waiters. The mutex guards
// the flag; the notifier pointer is never replaced, so it is read without the lock.
struct ServerHandle::Completion {
  std::mutex mutex;
  bool done = false;
  std::shared_ptr<util::AsyncCondition> changed = util::AsyncCondition::create();

  void finish() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    // The flag is already set here, so a waiter woken by this finds it true.
    changed->notify_all();
  }
};

namespace {

constexpr int kIpv4Backlog = 128;
constexpr int kIpv6Backlog = 1024;

// Keeps only the message text; callers can no longer compare the error code.
Error error_of(const boost::system::error_code& error) {
  return Error(error.message());
}

// Each step runs only if those before it succeeded, so the error returned is the first one. On
// failure the acceptor closes itself as it goes out of scope.
util::Expected<tcp::acceptor, Error> bind_ipv4(const net::any_io_executor& executor,
                                               std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  acceptor.open(tcp::v4(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(tcp::endpoint(net::ip::address_v4::any(), port), error);
  if (!error) tune_listener(acceptor);
  if (!error) acceptor.listen(kIpv4Backlog, error);
  if (error) return util::unexpected(error_of(error));
  return acceptor;
}

// Sends ListenerFailed without holding up the stop; when the channel is full
// a task of its own waits for room, because the owner must learn that its
// server is gone.
void announce_listener_failure(util::ChannelSender<ServerEventV2> events, const std::string& text) {
  if (events.try_send(ServerEventV2::ListenerFailed{text}) != util::TrySendResult::Full) return;
  // The lambda captures nothing and takes its data as parameters: those are kept in the
  // coroutine's frame, while captures would die with the temporary lambda.
  util::spawn_detached(
      [](util::ChannelSender<ServerEventV2> sender, std::string message) -> net::awaitable<void> {
        co_await sender.send(ServerEventV2::ListenerFailed{std::move(message)});
      }(std::move(events), text));
}

// Moved into the supervisor's coroutine frame and kept there until the end. The accept loops hold
// references to its acceptors, so they must have ended before it goes.
struct Supervisor {
  tcp::acceptor ipv4;
  std::optional<tcp::acceptor> ipv6;
  std::optional<TlsConfig> tls;
  AppState state;
  util::CancellationToken token;
  util::TaskTracker tracker;
  ShutdownReceiver shutdown;
  std::optional<util::ChannelSender<ServerEventV2>> events;
  std::shared_ptr<ServerHandle::Completion> completion;
  ConnectionTimeouts timeouts;
};

// Must not return by itself: its completion would win the race in supervise and stop the server. A
// missing or failed IPv6 listener therefore leads to an endless wait.
net::awaitable<void> ipv6_branch(Supervisor& s) {
  if (s.ipv6) {
    boost::system::error_code ignored;
    const auto address = s.ipv6->local_endpoint(ignored);
    Error failure = co_await start_server_with_listener(*s.ipv6, s.tls, s.state, s.token, s.tracker,
                                                        s.timeouts);
    log::error("IPv6 server listener failed on {}: {}", address, ErrorChain(failure));
  }
  // The IPv4 listener alone keeps the server up.
  const util::CancellationToken never;
  // Nobody else holds this token, so the wait ends only when the race cancels this branch.
  co_await never.cancelled();
}

net::awaitable<void> supervise(Supervisor s) {
  using namespace net::experimental::awaitable_operators;
  boost::system::error_code ignored;
  const auto ipv4_address = s.ipv4.local_endpoint(ignored);
  try {
    // The race resumes only when the losing branches have ended as well, so no accept loop is
    // still using the acceptors during the teardown below.
    auto outcome = co_await (
        start_server_with_listener(s.ipv4, s.tls, s.state, s.token, s.tracker, s.timeouts) ||
        ipv6_branch(s) || s.shutdown.recv());
    // Index 0 is the IPv4 loop, which yields only failures. A shutdown signal gives another index
    // and announces nothing.
    if (outcome.index() == 0) {
      const Error& failure = std::get<0>(outcome);
      log::error("Server listener failed on {}: {}", ipv4_address, ErrorChain(failure));
      if (s.events) {
        announce_listener_failure(std::move(*s.events), ErrorChain(failure).to_string());
        s.events.reset();
      }
    }
  } catch (const std::exception& e) {
    // The system refusing what serving needs (memory for a connection's
    // task, say): the server stops, and its owner must learn of it as of
    // any other listener failure.
    log::error("Server listener failed on {}: {}", ipv4_address, e.what());
    if (s.events) {
      announce_listener_failure(std::move(*s.events), e.what());
      s.events.reset();
    }
  }
  log::info("Server stopped on: {}", ipv4_address);

  // No connection is accepted from here on.
  s.ipv4.close(ignored);
  if (s.ipv6) s.ipv6->close(ignored);
  // Every connection task stops at once, requests in progress included.
  s.token.cancel();
  // Cancelling comes before this wait, which would otherwise last as long as the slowest
  // connection. With both accept loops over, no new task can join the tracker.
  s.tracker.close();
  co_await s.tracker.wait();
  // Signalled only after the connection tasks are gone, so no request is still running at this
  // point.
  if (s.state.v2) s.state.v2->stopped.cancel();
  s.events.reset();
  // Must stay last: wait_stopped and is_stopped report the server as ended from here on.
  s.completion->finish();
}

}  // namespace

util::Expected<tcp::acceptor, Error> bind_ipv6_only(const tcp::endpoint& address) {
  tcp::acceptor acceptor(util::runtime_executor());
  boost::system::error_code error;
  acceptor.open(tcp::v6(), error);
  // Without this the socket would also claim IPv4 traffic and clash with the IPv4 listener already
  // bound to the same port. It has to be set before bind.
  if (!error) acceptor.set_option(net::ip::v6_only(true), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.non_blocking(true, error);
  if (!error) acceptor.bind(address, error);
  if (!error) tune_listener(acceptor);
  if (!error) acceptor.listen(kIpv6Backlog, error);
  if (error) return util::unexpected(error_of(error));
  return acceptor;
}

std::vector<tcp::endpoint> select_local_addresses(const std::vector<net::ip::address>& addresses,
                                                  std::uint16_t port, bool ipv6) {
  std::vector<tcp::endpoint> selected;
  for (const auto& address : addresses) {
    if (address.is_v4()) {
      if ((address.to_v4().to_uint() >> 24) == 127) continue;
      selected.emplace_back(address, port);
    } else if (ipv6) {
      // Rebuilding from the bytes drops the scope id, so one address listed under different scopes
      // compares equal and is merged below.
      const auto v6 = net::ip::address_v6(address.to_v6().to_bytes());
      if (v6.is_loopback() || v6.is_link_local()) continue;
      selected.emplace_back(v6, port);
    }
  }
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  return selected;
}

// Lists the interfaces anew on each call, so the result follows network changes while the server
// runs.
std::vector<tcp::endpoint> ServerHandle::local_addresses() const {
  auto listed = util::interface::enumerate_interface_addresses();
  if (!listed) return {};
  std::vector<net::ip::address> addresses;
  for (const auto& item : *listed) addresses.push_back(item.address);
  return select_local_addresses(addresses, port, ipv6);
}

net::awaitable<void> ServerHandle::wait_stopped() const {
  if (!completion) co_return;
  // A copy of the pointer keeps the record alive if the handle is destroyed during the wait.
  auto state = completion;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(state->mutex);
      if (state->done) co_return;
      // Read under the lock while the flag is still false, so the notification from finish must
      // come later. If it comes before async_wait starts, the generation seen is already out of
      // date and the wakeup is not lost.
      seen = state->changed->generation();
    }
    co_await state->changed->async_wait(seen);
  }
}

bool ServerHandle::is_stopped() const {
  // A handle that was never started has no record and counts as stopped.
  if (!completion) return true;
  std::lock_guard lock(completion->mutex);
  return completion->done;
}

net::awaitable<void> ServerHandle::cancel_v2_session(std::string session_id) const {
  if (!v2) co_return;
  // The id is compared and the session called off inside one guarded call, so no other session can
  // take the slot in between.
  v2->session.with([&](std::optional<SessionStateV2>& slot) {
    if (!slot) return;
    const auto* active = std::get_if<SessionStateV2::Active>(&slot->value);
    if (active != nullptr && active->session.session_id == session_id) call_off(slot);
  });
}

net::awaitable<util::Expected<ServerHandle, Error>> start_with_port(
    state::ClientInfo client_info, std::uint16_t port, std::optional<TlsConfig> tls, WebConfig web,
    std::optional<InternalConfig> internal, std::optional<ServerConfigV2> v2,
    ShutdownReceiver shutdown, ServerOptions options) {
  // OpenSSL sets up its default provider itself on first use.
  AppState state =
      AppState::create(std::make_shared<Guarded<state::ClientInfo>>(std::move(client_info)),
                       std::move(internal), std::move(v2), std::move(web));

  // The supervisor and both accept loops run on this strand, so they share the Supervisor without
  // a lock.
  const auto executor = net::make_strand(util::runtime_executor());
  auto ipv4 = bind_ipv4(executor, port);
  if (!ipv4) co_return util::unexpected(std::move(ipv4).error());
  boost::system::error_code error;
  const auto bound = ipv4->local_endpoint(error);
  if (error) co_return util::unexpected(error_of(error));

  std::optional<tcp::acceptor> ipv6;
  // Uses the port actually bound: if port 0 was asked for and the system chose 40123, IPv6 is
  // tried on 40123.
  const tcp::endpoint ipv6_address(net::ip::address_v6::any(), bound.port());
  if (auto opened = bind_ipv6_only(ipv6_address)) {
    ipv6.emplace(std::move(*opened));
  } else {
    log::warn("Failed to start server on {}: {}", ipv6_address, ErrorChain(opened.error()));
  }

  // Set before the supervisor is spawned, so no request can run before the limit is in place.
  if (state.v2) state.v2->quiet_session_limit = options.timeouts.body_read;

  ServerHandle handle;
  handle.v2 = state.v2;
  handle.port = bound.port();
  handle.ipv6 = ipv6.has_value();
  handle.completion = std::make_shared<ServerHandle::Completion>();

  std::optional<util::ChannelSender<ServerEventV2>> events;
  if (state.v2) events = state.v2->events;
  // The handle was filled in above because the state and the IPv6 acceptor are moved away here.
  // The task is detached, so its end shows only through the completion record.
  net::co_spawn(
      executor,
      supervise(Supervisor{std::move(*ipv4), std::move(ipv6), std::move(tls), std::move(state),
                           util::CancellationToken(), util::TaskTracker(), std::move(shutdown),
                           std::move(events), handle.completion, options.timeouts}),
      net::detached);
  co_return handle;
}

}  // namespace trevalin::http::server

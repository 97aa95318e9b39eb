/*
 * Fans probes out as separate tasks, joins them again and builds the staged search on top.
 * `discover_staged` runs the announcement beside `staged_search`, which probes the known channels,
 * waits, and may go on to `scan_all`; that starts one subnet scan per interface address, and each
 * scan hands its hosts to `probe_all`. Tasks and their waiter share a counter under a mutex and
 * wake each other through an AsyncCondition. A cancellation token passed down the chain lets one
 * failed scan end its siblings, yet every join still waits for its counter to reach zero.
 */
#include <trevalin/discovery/discovery.hpp>

#include <trevalin/util/async_condition.hpp>
#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace trevalin::discovery {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;
namespace ip = boost::asio::ip;

namespace {

// Keeps an interface address in the state's running scans until released.
class ScanGuard {
 public:
  ScanGuard(std::shared_ptr<DiscoveryState> state, ip::address_v4 address)
      : state_(std::move(state)), address_(address) {}
  ScanGuard(const ScanGuard&) = delete;
  ScanGuard& operator=(const ScanGuard&) = delete;
  ~ScanGuard() { state_->end_scan(address_); }

 private:
  std::shared_ptr<DiscoveryState> state_;
  ip::address_v4 address_;
};

// Counts tasks and gathers their finds; `wait_below(n)` completes once fewer
// than n run.
struct ProbePool {
  std::mutex mutex;
  std::size_t running = 0;
  std::vector<StatefulDevice> found;  // in the order the probes finished
  std::shared_ptr<util::AsyncCondition> changed = util::AsyncCondition::create();

  // The generation is read under the lock that guards `running`, so a probe that finishes between
  // the unlock and the wait notifies after `seen` was taken and its wake-up is not missed. The
  // lock is released before suspending, because the coroutine may resume on another thread and a
  // mutex has to be unlocked by the thread that locked it.
  awaitable<void> wait_below(std::size_t limit) {
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(mutex);
        if (running < limit) co_return;
        seen = changed->generation();
      }
      co_await changed->async_wait(seen);
    }
  }
  void finished(std::optional<StatefulDevice> device) {
    {
      // The count and the find change under one lock, so a waiter that sees `running` at zero also
      // sees every device found.
      std::lock_guard lock(mutex);
      --running;
      if (device) found.push_back(std::move(*device));
    }
    changed->notify_all();
  }
};

// Takes the client by value, since `probe` only borrows it and this task runs on its own.
// `finished` has to be called even without a find: `probe_all` waits for the count to fall to
// zero.
awaitable<void> probe_task(std::shared_ptr<DiscoveryState> state, TvHttpClientV2 client,
                           HttpChannel target, util::CancellationToken abandon,
                           std::shared_ptr<ProbePool> pool) {
  std::optional<StatefulDevice> device;
  try {
    auto outcome = co_await (abandon.cancelled() ||
                             state->probe(client, target.host, target.port, target.protocol));
    // Index 1 means the probe completed first; index 0 means the token was cancelled first, and
    // `||` then cancelled the probe.
    if (outcome.index() == 1) {
      auto& result = std::get<1>(outcome);
      // The outer test drops failed requests, the inner one an answer from our own device.
      if (result && *result) device = std::move(**result);
    }
  } catch (...) {
    // A probe that cannot even run counts as one that found nothing.
  }
  pool->finished(std::move(device));
}

// Probes every target over one shared client, at most kProbesInFlight at a
// time, started in order; a new probe starts as soon as one finishes.
awaitable<std::vector<StatefulDevice>> probe_all(std::shared_ptr<DiscoveryState> state,
                                                 TvHttpClientV2 client,
                                                 std::vector<HttpChannel> targets,
                                                 util::CancellationToken abandon) {
  auto pool = std::make_shared<ProbePool>();
  for (auto& target : targets) {
    // With 255 targets the first 50 start without waiting; the 51st waits until `running` has
    // dropped to 49. Racing the wait against the token wakes the loop when the scan is abandoned
    // while every slot is taken.
    co_await (abandon.cancelled() || pool->wait_below(kProbesInFlight));
    if (abandon.is_cancelled()) break;
    {
      std::lock_guard lock(pool->mutex);
      // Counted here and not inside the task, so that neither the limit nor the final wait
      // overlooks a task that has not begun to run.
      ++pool->running;
    }
    boost::asio::co_spawn(util::task_strand(),
                          probe_task(state, client, std::move(target), abandon, pool),
                          [](std::exception_ptr) {});
  }
  // Abandoned probes end at once, so nothing outlives an abandoned scan.
  co_await pool->wait_below(1);
  std::lock_guard lock(pool->mutex);
  co_return std::move(pool->found);
}

awaitable<DevicesResult> scan_subnet_until(std::shared_ptr<DiscoveryState> state,
                                           ip::address_v4 interface_address, std::uint16_t port,
                                           ProtocolType protocol, util::CancellationToken abandon) {
  if (!state->begin_scan(interface_address)) co_return std::vector<StatefulDevice>();
  // Built only after `begin_scan` succeeded: a refused scan must not remove the entry of the one
  // that is running. From here on every exit releases the address, including a client that could
  // not be made.
  const ScanGuard guard(state, interface_address);
  auto client = state->unpinned_client();
  if (!client) co_return util::unexpected(std::move(client.error()));
  std::vector<HttpChannel> targets;
  for (auto& host : subnet_scan_hosts(interface_address)) {
    targets.push_back(HttpChannel{std::move(host), port, protocol});
  }
  co_return co_await probe_all(state, std::move(*client), std::move(targets), std::move(abandon));
}

// Every scan at once; the first failure abandons the others.
awaitable<util::Expected<void, ClientError>> scan_all(
    std::shared_ptr<DiscoveryState> state, std::vector<ip::address_v4> interface_addresses,
    std::uint16_t port, ProtocolType protocol) {
  struct Join {
    std::mutex mutex;
    std::size_t running = 0;
    std::optional<ClientError> first_error;
    std::shared_ptr<util::AsyncCondition> changed = util::AsyncCondition::create();
  };
  auto join = std::make_shared<Join>();
  util::CancellationToken abandon;
  for (const auto& address : interface_addresses) {
    {
      std::lock_guard lock(join->mutex);
      ++join->running;
    }
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine frame. Captures would live in the temporary closure, which is gone before the
    // coroutine has finished.
    boost::asio::co_spawn(
        util::task_strand(),
        [](std::shared_ptr<DiscoveryState> state, ip::address_v4 address, std::uint16_t port,
           ProtocolType protocol, util::CancellationToken abandon,
           std::shared_ptr<Join> join) -> awaitable<void> {
          auto result = co_await scan_subnet_until(state, address, port, protocol, abandon);
          {
            std::lock_guard lock(join->mutex);
            --join->running;
            // The first error is kept and cancels the token that all the scans share; later errors
            // are dropped.
            if (!result && !join->first_error) {
              join->first_error = std::move(result.error());
              abandon.cancel();
            }
          }
          join->changed->notify_all();
        }(state, address, port, protocol, abandon, join),
        [join](std::exception_ptr error) {
          // The body already counted itself down on a normal end, so the handler does so only when
          // an exception cut the body short. Counting twice would wrap the unsigned counter, and
          // the join would never see zero.
          if (!error) return;
          {
            std::lock_guard lock(join->mutex);
            --join->running;
          }
          join->changed->notify_all();
        });
  }
  // Waits for all scans even after an error, so none is still running when the result is returned.
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(join->mutex);
      if (join->running == 0) break;
      seen = join->changed->generation();
    }
    co_await join->changed->async_wait(seen);
  }
  if (join->first_error) co_return util::unexpected(std::move(*join->first_error));
  co_return util::Expected<void, ClientError>();
}

awaitable<util::Expected<void, ClientError>> staged_search(
    DiscoveryHandle handle, std::vector<HttpChannel> known_channels,
    std::vector<ip::address_v4> interface_addresses, std::uint16_t port, ProtocolType protocol,
    std::chrono::milliseconds grace_period, std::uint64_t baseline) {
  // The devices found are not used here; their effect shows in the observation counter. An error
  // means that no client could be made, and it ends the search before any scan.
  auto known = co_await handle.discover_known_http_channels(std::move(known_channels));
  if (!known) co_return util::unexpected(std::move(known.error()));

  // The grace period starts after the known channels are done, so the times add up: 500 ms of
  // probing and a grace of 1000 ms put the scan at 1500 ms.
  boost::asio::steady_timer grace(co_await boost::asio::this_coro::executor, grace_period);
  co_await grace.async_wait(boost::asio::use_awaitable);

  // Anything observed since the start (a known channel answering, a peer
  // registering after our announcement) makes the expensive stage pointless.
  if (handle.state()->observations.load() != baseline)
    co_return util::Expected<void, ClientError>();
  co_return co_await scan_all(handle.state(), std::move(interface_addresses), port, protocol);
}

}  // namespace

std::vector<std::string> subnet_scan_hosts(const ip::address_v4& interface_address) {
  const auto bytes = interface_address.to_bytes();
  std::vector<std::string> hosts;
  hosts.reserve(255);
  for (unsigned last = 0; last <= 255; ++last) {
    if (last == bytes[3]) continue;
    const ip::address_v4 host(
        ip::address_v4::bytes_type{bytes[0], bytes[1], bytes[2], static_cast<unsigned char>(last)});
    hosts.push_back(host.to_string());
  }
  return hosts;
}

// The token is never cancelled, so every channel gets its probe. Channels that fail are simply
// absent from the list, which is in the order the probes finished, not that of `channels`.
awaitable<DevicesResult> DiscoveryHandle::discover_known_http_channels(
    std::vector<HttpChannel> channels) const {
  auto client = state_->unpinned_client();
  if (!client) co_return util::unexpected(std::move(client.error()));
  co_return co_await probe_all(state_, std::move(*client), std::move(channels),
                               util::CancellationToken());
}

awaitable<DevicesResult> DiscoveryHandle::scan_subnet(ip::address_v4 interface_address,
                                                      std::uint16_t port,
                                                      ProtocolType protocol) const {
  co_return co_await scan_subnet_until(state_, interface_address, port, protocol,
                                       util::CancellationToken());
}

awaitable<util::Expected<void, ClientError>> DiscoveryHandle::discover_staged(
    std::vector<HttpChannel> known_channels, std::vector<ip::address_v4> interface_addresses,
    std::uint16_t port, ProtocolType protocol, std::chrono::milliseconds grace_period) const {
  // Read before the announcement goes out, so that a device answering during the burst already
  // counts as an observation and spares the scan.
  const std::uint64_t baseline = state_->observations.load();
  // The burst runs to its end even when the search needs no scan.
  auto search = co_await (announce() && staged_search(*this, std::move(known_channels),
                                                      std::move(interface_addresses), port,
                                                      protocol, grace_period, baseline));
  co_return search;
}

}  // namespace trevalin::discovery

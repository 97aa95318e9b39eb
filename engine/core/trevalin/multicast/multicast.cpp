/*
 * Runs multicast discovery over a set of bound sockets. Binding in start leads to
 * start_with_sockets, which spawns a supervisor, and that spawns one receive loop per socket; the
 * loops pass parsed messages of other devices into the event channel. Announcements go the other
 * way, from a MulticastHandle through MulticastState::send to the sockets listed in the shared
 * state. One cancellation token links handle, supervisor and loops, so cancelling it ends reading
 * and announcing together. The supervisor finishes only after its last loop has ended, which is
 * what wait_stopped waits for.
 */
#include <trevalin/multicast/multicast.hpp>

#include <trevalin/model/limits.hpp>
#include <trevalin/util/async_condition.hpp>
#include <trevalin/util/format.hpp>
#include <trevalin/util/json_reader.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <sstream>
#include <string_view>

namespace trevalin::multicast {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

// Larger than the biggest UDP payload IPv4 can carry (65507 bytes), so a datagram is not cut
// short.
constexpr std::size_t kReceiveBufferSize = 65536;
// The tenth receive error in a row ends a loop.
constexpr std::uint32_t kMaxConsecutiveErrors = 9;
// Each delay starts when the previous send is done, so the datagrams of a burst leave roughly 100,
// 600 and 2600 ms after its start.
constexpr std::array<std::chrono::milliseconds, 3> kAnnounceDelays{100ms, 500ms, 2000ms};

// The receive loops of one supervisor; `all_ended` completes once none runs.
class LoopSet {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++live_;
  }
  // Notifies after releasing the mutex, so a waiter that wakes can take it at once to look at the
  // count.
  void ended() {
    {
      std::lock_guard lock(mutex_);
      --live_;
    }
    changed_->notify_all();
  }
  awaitable<void> all_ended() {
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(mutex_);
        if (live_ == 0) co_return;
        // Read under the same lock as the count: a loop that ends after this point notifies after
        // this generation was taken, so its change can be told apart from older ones.
        seen = changed_->generation();
      }
      co_await changed_->async_wait(seen);
    }
  }

 private:
  std::mutex mutex_;
  std::size_t live_ = 0;
  std::shared_ptr<util::AsyncCondition> changed_ = util::AsyncCondition::create();
};

// IPv6 text contains colons itself, so it is put in brackets to keep the port readable.
std::string endpoint_text(const boost::asio::ip::udp::endpoint& endpoint) {
  const PeerIp peer = peer_ip_from_endpoint(endpoint);
  if (peer.ip.is_v6()) return util::format("[{}]:{}", peer.to_string(), endpoint.port());
  return util::format("{}:{}", peer.to_string(), endpoint.port());
}

awaitable<void> wait_stop(util::OneshotReceiver<StopSignal>& stop) {
  if (stop) {
    co_await stop.recv();
    co_return;
  }
  // Without a stop signal only the loops themselves can end multicast.
  boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                    std::chrono::steady_clock::time_point::max());
  // The time point is out of reach, so this wait ends only when the other side of the race in
  // supervise finishes and cancels it.
  co_await forever.async_wait(use_awaitable);
}

// Owns the life of the loops: spawn them, wait for a stop or for their end, cancel, wait again,
// then release the send list. The second wait must come before the return, because the end of this
// coroutine is reported as the end of multicast.
awaitable<void> supervise(std::vector<MulticastSocket> sockets,
                          std::shared_ptr<MulticastState> state,
                          util::ChannelSender<MulticastEvent> events,
                          util::CancellationToken cancel, util::OneshotReceiver<StopSignal> stop) {
  auto loops = std::make_shared<LoopSet>();
  const auto executor = co_await boost::asio::this_coro::executor;
  for (auto& socket : sockets) {
    // Counted before the loop is spawned, so all_ended cannot see zero while a loop has yet to
    // start. The completion handler takes the count down after an exception as well as after a
    // normal return.
    loops->add();
    boost::asio::co_spawn(executor, receive_loop(std::move(socket), state, events, cancel),
                          [loops](std::exception_ptr) { loops->ended(); });
  }
  sockets.clear();

  // Whichever side completes first cancels the other; index 0 is the stop signal, index 1 the end
  // of all loops.
  const auto first = co_await (wait_stop(stop) || loops->all_ended());
  stop.close();
  if (first.index() == 1) {
    log::error("All multicast sockets failed, stopping multicast discovery");
    events.try_send(MulticastEvent{MulticastEvent::Stopped{}});
  }
  // Ends every loop still running and any announcement in progress.
  cancel.cancel();
  co_await loops->all_ended();
  state->clear_sockets();
}

}  // namespace

// A flag that is set once and never cleared, so a wait that begins after finish returns without
// suspending.
struct SupervisorDone {
  std::mutex mutex;
  bool finished = false;
  std::shared_ptr<util::AsyncCondition> changed = util::AsyncCondition::create();

  void finish() {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    changed->notify_all();
  }
  awaitable<void> wait() {
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(mutex);
        if (finished) co_return;
        seen = changed->generation();
      }
      co_await changed->async_wait(seen);
    }
  }
};

// The values are matched by position, so their order must follow MulticastMessageV2; swapping two
// strings here would still compile.
MulticastMessageV2 MulticastDevice::to_message() const {
  return MulticastMessageV2{alias,       version, device_model, device_type,
                            fingerprint, port,    protocol,     download};
}

std::string announced_message_json(const MulticastMessageV2& message) {
  auto object = nlohmann::ordered_json::object();
  model::discovery::append_members(object, message);
  object["announce"] = true;
  return object.dump();
}

// The IPv6 address is rebuilt from its bytes to leave the scope out of it; the scope travels only
// as the second argument. Scope id 3 is passed on as 3, while 0 is passed as no scope.
PeerIp peer_ip_from_endpoint(const boost::asio::ip::udp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v4()) return PeerIp(address);
  const auto v6 = address.to_v6();
  std::optional<std::uint32_t> scope;
  if (v6.scope_id() != 0) scope = static_cast<std::uint32_t>(v6.scope_id());
  return PeerIp(boost::asio::ip::address_v6(v6.to_bytes()), scope);
}

std::vector<SendSocket> MulticastState::sockets_snapshot() const {
  std::lock_guard lock(sockets_mutex);
  return sockets;
}

void MulticastState::clear_sockets() {
  std::lock_guard lock(sockets_mutex);
  sockets.clear();
}

// Only borrows the bytes, so the caller must keep them alive until the awaited send completes.
// send_datagram does not wait, so a full send buffer counts as a failure of that socket.
awaitable<void> MulticastState::send(std::span<const std::uint8_t> bytes) {
  // Our own copy: a stop that clears the list meanwhile leaves these sockets
  // open until this send is done.
  const auto targets = sockets_snapshot();
  for (const auto& entry : targets) {
    if (!entry.socket) continue;
    boost::system::error_code error;
    if (!socket::send_datagram(*entry.socket, entry.target, bytes, error)) {
      log::warn("Could not send multicast message to {}: {}", endpoint_text(entry.target),
                error.message());
    }
  }
  // Nothing above suspends, and without this statement the function would not be a coroutine.
  co_return;
}

MulticastHandle::MulticastHandle(std::shared_ptr<MulticastState> state,
                                 util::CancellationToken cancel,
                                 std::shared_ptr<SupervisorDone> done)
    : state_(std::move(state)), cancel_(std::move(cancel)), task_(std::make_shared<Task>()) {
  task_->done = std::move(done);
}

awaitable<void> MulticastHandle::wait_stopped() const {
  if (!task_) co_return;
  std::shared_ptr<SupervisorDone> done;
  {
    std::lock_guard lock(task_->mutex);
    // Moving the pointer out of the Task that all copies of the handle share leaves null behind,
    // so a later caller returns even while the supervisor still runs. The lock is released before
    // the wait.
    done = std::move(task_->done);
  }
  if (done) co_await done->wait();
}

awaitable<void> MulticastHandle::announce() const {
  if (!state_) co_return;
  // Copies held by the coroutine: once it has started, the handle it was called on may go away
  // during the delays.
  const auto state = state_;
  const auto cancel = cancel_;
  for (const auto delay : kAnnounceDelays) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    const auto woke = co_await (cancel.cancelled() || timer.async_wait(use_awaitable));
    if (woke.index() == 0) co_return;
    log::debug("Announcing via UDP multicast");
    // Lives in the loop body across the send below, which sees it only through a span.
    std::string datagram;
    try {
      datagram = announced_message_json(state->device.to_message());
    } catch (const std::exception& error) {
      // Only a text that is not UTF-8 makes the writer fail.
      log::error("Could not serialize multicast message: {}", error.what());
      continue;
    }
    co_await state->send(
        std::span(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()));
  }
}

awaitable<void> receive_loop(MulticastSocket socket, std::shared_ptr<MulticastState> state,
                             util::ChannelSender<MulticastEvent> events,
                             util::CancellationToken cancel) {
  std::vector<std::uint8_t> buffer(kReceiveBufferSize);
  std::uint32_t consecutive_errors = 0;
  for (;;) {
    auto woke = co_await (cancel.cancelled() || socket.source(std::span(buffer)));
    if (woke.index() == 0) co_return;
    const ReceivedDatagram datagram = std::get<1>(std::move(woke));
    if (datagram.error) {
      ++consecutive_errors;
      log::warn("Could not receive multicast message on interface {}: {}", socket.label,
                datagram.error.message());
      if (consecutive_errors > kMaxConsecutiveErrors) {
        log::error("Giving up on multicast interface {} after {} consecutive errors", socket.label,
                   consecutive_errors);
        co_return;
      }
      continue;
    }
    // Reset by any successful read, even of a foreign or unreadable datagram: nine errors, one
    // good read and nine more errors do not end the loop.
    consecutive_errors = 0;
    if (datagram.foreign) continue;

    // Limited to the received size, since the rest of the reused buffer may still hold bytes of
    // earlier datagrams.
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), datagram.size);
    auto message = util::json_reader::read<MulticastMessageV2>(text);
    if (!message) {
      log::warn("Could not parse multicast message from {}: {}", endpoint_text(datagram.source),
                message.error().to_string());
      continue;
    }
    // Our own announcement, looped back.
    if (message->fingerprint == state->device.fingerprint) continue;
    // Every announcement waits for its answer with what it says: only what
    // fits the bounds is kept.
    if (!model::limits::cut_to_bounds(*message)) {
      log::warn("Ignoring multicast message from {}: its fingerprint is too long",
                endpoint_text(datagram.source));
      continue;
    }

    MulticastEvent event{
        MulticastEvent::Message{std::move(*message), peer_ip_from_endpoint(datagram.source)}};
    // Raced against cancellation so that a send still waiting on the channel cannot hold up the
    // supervisor, which waits for every loop.
    const auto sent = co_await (cancel.cancelled() || events.send(std::move(event)));
    if (sent.index() == 0) co_return;
    if (!std::get<1>(sent)) {
      log::debug("Multicast event receiver dropped, stopping discovery");
      co_return;
    }
  }
}

awaitable<StartResult> start_with_sockets(MulticastConfig config,
                                          std::vector<MulticastSocket> sockets,
                                          util::OneshotReceiver<StopSignal> stop) {
  if (sockets.empty()) {
    // Dropping the only sender closes the event channel at once.
    config.events.reset();
    stop.close();
    co_return util::unexpected(util::error::Error(
        util::format("No network interface available for multicast on port {}", config.port)));
  }
  auto state = std::make_shared<MulticastState>();
  state->device = config.device;
  // Shares each socket with the send list before the vector is moved into the supervisor.
  for (const auto& socket : sockets)
    state->sockets.push_back(SendSocket{socket.target, socket.socket});
  util::CancellationToken cancel;
  // Finished by the completion handler below, which runs whether the supervisor returns or throws,
  // so wait_stopped is released in both cases.
  auto done = std::make_shared<SupervisorDone>();
  // The receive loops share the supervisor's strand.
  boost::asio::co_spawn(
      util::task_strand(),
      supervise(std::move(sockets), state, std::move(config.events), cancel, std::move(stop)),
      [done](std::exception_ptr) { done->finish(); });
  co_return MulticastHandle(state, cancel, done);
}

// Nothing is bound until the returned awaitable is awaited. On failure the sender is dropped and
// the stop receiver closed, as in start_with_sockets, so both outcomes look alike to the owner of
// the other ends.
awaitable<StartResult> start(MulticastConfig config, util::OneshotReceiver<StopSignal> stop) {
  auto sockets = socket::bind_multicast_sockets(config.group, config.group_v6, config.port,
                                                config.interfaces, config.interface_list);
  if (!sockets) {
    config.events.reset();
    stop.close();
    co_return util::unexpected(util::error::Error(sockets.error().message));
  }
  co_return co_await start_with_sockets(std::move(config), std::move(*sockets), std::move(stop));
}

}  // namespace trevalin::multicast

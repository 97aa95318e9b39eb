/*
 * Runs discovery as two coroutines: one binds the multicast sockets and starts the component, the
 * other turns its events into answers. An announcement goes from the event channel into the answer
 * queue, then to a task that registers with the sender over HTTP or HTTPS; the outcome updates the
 * device store, which may yield an event for the application. The tasks share one DiscoveryState,
 * kept alive by shared pointers. The multicast start is handed over through a MulticastSlot, where
 * a result and a stop exclude each other, so whichever comes first decides.
 */
#include <trevalin/discovery/discovery.hpp>

#include <trevalin/multicast/socket.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/format.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <variant>

namespace trevalin::discovery {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Takes one of the answer tasks' places, never counting past the bound even
// for a moment: the count is what callers read as the tasks in flight.
bool reserve_answer_task(std::atomic<std::size_t>& in_flight) {
  // A failed exchange reloads the count, so the bound is checked again before each attempt. With
  // one place left and two callers, one exchange succeeds and the other caller then reads the full
  // count and gets false.
  std::size_t current = in_flight.load();
  while (current < kMaxAnswerTasks) {
    if (in_flight.compare_exchange_weak(current, current + 1)) return true;
  }
  return false;
}

const char* scheme_of(ProtocolType protocol) {
  return protocol == ProtocolType::Https ? "https" : "http";
}

// Keeps the count of running answer tasks, and the sender's mark in the
// queue, for as long as one runs.
class AnswerSlot {
 public:
  AnswerSlot(std::shared_ptr<DiscoveryState> state, std::string fingerprint, bool repeat)
      : state_(std::move(state)), fingerprint_(std::move(fingerprint)), repeat_(repeat) {}
  // The moved-from slot is left with a null state, which the destructor checks, so a place handed
  // from the event loop into a task is given back exactly once.
  AnswerSlot(AnswerSlot&& other) noexcept
      : state_(std::move(other.state_)),
        fingerprint_(std::move(other.fingerprint_)),
        repeat_(other.repeat_) {}
  AnswerSlot(const AnswerSlot&) = delete;
  AnswerSlot& operator=(const AnswerSlot&) = delete;
  AnswerSlot& operator=(AnswerSlot&&) = delete;
  // The order matters: the sender's mark and both counts are released before the notification, so
  // that the event loop, once woken, finds the place free and the sender no longer being answered.
  ~AnswerSlot() {
    if (!state_) return;
    state_->answers.finished(fingerprint_);
    if (repeat_) state_->repeats_in_flight.fetch_sub(1);
    state_->answers_in_flight.fetch_sub(1);
    state_->answer_room->notify_all();
  }

 private:
  std::shared_ptr<DiscoveryState> state_;
  std::string fingerprint_;
  bool repeat_;
};

// The unnamed slot is held for its destructor alone. As a parameter it lives in the coroutine's
// frame, so the place is given back when the frame goes, even if the answer ends with an
// exception.
awaitable<void> answer_task(std::shared_ptr<DiscoveryState> state,
                            model::discovery::MulticastMessageV2 message, PeerIp sender,
                            AnswerSlot) {
  co_await answer_announcement(std::move(state), std::move(message), std::move(sender));
}

// Reads the multicast events as they come. Every announcement gets its
// answer: they wait in the answer queue, which picks the next one whenever
// fewer than the most answers run; only when the queue is full do datagrams
// wait in the sockets' receive buffers. None is dropped.
awaitable<void> event_task(std::shared_ptr<DiscoveryState> state,
                           util::ChannelReceiver<multicast::MulticastEvent> events) {
  for (;;) {
    while (state->answers.size() < kMaxWaitingAnswers) {
      auto event = events.try_recv();
      if (!event) break;
      if (std::holds_alternative<multicast::MulticastEvent::Stopped>(event->value)) {
        // Uses offer rather than emit, so a full or absent channel is not logged here. The loop
        // then goes on until the event channel itself is finished.
        state->offer(DiscoveryEvent{DiscoveryEvent::MulticastFailed{}});
        continue;
      }
      // The switch decides for each announcement as it is read.
      if (!state->answer_announcements.load(std::memory_order_relaxed)) continue;
      // With the switch off, announcements are still read and then discarded, so they do not pile
      // up in the channel.
      auto& message = std::get<multicast::MulticastEvent::Message>(event->value);
      state->answers.push(std::move(message.message), std::move(message.source));
    }
    if (events.is_finished()) {
      // Multicast has stopped: what still waits is not answered any more.
      state->answers.clear();
      co_return;
    }
    // The generation is read before the queue and the counts are looked at. A task that ends after
    // this point moves it on, so the waits below return instead of missing that notification.
    const std::uint64_t seen = state->answer_room->generation();
    if (state->answers.size() > 0) {
      if (reserve_answer_task(state->answers_in_flight)) {
        // The place is reserved before an item is taken, so no announcement leaves the queue
        // without a task to answer it. This loop alone raises the repeat count and tasks only
        // lower it, so a plain load followed by an add cannot exceed the bound.
        auto item = state->answers.take(state->repeats_in_flight.load() < kMaxRepeatAnswers);
        if (item) {
          if (!item->first) state->repeats_in_flight.fetch_add(1);
          // The slot copies the fingerprint before the message is moved into the task; built
          // later, it could release the wrong sender.
          AnswerSlot slot(state, item->message.fingerprint, !item->first);
          boost::asio::co_spawn(util::task_strand(),
                                answer_task(state, std::move(item->message),
                                            std::move(item->sender), std::move(slot)),
                                [](std::exception_ptr) {});
          continue;
        }
        // Only repeats wait and their share is taken.
        state->answers_in_flight.fetch_sub(1);
      }
      // A full queue can take in no event, so the loop waits only for an answer to end. Otherwise
      // a new event matters as well, since it may come from a sender that can be answered even
      // while the repeats' share is used up.
      if (state->answers.size() >= kMaxWaitingAnswers) {
        co_await state->answer_room->async_wait(seen);
      } else {
        co_await (events.wait_ready() || state->answer_room->async_wait(seen));
      }
      continue;
    }
    co_await events.wait_ready();
  }
}

}  // namespace

DiscoveryState::DiscoveryState(MulticastDevice device_, DeviceIdentity identity_,
                               std::chrono::milliseconds request_timeout_,
                               std::optional<util::ChannelSender<DiscoveryEvent>> events)
    : device(std::move(device_)),
      identity(std::move(identity_)),
      request_timeout(request_timeout_),
      has_event_channel_(events.has_value()),
      events_(std::move(events)) {}

RegisterDtoV2 DiscoveryState::register_dto() const {
  return RegisterDtoV2{device.alias,       device.version, device.device_model, device.device_type,
                       device.fingerprint, device.port,    device.protocol,     device.download};
}

util::Expected<TvHttpClientV2, ClientError> DiscoveryState::unpinned_client() const {
  // No expected fingerprint is passed, whereas dial passes the device's own over HTTPS.
  return TvHttpClientV2::try_new(identity.private_key_pem, identity.cert_pem, std::nullopt,
                                 request_timeout);
}

// Returns Closed both when no channel was configured and when the receiver is gone;
// has_event_channel_ lets emit tell the two apart. The mutex is held across the send, which does
// not wait for room.
util::TrySendResult DiscoveryState::offer(DiscoveryEvent event) {
  std::lock_guard lock(events_mutex_);
  if (!events_) return util::TrySendResult::Closed;
  return events_->try_send(std::move(event));
}

// Events that find the channel full are lost, not retried. The store is updated before its events
// reach this point, so devices() still shows the change.
void DiscoveryState::emit(DiscoveryEvent event) {
  switch (offer(std::move(event))) {
    case util::TrySendResult::Sent:
      break;
    case util::TrySendResult::Full:
      log::warn("Dropped a discovery event: {}", "channel full");
      break;
    case util::TrySendResult::Closed:
      // Without a channel the event is discarded, as configured.
      if (has_event_channel_) log::warn("Dropped a discovery event: {}", "channel closed");
      break;
  }
}

// Records the outcome of an exchange and returns whether it made the store report a new device,
// along with the stored device. A failed outbound attempt neither raises the observation count nor
// confirms the sender, so an unconfirmed sender keeps its priority in the answer queue.
std::pair<bool, StatefulDevice> DiscoveryState::observed(
    const DiscoveredDevice& device_, const ObservationKind& kind,
    const std::optional<AnnouncementSeen>& announcement) {
  if (kind.kind != ObservationKind::Kind::OutboundFailed) {
    observations.fetch_add(1);
    answers.confirmed(device_.fingerprint);
  }
  auto observation = store.observe(device_, kind, announcement, std::chrono::system_clock::now());
  // Looked at before the event is moved out on its way to the channel.
  const bool discovered = observation.event && std::holds_alternative<DiscoveryEvent::Discovered>(
                                                   observation.event->value);
  if (observation.event) emit(std::move(*observation.event));
  return {discovered, std::move(observation.device)};
}

// Returns false if a scan from this address is already under way. Only a caller that got true may
// call end_scan, or it would clear the mark of the scan still running.
bool DiscoveryState::begin_scan(const boost::asio::ip::address_v4& address) {
  std::lock_guard lock(scans_mutex_);
  return scans_.insert(address).second;
}

void DiscoveryState::end_scan(const boost::asio::ip::address_v4& address) {
  std::lock_guard lock(scans_mutex_);
  scans_.erase(address);
}

bool DiscoveryState::begin_dial_back(const std::string& fingerprint, const DeviceChannel& channel) {
  std::lock_guard lock(dial_backs_mutex_);
  // The key holds the channel too, so one device can be called back on two channels at once, but
  // not twice on the same one. As with scans, a caller that got false must not end the dial-back.
  const auto key = std::make_pair(fingerprint, channel);
  if (std::find(dial_backs_.begin(), dial_backs_.end(), key) != dial_backs_.end()) return false;
  if (dial_backs_.size() >= kMaxDialBacks) {
    log::debug("Not calling back {}: {} dial-backs are under way", channel.debug_text(),
               kMaxDialBacks);
    return false;
  }
  dial_backs_.push_back(key);
  return true;
}

void DiscoveryState::end_dial_back(const std::string& fingerprint, const DeviceChannel& channel) {
  std::lock_guard lock(dial_backs_mutex_);
  std::erase(dial_backs_, std::make_pair(fingerprint, channel));
}

// The descriptive fields come from the register answer, while the address and the fingerprint are
// those the caller used to reach the device.
DiscoveredDevice confirmed_device(const RegisterResponseDtoV2& answer, std::string host,
                                  std::uint16_t port, ProtocolType protocol,
                                  std::string fingerprint) {
  return DiscoveredDevice{
      answer.alias,           answer.version,
      answer.device_model,    answer.device_type,
      std::move(fingerprint), DeviceChannel{HttpChannel{std::move(host), port, protocol}},
      answer.download};
}

// Registers with a device and records what came of it. The announcement is set when the dial
// answers one, and empty otherwise; this decides how an unusable answer is treated.
awaitable<void> dial(std::shared_ptr<DiscoveryState> state, DiscoveredDevice device,
                     std::optional<AnnouncementSeen> announcement) {
  const HttpChannel channel = device.channel.http;
  const bool https = channel.protocol == ProtocolType::Https;
  // Over HTTPS only the device that owns the fingerprint may answer.
  auto client =
      TvHttpClientV2::try_new(state->identity.private_key_pem, state->identity.cert_pem,
                              https ? std::optional<std::string>(device.fingerprint) : std::nullopt,
                              state->request_timeout);
  // Failing to create the client says nothing about the device, so no observation is recorded.
  if (!client) {
    log::warn("Could not create the client to register with {}: {}", channel.host,
              util::error::ErrorChain(client.error().to_error()));
    co_return;
  }
  auto answer =
      co_await client->register_(https, channel.host, channel.port, state->register_dto());
  if (answer) {
    state->observed(confirmed_device(answer->response, channel.host, channel.port, channel.protocol,
                                     device.fingerprint),
                    ObservationKind::outbound_ok(), announcement);
    co_return;
  }
  const std::string error = util::error::ErrorChain(answer.error().to_error()).to_string();
  log::warn("Could not register with device {} ({}://{}:{}): {}", device.alias,
            scheme_of(channel.protocol), channel.host, channel.port, error);
  // Only an unreachable device counts as a failed channel. When an announcement led to the dial
  // and the device replied with an unusable answer, nothing is recorded, so this exchange does not
  // confirm the sender.
  if (answer.error().is_unreachable()) {
    state->observed(device, ObservationKind::outbound_failed(error), announcement);
  } else if (!announcement) {
    // The channel did answer, only not with a usable register answer.
    state->observed(device, ObservationKind::outbound_ok(), std::nullopt);
  }
}

awaitable<void> answer_announcement(std::shared_ptr<DiscoveryState> state,
                                    model::discovery::MulticastMessageV2 message, PeerIp sender) {
  // Taken before dialling, so the announcement's time does not include the time spent on the
  // request.
  const auto now = std::chrono::system_clock::now();
  DiscoveredDevice device{
      std::move(message.alias),
      std::move(message.version),
      std::move(message.device_model),
      message.device_type,
      std::move(message.fingerprint),
      DeviceChannel{HttpChannel{sender.to_string(), message.port, message.protocol}},
      message.download};
  co_await dial(std::move(state), std::move(device), AnnouncementSeen{now, std::move(sender)});
}

// Returns false and drops the result if stop came first. The check and the store share one lock,
// so an abandoned slot never gains a result.
bool MulticastSlot::settle(MulticastStart result) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_) return false;
    result_.emplace(std::move(result));
  }
  changed_->notify_all();
  return true;
}

bool MulticastSlot::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

// Empty while the start is still under way; a start that failed gives a value holding the error.
std::optional<MulticastStart> MulticastSlot::peek() const {
  std::lock_guard lock(mutex_);
  return result_;
}

awaitable<MulticastStart> MulticastSlot::ready() {
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(mutex_);
      if (result_) co_return *result_;
      if (abandoned_) co_return util::unexpected(util::error::Error("Multicast was stopped"));
      // Read under the same lock as the result, so a settle or stop that follows moves the
      // generation on and the wait returns. The lock's scope ends before the wait, since a mutex
      // must not stay held while the coroutine is suspended.
      seen = changed_->generation();
    }
    co_await changed_->async_wait(seen);
  }
}

// Gives the result if there is one, so that the caller can wait for the running component.
// Otherwise the slot is marked abandoned, and the start under way finds that out after binding or
// when it settles.
std::optional<MulticastStart> MulticastSlot::stop() {
  std::optional<MulticastStart> result;
  {
    std::lock_guard lock(mutex_);
    if (!result_) {
      abandoned_ = true;
    } else {
      result = *result_;
    }
  }
  changed_->notify_all();
  return result;
}

namespace {

// Binds the sockets on the blocking pool, then starts the component on the
// runtime; an instance stopped meanwhile gets none.
awaitable<void> bring_up_multicast(multicast::MulticastConfig config,
                                   util::OneshotReceiver<StopSignal> stop,
                                   std::shared_ptr<MulticastSlot> slot) {
  // Capturing by reference works because config lives in this coroutine's frame, and it is moved
  // from only after the bind has returned.
  auto bind = [&config] {
    return multicast::socket::bind_multicast_sockets(config.group, config.group_v6, config.port,
                                                     config.interfaces, config.interface_list);
  };
  auto sockets = co_await util::run_blocking(std::move(bind));
  // A placeholder: both branches that lead to settle replace it.
  MulticastStart started = util::unexpected(util::error::Error(""));
  if (slot->abandoned()) {
    // Stopped while the sockets were being bound: they close unused.
    config.events.reset();
    stop.close();
    // Returns without settling, as stop has already woken those waiting in ready.
    co_return;
  }
  if (!sockets) {
    // Giving up the sending end lets event_task find the channel finished and end.
    config.events.reset();
    stop.close();
    started = util::unexpected(util::error::Error(sockets.error().message));
  } else {
    started =
        co_await multicast::start_with_sockets(std::move(config), std::move(*sockets), std::move(stop));
  }
  // A stop that came meanwhile fired the stop signal first, which the
  // component sees as soon as it runs; nobody waits for it.
  slot->settle(std::move(started));
}

}  // namespace

// Returns at once, before the sockets are bound. Events that arrive before event_task runs wait in
// the channel.
DiscoveryHandle start_in_background(DiscoveryConfig config, util::OneshotReceiver<StopSignal> stop) {
  auto [multicast_events, multicast_receiver] =
      util::bounded_channel<multicast::MulticastEvent>(64);
  // The device is passed without a move because the state created below takes over the original.
  multicast::MulticastConfig multicast_config{config.multicast_group,
                                              config.multicast_group_v6,
                                              config.multicast_port,
                                              config.interface_filter,
                                              config.device,
                                              std::move(multicast_events),
                                              std::move(config.interface_list)};
  auto slot = std::make_shared<MulticastSlot>();
  boost::asio::co_spawn(util::task_strand(),
                        bring_up_multicast(std::move(multicast_config), std::move(stop), slot),
                        [](std::exception_ptr) {});

  auto state =
      std::make_shared<DiscoveryState>(std::move(config.device), std::move(config.identity),
                                       config.request_timeout, std::move(config.events));
  boost::asio::co_spawn(util::task_strand(),
                        event_task(state, std::move(multicast_receiver)),
                        [](std::exception_ptr) {});
  return DiscoveryHandle(std::move(state), std::move(slot));
}

// The handle is returned even if multicast failed to start; the caller learns of that through
// multicast().
awaitable<DiscoveryHandle> start(DiscoveryConfig config, util::OneshotReceiver<StopSignal> stop) {
  auto handle = start_in_background(std::move(config), std::move(stop));
  co_await handle.multicast_ready();
  co_return handle;
}

MulticastStart DiscoveryHandle::multicast() const {
  if (!multicast_) return util::unexpected(util::error::Error("Multicast is still starting"));
  if (auto result = multicast_->peek()) return std::move(*result);
  return util::unexpected(util::error::Error("Multicast is still starting"));
}

awaitable<void> DiscoveryHandle::multicast_ready() const {
  if (multicast_) (void)co_await multicast_->ready();
}

std::vector<StatefulDevice> DiscoveryHandle::devices() const {
  return state_->store.devices();
}

// An empty error means success. The result is false only for a device the store does not know, and
// only a success that the store applied confirms the sender.
bool DiscoveryHandle::report_outbound(const std::string& fingerprint, const DeviceChannel& channel,
                                      const std::optional<std::string>& error) const {
  auto outcome =
      state_->store.report_outbound(fingerprint, channel, error, std::chrono::system_clock::now());
  if (outcome.kind == store::ReportOutcome::Kind::NoSuchDevice) return false;
  if (!error && outcome.kind == store::ReportOutcome::Kind::Applied) {
    state_->answers.confirmed(fingerprint);
  }
  if (outcome.event) state_->emit(std::move(*outcome.event));
  return true;
}

void DiscoveryHandle::set_answer_announcements(bool answer) const {
  // Affects announcements read from now on; those already queued still get their answers.
  state_->answer_announcements.store(answer, std::memory_order_relaxed);
}

// Does not fire the stop signal itself, so a running component has to be told separately. If the
// start is still under way it is abandoned and the call returns at once.
awaitable<void> DiscoveryHandle::wait_stopped() const {
  if (!multicast_) co_return;
  const auto started = multicast_->stop();
  if (started && *started) co_await (*started)->wait_stopped();
}

// Called early, it waits for the start and then announces; after a failed or abandoned start it
// does nothing.
awaitable<void> DiscoveryHandle::announce() const {
  if (!multicast_) co_return;
  const auto started = co_await multicast_->ready();
  if (started) co_await started->announce();
}

}  // namespace trevalin::discovery

#include <trevalin/discovery/discovery.hpp>

#include <trevalin/util/error.hpp>
#include <trevalin/util/format.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <variant>

namespace trevalin::discovery {

using boost::asio::awaitable;

namespace {

const char* scheme_of(ProtocolType protocol) {
  return protocol == ProtocolType::Https ? "https" : "http";
}

// Keeps the count of running answer tasks for as long as one runs.
class AnswerSlot {
 public:
  explicit AnswerSlot(std::shared_ptr<DiscoveryState> state) : state_(std::move(state)) {}
  AnswerSlot(AnswerSlot&& other) noexcept : state_(std::move(other.state_)) {}
  AnswerSlot(const AnswerSlot&) = delete;
  AnswerSlot& operator=(const AnswerSlot&) = delete;
  AnswerSlot& operator=(AnswerSlot&&) = delete;
  ~AnswerSlot() {
    if (state_) state_->answers_in_flight.fetch_sub(1);
  }

 private:
  std::shared_ptr<DiscoveryState> state_;
};

awaitable<void> answer_task(std::shared_ptr<DiscoveryState> state,
                            model::discovery::MulticastMessageV2 message, PeerIp sender,
                            AnswerSlot) {
  co_await answer_announcement(std::move(state), std::move(message), std::move(sender));
}

awaitable<void> event_task(std::shared_ptr<DiscoveryState> state,
                           util::ChannelReceiver<multicast::MulticastEvent> events) {
  while (auto event = co_await events.recv()) {
    if (std::holds_alternative<multicast::MulticastEvent::Stopped>(event->value)) {
      state->offer(DiscoveryEvent{DiscoveryEvent::MulticastFailed{}});
      continue;
    }
    if (!state->answer_announcements.load(std::memory_order_relaxed)) continue;
    if (state->answers_in_flight.fetch_add(1) >= kMaxAnswerTasks) {
      state->answers_in_flight.fetch_sub(1);
      log::debug("Too many announcements being answered, dropping one");
      continue;
    }
    auto& message = std::get<multicast::MulticastEvent::Message>(event->value);
    AnswerSlot slot(state);
    boost::asio::co_spawn(
        util::runtime(),
        answer_task(state, std::move(message.message), std::move(message.source), std::move(slot)),
        [](std::exception_ptr) {});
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
  return TvHttpClientV2::try_new(identity.private_key_pem, identity.cert_pem, std::nullopt,
                                 request_timeout);
}

util::TrySendResult DiscoveryState::offer(DiscoveryEvent event) {
  std::lock_guard lock(events_mutex_);
  if (!events_) return util::TrySendResult::Closed;
  return events_->try_send(std::move(event));
}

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

std::pair<bool, StatefulDevice> DiscoveryState::observed(
    const DiscoveredDevice& device_, const ObservationKind& kind,
    const std::optional<AnnouncementSeen>& announcement) {
  if (kind.kind != ObservationKind::Kind::OutboundFailed) observations.fetch_add(1);
  auto observation = store.observe(device_, kind, announcement, std::chrono::system_clock::now());
  const bool discovered = observation.event && std::holds_alternative<DiscoveryEvent::Discovered>(
                                                   observation.event->value);
  if (observation.event) emit(std::move(*observation.event));
  return {discovered, std::move(observation.device)};
}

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
  const auto key = std::make_pair(fingerprint, channel);
  if (std::find(dial_backs_.begin(), dial_backs_.end(), key) != dial_backs_.end()) return false;
  dial_backs_.push_back(key);
  return true;
}

void DiscoveryState::end_dial_back(const std::string& fingerprint, const DeviceChannel& channel) {
  std::lock_guard lock(dial_backs_mutex_);
  std::erase(dial_backs_, std::make_pair(fingerprint, channel));
}

DiscoveredDevice confirmed_device(const RegisterResponseDtoV2& answer, std::string host,
                                  std::uint16_t port, ProtocolType protocol,
                                  std::string fingerprint) {
  return DiscoveredDevice{
      answer.alias,           answer.version,
      answer.device_model,    answer.device_type,
      std::move(fingerprint), DeviceChannel{HttpChannel{std::move(host), port, protocol}},
      answer.download};
}

awaitable<void> dial(std::shared_ptr<DiscoveryState> state, DiscoveredDevice device,
                     std::optional<AnnouncementSeen> announcement) {
  const HttpChannel channel = device.channel.http;
  const bool https = channel.protocol == ProtocolType::Https;
  // Over HTTPS only the device that owns the fingerprint may answer.
  auto client =
      TvHttpClientV2::try_new(state->identity.private_key_pem, state->identity.cert_pem,
                              https ? std::optional<std::string>(device.fingerprint) : std::nullopt,
                              state->request_timeout);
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
  if (answer.error().is_unreachable()) {
    state->observed(device, ObservationKind::outbound_failed(error), announcement);
  } else if (!announcement) {
    // The channel did answer, only not with a usable register answer.
    state->observed(device, ObservationKind::outbound_ok(), std::nullopt);
  }
}

awaitable<void> answer_announcement(std::shared_ptr<DiscoveryState> state,
                                    model::discovery::MulticastMessageV2 message, PeerIp sender) {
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

awaitable<DiscoveryHandle> start(DiscoveryConfig config, util::OneshotReceiver<StopSignal> stop) {
  auto [multicast_events, multicast_receiver] =
      util::bounded_channel<multicast::MulticastEvent>(64);
  multicast::MulticastConfig multicast_config{config.multicast_group,
                                              config.multicast_group_v6,
                                              config.multicast_port,
                                              config.interface_filter,
                                              config.device,
                                              std::move(multicast_events),
                                              std::move(config.interface_list)};
  auto multicast_handle = co_await multicast::start(std::move(multicast_config), std::move(stop));

  auto state =
      std::make_shared<DiscoveryState>(std::move(config.device), std::move(config.identity),
                                       config.request_timeout, std::move(config.events));
  boost::asio::co_spawn(util::runtime(), event_task(state, std::move(multicast_receiver)),
                        [](std::exception_ptr) {});
  co_return DiscoveryHandle(std::move(state), std::move(multicast_handle));
}

std::vector<StatefulDevice> DiscoveryHandle::devices() const {
  return state_->store.devices();
}

bool DiscoveryHandle::report_outbound(const std::string& fingerprint, const DeviceChannel& channel,
                                      const std::optional<std::string>& error) const {
  auto outcome =
      state_->store.report_outbound(fingerprint, channel, error, std::chrono::system_clock::now());
  if (outcome.kind == store::ReportOutcome::Kind::NoSuchDevice) return false;
  if (outcome.event) state_->emit(std::move(*outcome.event));
  return true;
}

void DiscoveryHandle::set_answer_announcements(bool answer) const {
  state_->answer_announcements.store(answer, std::memory_order_relaxed);
}

awaitable<void> DiscoveryHandle::wait_stopped() const {
  if (multicast_) co_await multicast_->wait_stopped();
}

awaitable<void> DiscoveryHandle::announce() const {
  if (multicast_) co_await multicast_->announce();
}

}  // namespace trevalin::discovery

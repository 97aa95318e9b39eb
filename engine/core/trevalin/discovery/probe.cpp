/*
 * Turns one exchange with a peer into a record in the store, for both directions. An outbound
 * probe registers with an address, settles which fingerprint to file the answer under and passes
 * it to `observed`. An inbound registration is recorded first, and the channel's state after that
 * record decides whether a dial-back follows. Dial-backs run as detached tasks; their key is
 * claimed in the shared state before the spawn and given up by a guard that travels with the task.
 */
#include <trevalin/discovery/discovery.hpp>

#include <trevalin/model/limits.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/co_spawn.hpp>

namespace trevalin::discovery {

using boost::asio::awaitable;

// `client` is borrowed across a suspension, so the caller keeps it alive until the probe ends;
// `discover` and `probe_task` hold it in their own coroutine frames.
awaitable<ProbeResult> DiscoveryState::probe(const TvHttpClientV2& client, std::string host,
                                             std::uint16_t port, ProtocolType protocol) {
  const bool https = protocol == ProtocolType::Https;
  auto answer = co_await client.register_(https, host, port, register_dto());
  if (!answer) co_return util::unexpected(std::move(answer.error()));

  std::string fingerprint;
  if (https) {
    if (!answer->fingerprint) {
      co_return util::unexpected(ClientError::other("HTTPS response carried no peer certificate"));
    }
    fingerprint = *answer->fingerprint;
  } else {
    // Plain HTTP proves nothing: the peer's claim is all there is.
    fingerprint = answer->response.fingerprint;
    if (fingerprint.size() > model::limits::kMaxFingerprintBytes) {
      co_return util::unexpected(ClientError::other(model::limits::too_long_message(
          "The answer's fingerprint", model::limits::kMaxFingerprintBytes)));
    }
  }
  // Our own server can answer too, for instance at a second address of this host. The empty
  // optional is a success without a device, and nothing is recorded.
  if (fingerprint == device.fingerprint) co_return std::optional<StatefulDevice>();

  auto [discovered, stateful] = observed(
      confirmed_device(answer->response, std::move(host), port, protocol, std::move(fingerprint)),
      ObservationKind::outbound_ok(), std::nullopt);
  co_return std::optional<StatefulDevice>(std::move(stateful));
}

awaitable<ProbeResult> DiscoveryHandle::discover(std::string host, std::uint16_t port,
                                                 ProtocolType protocol) const {
  auto client = state_->unpinned_client();
  if (!client) co_return util::unexpected(std::move(client.error()));
  co_return co_await state_->probe(*client, std::move(host), port, protocol);
}

awaitable<void> DiscoveryHandle::observe_inbound(DiscoveredDevice device) const {
  auto [discovered, stateful] = state_->observed(device, ObservationKind::inbound(), std::nullopt);
  // Only a channel our side has neither reached nor failed to reach is
  // called back.
  const ChannelState* channel = stateful.channel_state(device.channel);
  // `channel` is null when the store ignored the observation, as for a verified device heard over
  // HTTP. A known host that registers from a new port is Untested again and so is called back.
  if (channel && std::holds_alternative<store::Untested>(channel->outbound)) {
    dial_back(state_, std::move(device));
  }
  co_return;
}

namespace {

// Holds a dial-back's key in the state's set until the dial-back has ended,
// however it ended.
class DialBackKey {
 public:
  DialBackKey(std::shared_ptr<DiscoveryState> state, std::string fingerprint, DeviceChannel channel)
      : state_(std::move(state)),
        fingerprint_(std::move(fingerprint)),
        channel_(std::move(channel)) {}
  // Moving empties `other.state_`, so the destructor of a moved-from key releases nothing and the
  // claim ends once.
  DialBackKey(DialBackKey&& other) noexcept
      : state_(std::move(other.state_)),
        fingerprint_(std::move(other.fingerprint_)),
        channel_(std::move(other.channel_)) {}
  DialBackKey(const DialBackKey&) = delete;
  DialBackKey& operator=(const DialBackKey&) = delete;
  DialBackKey& operator=(DialBackKey&&) = delete;
  ~DialBackKey() {
    if (state_) state_->end_dial_back(fingerprint_, channel_);
  }

 private:
  std::shared_ptr<DiscoveryState> state_;
  std::string fingerprint_;
  DeviceChannel channel_;
};

// The unnamed key parameter lives in the coroutine frame, so the claim lasts until the frame is
// destroyed, also when `dial` throws.
awaitable<void> dial_back_task(std::shared_ptr<DiscoveryState> state, DiscoveredDevice device,
                               DialBackKey) {
  co_await dial(std::move(state), std::move(device), std::nullopt);
}

}  // namespace

void dial_back(std::shared_ptr<DiscoveryState> state, DiscoveredDevice device) {
  if (!state->begin_dial_back(device.fingerprint, device.channel)) return;
  // Copies state, fingerprint and channel before the next statement moves them away.
  DialBackKey key(state, device.fingerprint, device.channel);
  boost::asio::co_spawn(util::task_strand(),
                        dial_back_task(std::move(state), std::move(device), std::move(key)),
                        [](std::exception_ptr) {});
}

}  // namespace trevalin::discovery

/*
 * Supplies the upload routes with random ids, event delivery that outlives a request, and a watch
 * that ends quiet sessions. The watch sleeps until a deadline, looks at the slot, and then stops,
 * sleeps again or ends the session and queues its SessionEnd through the same delivery helper. It
 * finds its session by id on each look, so a newer session in the slot is left alone.
 */
#include <trevalin/http/server/v2/v2_session.hpp>

#include <trevalin/crypto/nonce.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <variant>

namespace trevalin::http::server::v2::session {

namespace net = boost::asio;

namespace {

net::awaitable<void> send_and_report(util::ChannelSender<ServerEventV2> events, ServerEventV2 event,
                                     util::OneshotSender<bool> sent) {
  const bool delivered = co_await events.send(std::move(event));
  sent.send(delivered);
}

using Clock = std::chrono::steady_clock;

// What the watch finds when it looks at the slot.
struct SessionGone {};
struct SilenceEnded {};
struct LookAgainAt {
  Clock::time_point when;
};
using Look = std::variant<SessionGone, SilenceEnded, LookAgainAt>;

// Decides and acts in one visit to the slot, so the session called off is the one just found
// quiet.
Look look_at_session(V2State& state, const std::string& session_id) {
  return state.session.with([&](std::optional<SessionStateV2>& slot) -> Look {
    if (!slot) return SessionGone{};
    const auto* active = std::get_if<SessionStateV2::Active>(&slot->value);
    if (active == nullptr || active->session.session_id != session_id) return SessionGone{};
    const auto now = Clock::now();
    const auto limit = state.quiet_session_limit;
    // A stalled body is cut off by the connection's own read time-out, and
    // the quiet time starts when its upload has ended.
    if (active->session.receiving > 0) return LookAgainAt{now + limit};
    // With a limit of 30 s and quiet since second 10, a look at second 25 returns second 40;
    // activity in between moves quiet_since and so the next deadline.
    const auto end = active->session.quiet_since + limit;
    if (now < end) return LookAgainAt{end};
    call_off(slot);
    return SilenceEnded{};
  });
}

// Takes its own copy of the stop token, so it can wait on it without keeping the state alive.
net::awaitable<void> watch(std::weak_ptr<V2State> weak, util::CancellationToken stopped,
                           std::string session_id, Clock::time_point first_look) {
  using namespace net::experimental::awaitable_operators;
  net::steady_timer timer(co_await net::this_coro::executor);
  Clock::time_point when = first_look;
  for (;;) {
    timer.expires_at(when);
    boost::system::error_code ignored;
    // redirect_error keeps a timer error from being thrown; index 1 means the server stopped
    // first.
    const auto woke =
        co_await (timer.async_wait(net::redirect_error(net::use_awaitable, ignored)) ||
                  stopped.cancelled());
    if (woke.index() == 1) co_return;
    // This strong reference lasts for one pass of the loop and is released before the next sleep.
    const auto state = weak.lock();
    if (!state) co_return;
    const Look look = look_at_session(*state, session_id);
    if (std::holds_alternative<SessionGone>(look)) co_return;
    if (const auto* again = std::get_if<LookAgainAt>(&look)) {
      when = again->when;
      continue;
    }
    log::info("Upload session ended after its sender went silent: {}", session_id);
    auto queued = start_delivery(state->events, ServerEventV2::SessionEnd{session_id, true});
    co_await queued.recv();
    co_return;
  }
}

}  // namespace

void watch_for_silence(const std::shared_ptr<V2State>& state, std::string session_id) {
  util::spawn_detached(watch(state, state->stopped, std::move(session_id),
                             Clock::now() + state->quiet_session_limit));
}

std::string random_uuid() {
  const auto random = crypto::nonce::generate_nonce();
  std::array<std::uint8_t, 16> bytes{};
  // Reads random[0] to random[15], so the nonce must have at least 16 bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = random[i];
  // The masks keep the random low bits: 0xA7 becomes 0x47 here, and 0xFF becomes 0xBF in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes group the digits 8-4-4-4-12, which makes the 36 characters
    // reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

util::OneshotReceiver<bool> start_delivery(util::ChannelSender<ServerEventV2> events,
                                           ServerEventV2 event) {
  auto [sent, delivered] = util::oneshot<bool>();
  // The task owns the event and the sending half, so dropping the returned receiver does not stop
  // the delivery.
  util::spawn_detached(send_and_report(std::move(events), std::move(event), std::move(sent)));
  return std::move(delivered);
}

}  // namespace trevalin::http::server::v2::session

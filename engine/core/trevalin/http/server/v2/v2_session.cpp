#include <trevalin/http/server/v2/v2_session.hpp>

#include <trevalin/crypto/nonce.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

#include <array>
#include <cstdint>

namespace trevalin::http::server::v2::session {

namespace net = boost::asio;

namespace {

net::awaitable<void> send_and_report(util::ChannelSender<ServerEventV2> events, ServerEventV2 event,
                                     util::OneshotSender<bool> sent) {
  const bool delivered = co_await events.send(std::move(event));
  sent.send(delivered);
}

}  // namespace

std::string random_uuid() {
  const auto random = crypto::nonce::generate_nonce();
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = random[i];
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

util::OneshotReceiver<bool> start_delivery(util::ChannelSender<ServerEventV2> events,
                                           ServerEventV2 event) {
  auto [sent, delivered] = util::oneshot<bool>();
  util::spawn_detached(send_and_report(std::move(events), std::move(event), std::move(sent)));
  return std::move(delivered);
}

}  // namespace trevalin::http::server::v2::session

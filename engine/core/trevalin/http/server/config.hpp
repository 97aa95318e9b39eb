#pragma once

#include <trevalin/http/server/events.hpp>
#include <trevalin/http/state.hpp>
#include <trevalin/util/channel.hpp>

#include <chrono>
#include <optional>
#include <string>

// What a server is started with, besides its own device description, the
// port, the browser share (web.hpp) and the shutdown signal.
namespace trevalin::http::server {

// Present: every listener speaks TLS with this identity.
struct TlsConfig {
  std::string cert_pem;  // the first CERTIFICATE block is served
  std::string key_pem;   // PKCS#8, PKCS#1 RSA or SEC1 EC
};

// The version 2 API; absent: its routes and the version 1 info answer 404.
struct ServerConfigV2 {
  std::optional<std::string> pin;  // absent: no PIN is asked
  bool verify_checksums = true;
  util::ChannelSender<ServerEventV2> events;
};

// The internal show endpoint; absent: it answers 404.
struct InternalConfig {
  std::string token;
  util::ChannelSender<InternalEvent> events;
};

// How long a connection may stay silent. None of them runs while a request
// waits for the owner's decision.
struct ConnectionTimeouts {
  // The TLS handshake, from the accepted connection on.
  std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  // The first byte of a new connection's first request, from the accept.
  std::chrono::milliseconds header{std::chrono::seconds(20)};
  // A request header, from its first byte until its end: a header that
  // trickles in does not hold its connection longer than this.
  std::chrono::milliseconds header_completion{std::chrono::seconds(10)};
  // A persistent connection waiting for its next request.
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  // A request body that stops flowing, per read.
  std::chrono::milliseconds body_read{state::kTransferQuietLimit};
  // A response that the peer stops taking, per write.
  std::chrono::milliseconds write{std::chrono::seconds(60)};
};

// Settings outside the protocol's configuration; the defaults are what the
// engine runs with.
struct ServerOptions {
  ConnectionTimeouts timeouts;
};

}  // namespace trevalin::http::server

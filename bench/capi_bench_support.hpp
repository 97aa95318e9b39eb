// Pieces shared by the benchmarks that drive the engine through its C
// interface.
#pragma once

#include "zelvo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

namespace bench {

// A result text of the C interface, read and freed.
inline nlohmann::json take(char* text) {
  nlohmann::json out = nlohmann::json::parse(text ? text : "null", nullptr, false);
  zelvo_free_string(text);
  return out;
}

struct StartedServer {
  std::int64_t handle = -1;
  int port = 0;
};

// Starts a receiving server on a free port with `identity` (the result of
// zelvo_generate_security_context), over TLS when `https`; the process ends
// when it cannot start, since a benchmark without its receiver means nothing.
inline StartedServer start_receiving_server(const nlohmann::json& identity, bool https,
                                            bool verify_checksums, zelvo_event_callback callback,
                                            void* ctx) {
  nlohmann::json config = {{"port", 0},
                           {"alias", "Bench Receiver"},
                           {"fingerprint", identity["fingerprint"]},
                           {"verifyChecksums", verify_checksums},
                           {"webMode", "disabled"}};
  if (https) {
    config["certificate"] = identity["certificate"];
    config["privateKey"] = identity["privateKey"];
  }
  const auto started = take(zelvo_start_server(config.dump().c_str(), callback, ctx));
  if (!started.contains("handle")) {
    std::cerr << "receiver did not start: " << started << "\n";
    std::_Exit(1);
  }
  return {started["handle"].get<std::int64_t>(), started["port"].get<int>()};
}

// The target of a send to a receiver on loopback, as the send functions read
// it; pinned to `receiver_fingerprint` over HTTPS.
inline nlohmann::json send_target(const nlohmann::json& private_key, const nlohmann::json& cert,
                                  bool https, int port, const std::string& receiver_fingerprint) {
  nlohmann::json target = {{"privateKey", private_key},
                           {"cert", cert},
                           {"protocol", https ? "HTTPS" : "HTTP"},
                           {"ip", "127.0.0.1"},
                           {"port", port}};
  if (https) target["expectedFingerprint"] = receiver_fingerprint;
  return target;
}

// A prepare-upload request to `target` from a sender whose token is
// `fingerprint`.
inline nlohmann::json prepare_request(const nlohmann::json& target,
                                      const nlohmann::json& fingerprint, bool https) {
  nlohmann::json prepare = target;
  prepare["timeoutMs"] = 30000;
  prepare["info"] = {{"alias", "Bench Sender"}, {"version", "2.1"},
                     {"deviceType", "DESKTOP"}, {"token", fingerprint},
                     {"port", 53317},           {"protocol", https ? "HTTPS" : "HTTP"}};
  return prepare;
}

}  // namespace bench

// Pieces shared by the benchmarks that drive the engine through its C
// interface.
#pragma once

#include "zelvo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <iostream>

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

}  // namespace bench

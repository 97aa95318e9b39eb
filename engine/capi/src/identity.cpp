// Identity generation and file hashing for the application.
#include "frame.hpp"

#include <trevalin/crypto/cert.hpp>
#include <trevalin/crypto/hash.hpp>
#include <trevalin/model/file_content.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/runtime.hpp>

#include <chrono>
#include <optional>

extern "C" char* zelvo_hash_file(const char* path, std::int64_t cancel_token_id,
                                 zelvo_event_callback callback, void* ctx) noexcept {
  if (zelvo::called_from_engine_thread()) return zelvo::json_err(zelvo::kEngineThreadRefusal);
  if (!path) return zelvo::json_err("No file source provided");
  return zelvo::text_result([&]() -> char* {
    auto source = trevalin::model::transfer::FileContent::from_path(zelvo::read_text(path));
    auto token = zelvo::token_for_operation(cancel_token_id);

    // Progress goes out for the first chunk, then at most once per 50 ms; the
    // final total is not forced out. A progress event that cannot be made is
    // dropped; the hashing goes on.
    const zelvo::CallbackSender sink{callback, ctx};
    std::optional<std::chrono::steady_clock::time_point> last_sent;
    auto on_progress = [&](std::uint64_t bytes) {
      if (!sink) return;
      const auto now = std::chrono::steady_clock::now();
      if (last_sent && now - *last_sent < std::chrono::milliseconds(50)) return;
      last_sent = now;
      zelvo::run_or_log("Reporting hash progress", [&] {
        nlohmann::ordered_json event;
        event["type"] = "hashProgress";
        event["bytes"] = bytes;
        sink.emit_json(event);
      });
    };

    // Runs on this thread so that progress reaches the callback here, during the call.
    auto result = trevalin::util::block_on_this_thread(
        trevalin::crypto::hash::sha256_file_content(std::move(source), token, on_progress));
    if (!result) return zelvo::json_err(result.error().to_string());
    nlohmann::json out = nlohmann::json::object();
    out["hash"] = *result;
    return zelvo::json_ok(out);
  });
}

extern "C" char* zelvo_generate_security_context(void) noexcept {
  return zelvo::text_result([]() -> char* {
    auto identity = trevalin::crypto::cert::generate_self_signed();
    if (!identity) {
      return zelvo::json_err("Failed to generate cert: " +
                             trevalin::util::error::ErrorChain(identity.error()).to_string());
    }
    nlohmann::ordered_json out;
    out["privateKey"] = std::move(identity->private_key_pem);
    out["publicKey"] = std::move(identity->public_key_pem);
    out["certificate"] = std::move(identity->certificate_pem);
    out["fingerprint"] = std::move(identity->fingerprint);
    return zelvo::json_ok(out);
  });
}

#include "frame.hpp"

#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>
#include <trevalin/util/utf8.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/system/system_error.hpp>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

namespace zelvo {

namespace {

std::atomic<std::int64_t> g_next_id{1};

// The engine's workers are never stopped, so OpenSSL must not clean itself up
// at exit while one of them may still be in a handshake. This has to happen
// before anything else initialises OpenSSL, hence at library load.
[[maybe_unused]] const bool g_openssl_without_atexit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

HandleTable<trevalin::util::CancellationToken>& cancel_tokens() {
  static auto* table = new HandleTable<trevalin::util::CancellationToken>();
  return *table;
}

std::string dump(const auto& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

std::int64_t next_id() { return g_next_id.fetch_add(1); }

std::string read_text(const char* text) { return text ? trevalin::util::utf8_lossy(text) : std::string(); }

std::optional<std::string> read_optional_text(const char* text) {
  if (!text) return std::nullopt;
  return trevalin::util::utf8_lossy(text);
}

char* into_raw_cstr(std::string text) {
  std::erase(text, '\0');
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) std::abort();
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::string json_err_text(std::string_view message) {
  nlohmann::json envelope = nlohmann::json::object();
  envelope["error"] = std::string(message);
  return dump(envelope);
}

char* json_err(std::string_view message) { return into_raw_cstr(json_err_text(message)); }

char* json_ok(const nlohmann::json& value) {
  try {
    return into_raw_cstr(dump(value));
  } catch (const nlohmann::json::exception& e) {
    return json_err(std::string("Serialization error: ") + e.what());
  }
}

char* json_ok(const nlohmann::ordered_json& value) {
  try {
    return into_raw_cstr(dump(value));
  } catch (const nlohmann::json::exception& e) {
    return json_err(std::string("Serialization error: ") + e.what());
  }
}

std::string ordinary_failure_text(std::exception_ptr failure) noexcept {
  const char* fault = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return e.code().message();
  } catch (const std::system_error& e) {
    // A lock that reports a deadlock is broken, not busy.
    if (e.code() != std::errc::resource_deadlock_would_occur) return e.code().message();
    fault = e.what();
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::length_error&) {
    // A container asked to grow past what it can hold: a size from outside.
    return "Out of memory";
  } catch (const nlohmann::json::exception& e) {
    return std::string("JSON error: ") + e.what();
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
  }
  // Nothing ordinary throws anything else: a broken invariant of the engine.
  std::fprintf(stderr, "zelvo: internal fault in the engine: %s\n", fault);
  std::fflush(stderr);
  std::abort();
}

void log_failure(std::string_view what, std::exception_ptr failure) noexcept {
  const std::string text = ordinary_failure_text(std::move(failure));
  try {
    trevalin::log::error("{} failed: {}", what, text);
  } catch (...) {
    // Not even the message could be made; the failure itself was ordinary.
  }
}

void spawn_task(const char* task, boost::asio::awaitable<void> work) {
  boost::asio::co_spawn(trevalin::util::task_strand(), std::move(work),
                        [task](std::exception_ptr failure) {
                          if (failure) log_failure(task, std::move(failure));
                        });
}

void CallbackSender::emit_json(const nlohmann::ordered_json& event) const noexcept {
  if (!callback) return;
  std::string text;
  try {
    text.reserve(128);
    text = dump(event);
  } catch (...) {
    // A text that is not UTF-8, or no memory for it: the event is dropped.
    log_failure("writing an event", std::current_exception());
    return;
  }
  std::erase(text, '\0');
  callback(text.c_str(), ctx);
}

bool called_from_engine_thread() { return trevalin::util::on_runtime_thread(); }

trevalin::util::CancellationToken token_for_operation(std::int64_t id) {
  if (auto token = cancel_tokens().find(id)) return *token;
  return trevalin::util::CancellationToken();
}

}  // namespace zelvo

extern "C" {

void zelvo_init(void) noexcept { (void)trevalin::util::runtime(); }

void zelvo_free_string(char* s) noexcept { std::free(s); }

std::int64_t zelvo_create_cancel_token(void) noexcept {
  const auto id = zelvo::next_id();
  try {
    zelvo::cancel_tokens().insert(id, std::make_shared<trevalin::util::CancellationToken>());
  } catch (...) {
    // No memory for the token: no id, which every operation reads as a
    // token nobody can cancel.
    zelvo::log_failure("zelvo_create_cancel_token", std::current_exception());
    return -1;
  }
  return id;
}

void zelvo_cancel_token(std::int64_t id) noexcept {
  zelvo::run_or_log("zelvo_cancel_token", [&] {
    if (auto token = zelvo::cancel_tokens().find(id)) token->cancel();
  });
}

void zelvo_free_cancel_token(std::int64_t id) noexcept { (void)zelvo::cancel_tokens().remove(id); }

}  // extern "C"

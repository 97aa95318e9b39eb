#pragma once
// The frame every exported function stands on: ids and tables, texts in and
// out, the result envelope and event emission.

#include <zelvo.h>

#include <trevalin/util/cancellation.hpp>
#include <trevalin/util/expected.hpp>
#include <trevalin/util/json_reader.hpp>

#include <nlohmann/json.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelvo {

// Draws the next id from the one counter shared by servers, discovery
// instances and cancel tokens (first value 1, never reused).
std::int64_t next_id();

// A required text argument: NULL reads as the empty text.
std::string read_text(const char* text);
// An argument where NULL means absent.
std::optional<std::string> read_optional_text(const char* text);

// Turns a result text into the caller-owned C text (NULs removed).
char* into_raw_cstr(std::string text);

// Success values built inside the engine: keys in ascending byte order.
char* json_ok(const nlohmann::json& value);
// Records written directly: members in their declared order.
char* json_ok(const nlohmann::ordered_json& value);
std::string json_err_text(std::string_view message);
char* json_err(std::string_view message);

// Failures that libraries report by throwing and that outside input or a
// busy system can cause: a system error (a socket option, the descriptor
// limit, a thread that cannot be made, a file), memory refused for a size
// that came from outside, a JSON error. Gives their text. Anything else is a
// fault of the engine itself: the process ends, after saying so on standard
// error, and nothing unwinds into the caller.
std::string ordinary_failure_text(std::exception_ptr failure) noexcept;

// The body of an exported function that returns a text: an ordinary failure
// thrown on the way (by a blocking wait, too) becomes its error envelope.
template <typename Body>
char* text_result(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return json_err(ordinary_failure_text(std::current_exception()));
  }
}

// Work whose failure has nowhere to go but the log: the body of an exported
// function that returns nothing, the handling of one event. An ordinary
// failure ends that work where it happened and is logged under `what`.
void log_failure(std::string_view what, std::exception_ptr failure) noexcept;
template <typename Body>
void run_or_log(std::string_view what, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    log_failure(what, std::current_exception());
  }
}

// Starts a background task of the interface (an answer, an event forwarder,
// an announcement) on the runtime. A task ended by an ordinary failure is
// logged under `task` (a fixed name); it never leaves an exception to the runtime.
void spawn_task(const char* task, boost::asio::awaitable<void> work);

// The callback and context pointer an instance reports its events through.
struct CallbackSender {
  zelvo_event_callback callback = nullptr;
  void* ctx = nullptr;

  // Writes the event and calls the callback on the current thread; an event
  // that cannot be written is dropped.
  void emit_json(const nlohmann::ordered_json& event) const noexcept;
  explicit operator bool() const { return callback != nullptr; }
};

// Reads a request record by the interface's rules (arrays of members are
// accepted too); a failure is the reader's description after `prefix`, such as
// "Invalid config: missing field `port` at line 1 column 2".
template <typename T>
trevalin::util::Expected<T, std::string> read_record(std::string_view text,
                                                     std::string_view prefix) {
  auto record = trevalin::util::json_reader::read<T>(
      text, trevalin::util::json_reader::ReadOptions{.records_as_arrays = true});
  if (!record) return trevalin::util::unexpected(std::string(prefix) + record.error().to_string());
  return std::move(*record);
}

// A blocking function called on one of the engine's own threads (from inside
// an event callback, say) would stall the runtime it waits on; it refuses
// instead with this text.
inline constexpr std::string_view kEngineThreadRefusal =
    "Blocking engine call made from an engine thread";
bool called_from_engine_thread();

// A start function needs somewhere to send its events.
inline constexpr std::string_view kNoCallback = "No event callback provided";

// The token an operation works with: a clone of the stored token, or a fresh
// one nobody can cancel when the id is unknown.
trevalin::util::CancellationToken token_for_operation(std::int64_t id);

// A process-wide table of live objects keyed by handle. The lock is held for
// one map operation only; lookups hand out shared references.
template <typename T>
class HandleTable {
 public:
  void insert(std::int64_t handle, std::shared_ptr<T> entry) {
    std::lock_guard lock(mutex_);
    entries_[handle] = std::move(entry);
  }
  std::shared_ptr<T> find(std::int64_t handle) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    return it == entries_.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> remove(std::int64_t handle) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return nullptr;
    auto entry = std::move(it->second);
    entries_.erase(it);
    return entry;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, std::shared_ptr<T>> entries_;
};

}  // namespace zelvo

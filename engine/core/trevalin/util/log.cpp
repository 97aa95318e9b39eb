/*
 * Keeps the process-wide sink in one atomic pointer; emit loads it once, so the pointer tested is
 * the one called.
 */
#include <trevalin/util/log.hpp>

#include <atomic>

namespace trevalin::log {

namespace {
std::atomic<Sink> current_sink{nullptr};
}

void set_sink(Sink s) { current_sink.store(s); }
Sink sink() { return current_sink.load(std::memory_order_relaxed); }

void emit(Level level, std::string_view message) {
  if (auto s = current_sink.load()) s(level, message);
}

}  // namespace trevalin::log

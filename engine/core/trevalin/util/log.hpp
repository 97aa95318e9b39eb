#pragma once

#include <trevalin/util/format.hpp>

#include <string_view>

// The engine's logging facade: fixed English messages at four levels. No sink
// is installed by default, so messages are dropped without being formatted.
// Never log a PIN, a token, a private key or a request target with its query.
namespace trevalin::log {

enum class Level { Error, Warn, Info, Debug };

using Sink = void (*)(Level level, std::string_view message);

void set_sink(Sink sink);
Sink sink();
void emit(Level level, std::string_view message);

template <typename... Args>
void error(std::string_view tpl, const Args&... args) {
  if (sink()) emit(Level::Error, util::format(tpl, args...));
}
template <typename... Args>
void warn(std::string_view tpl, const Args&... args) {
  if (sink()) emit(Level::Warn, util::format(tpl, args...));
}
template <typename... Args>
void info(std::string_view tpl, const Args&... args) {
  if (sink()) emit(Level::Info, util::format(tpl, args...));
}
template <typename... Args>
void debug(std::string_view tpl, const Args&... args) {
  if (sink()) emit(Level::Debug, util::format(tpl, args...));
}

}  // namespace trevalin::log

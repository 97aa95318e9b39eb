#pragma once
// Lenient reading of the engine's results and events: a member that is
// missing or of another JSON type gives the caller's default, so no engine
// text can make the store fail. Numbers are read as signed 64-bit integers.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvo::lenient {

// The text as a JSON object; anything else (bad JSON, another top-level
// value) gives an empty object.
inline nlohmann::json object(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return nlohmann::json::object();
  return value;
}

inline nlohmann::json object(const QByteArray& text) {
  return object(std::string_view(text.constData(), std::size_t(text.size())));
}

inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

inline std::optional<QString> optText(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get_ref<const std::string&>());
}

inline QString text(const nlohmann::json& object, const char* key, const QString& fallback = {}) {
  return optText(object, key).value_or(fallback);
}

inline std::optional<std::int64_t> optInteger(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const auto unsignedValue = value->get<std::uint64_t>();
      if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
      return static_cast<std::int64_t>(unsignedValue);
    }
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) {
    const double number = value->get<double>();
    if (!(number == number)) return std::nullopt;  // NaN never comes from a parser, but be safe
    if (number >= 9.2e18) return INT64_MAX;
    if (number <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// The `handle` an engine start or probe result names, or -1.
inline std::int64_t handle(const nlohmann::json& result) {
  return optInteger(result, "handle").value_or(-1);
}

inline std::int64_t integer(const nlohmann::json& object, const char* key, std::int64_t fallback) {
  return optInteger(object, key).value_or(fallback);
}

inline bool boolean(const nlohmann::json& object, const char* key, bool fallback) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) return fallback;
  return value->get<bool>();
}

inline std::string str(const QString& text) { return text.toStdString(); }

// Compact JSON; `fallback` when the value cannot be written.
inline QByteArray write(const nlohmann::json& value, const char* fallback = "{}") {
  try {
    return QByteArray::fromStdString(value.dump());
  } catch (const nlohmann::json::exception&) {
    return QByteArray(fallback);
  }
}

}  // namespace zelvo::lenient

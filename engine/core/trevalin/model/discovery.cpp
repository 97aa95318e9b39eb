/*
 * Converts device kinds, protocols and multicast descriptions between their C++ values and their
 * JSON texts. Two spellings live side by side: the upper-case tables serve both the lookups and
 * the default readers, while the version 2 namespaces read lower-case records by their own rules.
 * A multicast message is read through the shared device description reader, which uses those
 * version 2 functions, and is written by append_members() with the lower-case texts.
 */
#include <trevalin/model/discovery.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace trevalin::model::discovery {

namespace json_reader = util::json_reader;

namespace {

// Both device_type_from_upper_text() and the default reader use this table, so a new device kind
// needs a row here as well as a case in each text switch and a branch in the version 2 reader.
constexpr std::array<std::pair<std::string_view, DeviceType>, 5> kDeviceTypesUpper{{
    {"MOBILE", DeviceType::Mobile},
    {"DESKTOP", DeviceType::Desktop},
    {"WEB", DeviceType::Web},
    {"HEADLESS", DeviceType::Headless},
    {"SERVER", DeviceType::Server},
}};

constexpr std::array<std::pair<std::string_view, ProtocolType>, 2> kProtocolsUpper{{
    {"HTTP", ProtocolType::Http},
    {"HTTPS", ProtocolType::Https},
}};

constexpr std::array<std::string_view, 2> kProtocolsLower{"http", "https"};

}  // namespace

std::string_view to_lower_text(DeviceType type) {
  switch (type) {
    case DeviceType::Mobile:
      return "mobile";
    case DeviceType::Desktop:
      return "desktop";
    case DeviceType::Web:
      return "web";
    case DeviceType::Headless:
      return "headless";
    case DeviceType::Server:
      return "server";
  }
  // Each enumerator returns inside the switch, so this line is reached only by a value outside the
  // enumeration; it then reads as a desktop, like an unknown text in the version 2 reader.
  return "desktop";
}

std::string_view to_upper_text(DeviceType type) {
  switch (type) {
    case DeviceType::Mobile:
      return "MOBILE";
    case DeviceType::Desktop:
      return "DESKTOP";
    case DeviceType::Web:
      return "WEB";
    case DeviceType::Headless:
      return "HEADLESS";
    case DeviceType::Server:
      return "SERVER";
  }
  return "DESKTOP";
}

std::string_view to_lower_text(ProtocolType protocol) {
  return protocol == ProtocolType::Https ? "https" : "http";
}

std::string_view to_upper_text(ProtocolType protocol) {
  return protocol == ProtocolType::Https ? "HTTPS" : "HTTP";
}

std::string_view diagnostic_text(ProtocolType protocol) {
  return protocol == ProtocolType::Https ? "Https" : "Http";
}

std::ostream& operator<<(std::ostream& out, ProtocolType protocol) {
  return out << diagnostic_text(protocol);
}

std::optional<DeviceType> device_type_from_upper_text(std::string_view text) {
  // The comparison is exact, so "MOBILE" matches while "mobile" and an empty text run through the
  // table and give nullopt.
  for (const auto& [name, type] : kDeviceTypesUpper) {
    if (name == text) return type;
  }
  return std::nullopt;
}

std::optional<ProtocolType> protocol_type_from_upper_text(std::string_view text) {
  for (const auto& [name, protocol] : kProtocolsUpper) {
    if (name == text) return protocol;
  }
  return std::nullopt;
}

nlohmann::json to_upper_json(std::optional<DeviceType> type) {
  // A null pointer converts to JSON null, so an absent type is still a visible value in the result
  // and not a missing one.
  if (!type) return nullptr;
  return std::string(to_upper_text(*type));
}

nlohmann::json to_upper_json(ProtocolType protocol) {
  return std::string(to_upper_text(protocol));
}

std::unique_ptr<json_reader::ValueReader> make_json_reader(DeviceType& out) {
  return json_reader::make_variant_reader(out, "DeviceType", kDeviceTypesUpper);
}

std::unique_ptr<json_reader::ValueReader> make_json_reader(ProtocolType& out) {
  return json_reader::make_variant_reader(out, "ProtocolType", kProtocolsUpper);
}

namespace device_type_v2 {

util::Expected<std::optional<DeviceType>, std::string> deserialize(
    const json_reader::Value& value) {
  // Null is a success holding an empty optional, which differs from the error returned for
  // numbers, objects and other non-text values.
  if (value.is_null()) return std::optional<DeviceType>();
  if (!value.is_string()) return util::unexpected(json_reader::invalid_type(value, "a string"));
  // The names are matched after lower-casing the whole text. ASCII
  // lower-casing is enough: the only non-ASCII letter whose lower case is
  // ASCII is the Kelvin sign (k), which none of the names contain.
  std::string lower = value.as_string();
  for (char& c : lower) {
    // Shifts only A to Z and leaves other bytes alone: "WEB" becomes "web", since 'W' - 'A' + 'a'
    // is 'w'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "mobile") return std::optional(DeviceType::Mobile);
  if (lower == "web") return std::optional(DeviceType::Web);
  if (lower == "headless") return std::optional(DeviceType::Headless);
  if (lower == "server") return std::optional(DeviceType::Server);
  // Unknown kinds, from devices newer than this engine, read as a desktop.
  return std::optional(DeviceType::Desktop);
}

}  // namespace device_type_v2

namespace protocol_type_v2 {

util::Expected<ProtocolType, std::string> deserialize(const json_reader::Value& value) {
  if (!value.is_string()) {
    return util::unexpected(json_reader::invalid_type(value, "enum ProtocolType"));
  }
  // Unlike the device type, the protocol has no case folding and no fallback: "HTTPS" or an
  // unknown name is an error that lists the two accepted texts.
  if (value.as_string() == "http") return ProtocolType::Http;
  if (value.as_string() == "https") return ProtocolType::Https;
  return util::unexpected(json_reader::unknown_variant(value.as_string(), kProtocolsLower));
}

}  // namespace protocol_type_v2

std::unique_ptr<json_reader::ValueReader> make_json_reader(MulticastMessageV2& out) {
  return make_device_description_reader("MulticastMessageV2", out);
}

// The object keeps insertion order, so the order of these statements is the order of the members
// in the output.
void append_members(nlohmann::ordered_json& object, const MulticastMessageV2& message) {
  object["alias"] = message.alias;
  object["version"] = message.version;
  // An absent model or device type is left out entirely instead of being written as null.
  if (message.device_model) object["deviceModel"] = *message.device_model;
  if (message.device_type) object["deviceType"] = to_lower_text(*message.device_type);
  object["fingerprint"] = message.fingerprint;
  object["port"] = message.port;
  object["protocol"] = to_lower_text(message.protocol);
  object["download"] = message.download;
}

}  // namespace trevalin::model::discovery

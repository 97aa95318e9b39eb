#pragma once

#include <trevalin/util/expected.hpp>
#include <trevalin/util/json_reader.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// What a device says about itself: its kind and the protocol of its server,
// and the device description every multicast announcement carries.
namespace trevalin::model::discovery {

enum class DeviceType { Mobile, Desktop, Web, Headless, Server };

enum class ProtocolType { Http, Https };

// Texts: lower case in version 2 records, upper case in version 3 records and
// across the C interface.
std::string_view to_lower_text(DeviceType type);
std::string_view to_upper_text(DeviceType type);
std::string_view to_lower_text(ProtocolType protocol);
std::string_view to_upper_text(ProtocolType protocol);
// "Http" or "Https", for diagnostic texts of device channels.
std::string_view diagnostic_text(ProtocolType protocol);
std::ostream& operator<<(std::ostream& out, ProtocolType protocol);

// Exactly the upper-case texts; anything else is nothing.
std::optional<DeviceType> device_type_from_upper_text(std::string_view text);
std::optional<ProtocolType> protocol_type_from_upper_text(std::string_view text);

// Generic JSON values for the C interface's result objects: the upper-case
// text, and null for an absent device type.
nlohmann::json to_upper_json(std::optional<DeviceType> type);
nlohmann::json to_upper_json(ProtocolType protocol);

// The default readers of both enumerations take the upper-case texts, exactly
// ("unknown variant `desktop`, expected one of `MOBILE`, ...").
std::unique_ptr<util::json_reader::ValueReader> make_json_reader(DeviceType& out);
std::unique_ptr<util::json_reader::ValueReader> make_json_reader(ProtocolType& out);

// An enumeration value has no context-free JSON form: write its text for the
// record at hand instead of letting the JSON library write the ordinal.
template <typename Json>
void to_json(Json&, DeviceType) = delete;
template <typename Json>
void to_json(Json&, ProtocolType) = delete;

namespace device_type_v2 {
// The lenient version 2 reader of a `deviceType` value: null is absent; a text
// is lower-cased and "mobile", "web", "headless" and "server" name their
// kinds, while every other text (unknown names, "", " web") means Desktop. A
// value that is neither text nor null fails.
util::Expected<std::optional<DeviceType>, std::string> deserialize(
    const util::json_reader::Value& value);
}  // namespace device_type_v2

namespace protocol_type_v2 {
// The version 2 reader of a `protocol` value: exactly "http" or "https".
util::Expected<ProtocolType, std::string> deserialize(const util::json_reader::Value& value);
}  // namespace protocol_type_v2

// The reader of a version 2 device description: the eight members that the
// register record and the multicast message share, with the lenient device
// type and the exact protocol.
template <typename Record>
std::unique_ptr<util::json_reader::ValueReader> make_device_description_reader(std::string name,
                                                                               Record& out) {
  auto reader = std::make_unique<util::json_reader::ObjectReader>(std::move(name));
  reader->required("alias", out.alias)
      .required("version", out.version)
      .optional("deviceModel", out.device_model)
      .custom("deviceType", out.device_type, device_type_v2::deserialize,
              util::json_reader::Presence::Optional, "a string or null")
      .required("fingerprint", out.fingerprint)
      .required("port", out.port)
      .custom("protocol", out.protocol, protocol_type_v2::deserialize,
              util::json_reader::Presence::Required, "enum ProtocolType")
      .defaulted("download", out.download, false);
  return reader;
}

// The device description of a multicast announcement. Members, types and
// reading rules are those of RegisterDtoV2.
struct MulticastMessageV2 {
  std::string alias;
  std::string version;
  std::optional<std::string> device_model;
  std::optional<DeviceType> device_type;
  std::string fingerprint;
  std::uint16_t port = 0;
  ProtocolType protocol = ProtocolType::Http;
  bool download = false;

  friend bool operator==(const MulticastMessageV2&, const MulticastMessageV2&) = default;
};

// Read a datagram with util::json_reader::read<MulticastMessageV2>(bytes);
// keys it does not define (such as `announce`) are skipped.
std::unique_ptr<util::json_reader::ValueReader> make_json_reader(MulticastMessageV2& out);

// Appends the message's members, in order, to an object being written (the
// announcement adds its own members after them).
void append_members(nlohmann::ordered_json& object, const MulticastMessageV2& message);

}  // namespace trevalin::model::discovery

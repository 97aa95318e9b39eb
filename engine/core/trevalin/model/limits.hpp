#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The longest texts a peer may make us keep. Everything a peer sends about
// itself travels on: into the device store, into events for the application,
// into its window and its history on disk. A peer could otherwise make each
// of them as large as a request body or a datagram, for every fingerprint it
// cares to invent. All lengths are in UTF-8 bytes.
namespace trevalin::model::limits {

// Names people choose for their devices are a few dozen characters; 256
// bytes leave room for 64 characters of any script.
inline constexpr std::size_t kMaxAliasBytes = 256;
inline constexpr std::size_t kMaxDeviceModelBytes = 256;
// Protocol versions such as "2.1".
inline constexpr std::size_t kMaxVersionBytes = 64;
// Certificate fingerprints are 64 hexadecimal characters; a fingerprint names
// its device, so one that is too long is refused, never cut.
inline constexpr std::size_t kMaxFingerprintBytes = 256;
// A name in an offer is a path below the save folder. No system stores a
// path of more than 4,096 bytes; twice that leaves a path that is too deep
// to be refused file by file where it is stored, with its own error.
inline constexpr std::size_t kMaxFileNameBytes = 8192;

// The longest beginning of `text` of at most `max_bytes` bytes that does not
// split a UTF-8 character.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

// What a refusal says of a member over its bound: "Alias is longer than 256
// bytes".
std::string too_long_message(std::string_view what, std::size_t max_bytes);

// The first member of a device description (alias, version, model,
// fingerprint) that is over its bound, as a refusal's message; nothing when
// every one fits.
template <typename Record>
std::optional<std::string> over_long_member(const Record& record) {
  if (record.alias.size() > kMaxAliasBytes) return too_long_message("Alias", kMaxAliasBytes);
  if (record.version.size() > kMaxVersionBytes) {
    return too_long_message("Version", kMaxVersionBytes);
  }
  if (record.device_model && record.device_model->size() > kMaxDeviceModelBytes) {
    return too_long_message("Device model", kMaxDeviceModelBytes);
  }
  if (record.fingerprint.size() > kMaxFingerprintBytes) {
    return too_long_message("Fingerprint", kMaxFingerprintBytes);
  }
  return std::nullopt;
}

// Cuts the alias, version and model of a device description to their bounds,
// where the exchange must go on with what the peer said (an answer, an
// announcement). False when the fingerprint is over its bound: the
// description is then of no use.
template <typename Record>
bool cut_to_bounds(Record& record) {
  if (record.fingerprint.size() > kMaxFingerprintBytes) return false;
  if (record.alias.size() > kMaxAliasBytes) record.alias = cut_utf8(record.alias, kMaxAliasBytes);
  if (record.version.size() > kMaxVersionBytes) {
    record.version = cut_utf8(record.version, kMaxVersionBytes);
  }
  if (record.device_model && record.device_model->size() > kMaxDeviceModelBytes) {
    record.device_model = cut_utf8(*record.device_model, kMaxDeviceModelBytes);
  }
  return true;
}

}  // namespace trevalin::model::limits

#pragma once

#include <trevalin/model/discovery.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/util/json_reader.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The version 3 records of the peer API and the error body of every failing
// server answer. Read with util::json_reader::read<T>(input), write with
// util::json_writer::write(record). Device type and protocol use their
// upper-case texts, read exactly.
namespace trevalin::http::dto {

// A device's description of itself; `token` carries its fingerprint and
// `has_web_interface` what version 2 calls `download`.
struct RegisterDto {
  std::string alias;
  std::string version;
  std::optional<std::string> device_model;
  std::optional<model::discovery::DeviceType> device_type;
  std::string token;
  std::uint16_t port = 0;
  model::discovery::ProtocolType protocol = model::discovery::ProtocolType::Http;
  bool has_web_interface = false;  // written only when true; missing on read: false

  friend bool operator==(const RegisterDto&, const RegisterDto&) = default;
};

// The answering device's description (written only).
struct RegisterResponseDto {
  std::string alias;
  std::string version;
  std::optional<std::string> device_model;
  std::optional<model::discovery::DeviceType> device_type;
  std::string token;
  bool has_web_interface = false;  // written only when true
};

// Read only.
struct NonceRequest {
  std::string nonce;
};

// Written only.
struct NonceResponse {
  std::string nonce;
};

// Written only.
struct PrepareUploadRequestDto {
  RegisterDto info;
  model::transfer::FileMap files;
};

// Read only. A file id given twice keeps the later token.
struct PrepareUploadResponseDto {
  std::string session_id;
  std::map<std::string, std::string> files;

  friend bool operator==(const PrepareUploadResponseDto&,
                         const PrepareUploadResponseDto&) = default;
};

// The outcome of a prepare-upload for the engine's caller (not JSON).
struct PrepareUploadResult {
  std::uint16_t status = 0;
  // Absent exactly when the receiver accepted no file (status 204).
  std::optional<PrepareUploadResponseDto> response;
};

// The body of every failing server answer: {"message":"..."} (written only).
struct ErrorResponse {
  std::string message;
};

std::unique_ptr<util::json_reader::ValueReader> make_json_reader(RegisterDto& out);
std::unique_ptr<util::json_reader::ValueReader> make_json_reader(NonceRequest& out);
std::unique_ptr<util::json_reader::ValueReader> make_json_reader(PrepareUploadResponseDto& out);

void to_json(nlohmann::ordered_json& json, const RegisterDto& dto);
void to_json(nlohmann::ordered_json& json, const RegisterResponseDto& dto);
void to_json(nlohmann::ordered_json& json, const NonceResponse& dto);
void to_json(nlohmann::ordered_json& json, const PrepareUploadRequestDto& dto);
void to_json(nlohmann::ordered_json& json, const ErrorResponse& dto);

}  // namespace trevalin::http::dto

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

// The version 2 records of the peer API. Read them with
// util::json_reader::read<T>(body) and write them with
// util::json_writer::write(record) (or nest them: nlohmann::ordered_json j = record).
// Device type and protocol are written in lower case; the device type is read
// leniently, the protocol exactly.
namespace trevalin::http::dto_v2 {

// A device introducing itself: the body of a register request, and the `info`
// of a prepare-upload request.
struct RegisterDtoV2 {
  std::string alias;
  std::string version;
  std::optional<std::string> device_model;
  std::optional<model::discovery::DeviceType> device_type;
  std::string fingerprint;  // only the sender's claim until the server proves it
  std::uint16_t port = 0;
  model::discovery::ProtocolType protocol = model::discovery::ProtocolType::Http;
  bool download = false;  // missing on read: false

  friend bool operator==(const RegisterDtoV2&, const RegisterDtoV2&) = default;
};

// The answering device's description (register and info answers; no port and
// no protocol).
struct RegisterResponseDtoV2 {
  std::string alias;
  std::string version;
  std::optional<std::string> device_model;
  std::optional<model::discovery::DeviceType> device_type;
  std::string fingerprint;  // missing on read: empty
  bool download = false;    // missing on read: false

  friend bool operator==(const RegisterResponseDtoV2&, const RegisterResponseDtoV2&) = default;
};

// The info answer has the register answer's members and form.
using InfoResponseDtoV2 = RegisterResponseDtoV2;

// The sender's offer.
struct PrepareUploadRequestDtoV2 {
  RegisterDtoV2 info;
  model::transfer::FileMap files;

  friend bool operator==(const PrepareUploadRequestDtoV2&,
                         const PrepareUploadRequestDtoV2&) = default;
};

// The receiver's acceptance: the session id and one upload token per
// accepted file id.
struct PrepareUploadResponseDtoV2 {
  std::string session_id;
  std::map<std::string, std::string> files;

  friend bool operator==(const PrepareUploadResponseDtoV2&,
                         const PrepareUploadResponseDtoV2&) = default;
};

// What a browser gets when it opens a download session (written only).
struct PrepareDownloadResponseDtoV2 {
  RegisterResponseDtoV2 info;
  std::string session_id;
  model::transfer::FileMap files;
};

std::unique_ptr<util::json_reader::ValueReader> make_json_reader(RegisterDtoV2& out);
std::unique_ptr<util::json_reader::ValueReader> make_json_reader(RegisterResponseDtoV2& out);
std::unique_ptr<util::json_reader::ValueReader> make_json_reader(PrepareUploadRequestDtoV2& out);
std::unique_ptr<util::json_reader::ValueReader> make_json_reader(PrepareUploadResponseDtoV2& out);

void to_json(nlohmann::ordered_json& json, const RegisterDtoV2& dto);
void to_json(nlohmann::ordered_json& json, const RegisterResponseDtoV2& dto);
void to_json(nlohmann::ordered_json& json, const PrepareUploadRequestDtoV2& dto);
void to_json(nlohmann::ordered_json& json, const PrepareUploadResponseDtoV2& dto);
void to_json(nlohmann::ordered_json& json, const PrepareDownloadResponseDtoV2& dto);

}  // namespace trevalin::http::dto_v2

/*
 * Maps the version 3 records to and from JSON. Reading binds an object reader to the fields of an
 * existing record, with each member marked as required, optional or defaulted; writing builds an
 * ordered object, so members appear in the order they are assigned. Records that travel in one
 * direction have only that half. The member names here are the wire format and must match between
 * the two halves.
 */
#include <trevalin/http/dto.hpp>

#include <nlohmann/json.hpp>

namespace trevalin::http::dto {

namespace json_reader = util::json_reader;
using model::discovery::to_upper_text;

// Nothing is read yet: the reader refers to the fields of out and fills them later, so out must
// outlive it.
std::unique_ptr<json_reader::ValueReader> make_json_reader(RegisterDto& out) {
  auto reader = std::make_unique<json_reader::ObjectReader>("RegisterDto");
  reader->required("alias", out.alias)
      .required("version", out.version)
      .optional("deviceModel", out.device_model)
      .optional("deviceType", out.device_type)
      .required("token", out.token)
      .required("port", out.port)
      .required("protocol", out.protocol)
      .defaulted("hasWebInterface", out.has_web_interface, false);
  return reader;
}

std::unique_ptr<json_reader::ValueReader> make_json_reader(NonceRequest& out) {
  auto reader = std::make_unique<json_reader::ObjectReader>("NonceRequest");
  reader->required("nonce", out.nonce);
  return reader;
}

std::unique_ptr<json_reader::ValueReader> make_json_reader(PrepareUploadResponseDto& out) {
  auto reader = std::make_unique<json_reader::ObjectReader>("PrepareUploadResponseDto");
  reader->required("sessionId", out.session_id).required("files", out.files);
  return reader;
}

void to_json(nlohmann::ordered_json& json, const RegisterDto& dto) {
  json = nlohmann::ordered_json::object();
  json["alias"] = dto.alias;
  json["version"] = dto.version;
  // An absent value leaves the member out rather than writing null, here and for the device type.
  if (dto.device_model) json["deviceModel"] = *dto.device_model;
  if (dto.device_type) json["deviceType"] = to_upper_text(*dto.device_type);
  json["token"] = dto.token;
  json["port"] = dto.port;
  json["protocol"] = to_upper_text(dto.protocol);
  // Left out when false. That loses nothing, because the reader above fills in false for a missing
  // member.
  if (dto.has_web_interface) json["hasWebInterface"] = true;
}

void to_json(nlohmann::ordered_json& json, const RegisterResponseDto& dto) {
  // The same layout as RegisterDto but without port and protocol, which this record does not have.
  json = nlohmann::ordered_json::object();
  json["alias"] = dto.alias;
  json["version"] = dto.version;
  if (dto.device_model) json["deviceModel"] = *dto.device_model;
  if (dto.device_type) json["deviceType"] = to_upper_text(*dto.device_type);
  json["token"] = dto.token;
  if (dto.has_web_interface) json["hasWebInterface"] = true;
}

void to_json(nlohmann::ordered_json& json, const NonceResponse& dto) {
  json = nlohmann::ordered_json::object();
  json["nonce"] = dto.nonce;
}

void to_json(nlohmann::ordered_json& json, const PrepareUploadRequestDto& dto) {
  json = nlohmann::ordered_json::object();
  // The assignment goes through the RegisterDto overload of to_json, so a change there also
  // changes the offer's body.
  json["info"] = dto.info;
  model::transfer::serialize_file_map(json, "files", dto.files);
}

void to_json(nlohmann::ordered_json& json, const ErrorResponse& dto) {
  json = nlohmann::ordered_json::object();
  json["message"] = dto.message;
}

}  // namespace trevalin::http::dto

/*
 * Maps the version 2 records to and from JSON, in the same style as the version 3 ones but with
 * different wire names and rules. Device type and protocol are written in lower case, and the
 * fingerprint and download members take the place of token and hasWebInterface. Readers bind to a
 * record's fields and fill them when the input is parsed, so the record must outlive its reader.
 * Nested records are handled by their own overloads, which keeps a device description identical
 * wherever it is embedded.
 */
#include <trevalin/http/dto_v2.hpp>

#include <trevalin/util/json_writer.hpp>

#include <nlohmann/json.hpp>

namespace trevalin::http::dto_v2 {

namespace json_reader = util::json_reader;
namespace device_type_v2 = model::discovery::device_type_v2;
namespace protocol_type_v2 = model::discovery::protocol_type_v2;
using model::discovery::to_lower_text;

std::unique_ptr<json_reader::ValueReader> make_json_reader(RegisterDtoV2& out) {
  // The member rules are not listed here: they come from a shared helper in the discovery model,
  // so a change there reaches this record as well.
  return model::discovery::make_device_description_reader("RegisterDtoV2", out);
}

std::unique_ptr<json_reader::ValueReader> make_json_reader(RegisterResponseDtoV2& out) {
  auto reader = std::make_unique<json_reader::ObjectReader>("RegisterResponseDtoV2");
  // More lenient than the writer below: alias and version must be present, but a peer may leave
  // out fingerprint and download. The device type goes through its own version 2 deserializer
  // instead of the plain optional reading used in version 3.
  reader->required("alias", out.alias)
      .required("version", out.version)
      .optional("deviceModel", out.device_model)
      .custom("deviceType", out.device_type, device_type_v2::deserialize,
              json_reader::Presence::Optional, "a string or null")
      .defaulted("fingerprint", out.fingerprint, std::string())
      .defaulted("download", out.download, false);
  return reader;
}

std::unique_ptr<json_reader::ValueReader> make_json_reader(PrepareUploadRequestDtoV2& out) {
  auto reader = std::make_unique<json_reader::ObjectReader>("PrepareUploadRequestDtoV2");
  // Both members must be present; info is read with the RegisterDtoV2 reader above.
  reader->required("info", out.info).required("files", out.files);
  return reader;
}

std::unique_ptr<json_reader::ValueReader> make_json_reader(PrepareUploadResponseDtoV2& out) {
  auto reader = std::make_unique<json_reader::ObjectReader>("PrepareUploadResponseDtoV2");
  reader->required("sessionId", out.session_id).required("files", out.files);
  return reader;
}

void to_json(nlohmann::ordered_json& json, const RegisterDtoV2& dto) {
  json = nlohmann::ordered_json::object();
  json["alias"] = dto.alias;
  json["version"] = dto.version;
  if (dto.device_model) json["deviceModel"] = *dto.device_model;
  if (dto.device_type) json["deviceType"] = to_lower_text(*dto.device_type);
  json["fingerprint"] = dto.fingerprint;
  json["port"] = dto.port;
  json["protocol"] = to_lower_text(dto.protocol);
  // Written even when false, unlike hasWebInterface in version 3, which appears only when true.
  json["download"] = dto.download;
}

void to_json(nlohmann::ordered_json& json, const RegisterResponseDtoV2& dto) {
  // Differs from RegisterDtoV2 by having no port and no protocol. The fingerprint and download are
  // always written, although the reader accepts an answer without them.
  json = nlohmann::ordered_json::object();
  json["alias"] = dto.alias;
  json["version"] = dto.version;
  if (dto.device_model) json["deviceModel"] = *dto.device_model;
  if (dto.device_type) json["deviceType"] = to_lower_text(*dto.device_type);
  json["fingerprint"] = dto.fingerprint;
  json["download"] = dto.download;
}

void to_json(nlohmann::ordered_json& json, const PrepareUploadRequestDtoV2& dto) {
  json = nlohmann::ordered_json::object();
  json["info"] = dto.info;
  model::transfer::serialize_file_map(json, "files", dto.files);
}

void to_json(nlohmann::ordered_json& json, const PrepareUploadResponseDtoV2& dto) {
  json = nlohmann::ordered_json::object();
  json["sessionId"] = dto.session_id;
  // Created as an object up front, so that a response with no files writes "files":{} and not
  // null, and the required member is still there for the reader.
  auto files = nlohmann::ordered_json::object();
  // Each pair is a file id and its token. The ids become member names, so two files "a" and "b"
  // give {"a":"...","b":"..."}.
  for (const auto& [id, token] : dto.files) util::json_writer::append_member(files, id, token);
  json["files"] = std::move(files);
}

void to_json(nlohmann::ordered_json& json, const PrepareDownloadResponseDtoV2& dto) {
  json = nlohmann::ordered_json::object();
  // Written through whichever to_json overload fits the type of info, before the session id and
  // the files, so the members keep that order.
  json["info"] = dto.info;
  json["sessionId"] = dto.session_id;
  model::transfer::serialize_file_map(json, "files", dto.files);
}

}  // namespace trevalin::http::dto_v2

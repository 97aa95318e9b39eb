/*
 * Serialises both nlohmann object flavours with the same settings, and builds ordered objects by
 * plain appending.
 */
#include <trevalin/util/json_writer.hpp>

namespace trevalin::util::json_writer {

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_member(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value) {
  if (object.is_null()) object = nlohmann::ordered_json::object();
  // Throws when the value is neither null nor an object.
  auto& members = object.get_ref<nlohmann::ordered_json::object_t&>();
  // Going through the container base bypasses the ordered map's own key search, so a repeated key
  // would be stored twice.
  static_cast<nlohmann::ordered_json::object_t::Container&>(members).emplace_back(std::move(key),
                                                                                  std::move(value));
}

}  // namespace trevalin::util::json_writer

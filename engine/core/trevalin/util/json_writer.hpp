#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Writing records: build an nlohmann::ordered_json (members in the order they
// are set) through the record's to_json, then write it compactly.
namespace trevalin::util::json_writer {

// Compact text: no whitespace, non-ASCII as raw UTF-8, escapes only where
// JSON requires them. Bytes that are not UTF-8 are written as U+FFFD, so
// writing never fails.
std::string dump(const nlohmann::ordered_json& value);
std::string dump(const nlohmann::json& value);

// The compact text of any record with a to_json(nlohmann::ordered_json&, const T&).
template <typename T>
std::string write(const T& record) {
  return dump(nlohmann::ordered_json(record));
}

// Appends a member to an object (null becomes an empty object first) without
// looking for an earlier member of the same key, which an ordered object does
// one by one. For maps, whose keys are unique already.
void append_member(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value);

}  // namespace trevalin::util::json_writer

#pragma once

#include <trevalin/util/expected.hpp>
#include <trevalin/util/json_reader.hpp>

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The file record: one item offered in a transfer, and the map of them keyed
// by file id. (FileContent, the source of a file's bytes, lives in
// file_content.hpp of this module.)
namespace trevalin::model::transfer {

// A wall-clock instant as file systems keep it: whole seconds since the Unix
// epoch (negative before it) and the nanoseconds after that second.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999'999'999

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// An RFC 3339 date-time ("2024-05-01T10:00:00.5+02:00"; any one character
// between date and time; "Z", "z" or an offset required). A text that does
// not parse gives nothing and logs the warning
// "Could not parse file timestamp {}: {}".
std::optional<Timestamp> parse_timestamp(std::string_view text);

struct FileMetadata {
  // The texts as they arrived; parsed only when asked for, so a bad time never
  // makes the record unreadable.
  std::optional<std::string> modified;
  std::optional<std::string> accessed;

  std::optional<Timestamp> modified_time() const;
  std::optional<Timestamp> accessed_time() const;

  friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

struct FileDto {
  std::string id;
  std::string file_name;
  std::uint64_t size = 0;
  std::string file_type;
  std::optional<std::string> sha256;
  std::optional<std::string> preview;
  std::optional<FileMetadata> metadata;

  friend bool operator==(const FileDto&, const FileDto&) = default;
};

// File id to file record. Member names need not equal the records' ids.
using FileMap = std::map<std::string, FileDto>;

// Reading: util::json_reader::read<FileDto>(text). As a member of another
// record, FileDto and FileMap are read by ObjectReader as they are.
std::unique_ptr<util::json_reader::ValueReader> make_json_reader(FileMetadata& out);
std::unique_ptr<util::json_reader::ValueReader> make_json_reader(FileDto& out);

// Writing: util::json_writer::write(file) or nlohmann::ordered_json j = file.
void to_json(nlohmann::ordered_json& json, const FileMetadata& metadata);
void to_json(nlohmann::ordered_json& json, const FileDto& file);

// A whole input read as a file map (a JSON object of file records). A file id
// given twice keeps the later record.
util::Expected<FileMap, util::json_reader::JsonError> deserialize_file_map(std::string_view input);

// The file map as a JSON object.
nlohmann::ordered_json file_map_to_json(const FileMap& files);
// Appends `key` with the file map as its value to an object being written.
void serialize_file_map(nlohmann::ordered_json& object, std::string key, const FileMap& files);

}  // namespace trevalin::model::transfer

#pragma once

#include <trevalin/util/expected.hpp>
#include <trevalin/util/json_driver.hpp>
#include <trevalin/util/json_readers.hpp>
#include <trevalin/util/json_value.hpp>

#include <string_view>
#include <utility>

// The one strict reader for every JSON record that comes from outside: peer
// bodies, multicast datagrams and the C interface's request texts.
//
// Tokens, escapes, UTF-8 and numbers are nlohmann::json's job; this layer
// turns its parse events straight into typed values, so reading stops at the
// first fault in document order and a failed read hands back nothing.
//
//   RegisterDtoV2 dto;                                   // any record type
//   auto read = json_reader::read<RegisterDtoV2>(body);  // Expected<T, JsonError>
//
// A record type opts in with one function in its own namespace, found by
// argument-dependent lookup:
//
//   std::unique_ptr<json_reader::ValueReader> make_json_reader(FileDto& out) {
//     auto r = std::make_unique<json_reader::ObjectReader>("FileDto");
//     r->required("id", out.id)
//         .required("size", out.size)                  // u64: integer only
//         .optional("sha256", out.sha256)              // missing or null: absent
//         .defaulted("download", out.download, false)  // missing: false; null fails
//         .custom("deviceType", out.device_type, lenient_reader);
//     return r;
//   }
//
// Built-in member types: std::string, bool, every integer type (range checked;
// no fraction, no exponent), std::optional<T>, std::vector<T>,
// std::map / std::unordered_map from std::string to T (a repeated key: the
// later entry replaces the earlier one), Value (the raw value), and any type
// with make_json_reader. Enumerations read from fixed texts use
// make_variant_reader.
//
// Rules every record follows: the input is one complete value with only JSON
// whitespace around it; nesting deeper than 128 levels fails; keys are
// compared exactly after unescaping; a key the record does not define is
// skipped with its value (which must still be well-formed) and may repeat; a
// defined key given twice fails; missing members are checked at the closing
// brace in member order and the first missing required one is reported; null
// is accepted for optional members only.
//
// The parts: json_driver.hpp (the reading loop, errors and messages),
// json_value.hpp (values captured as read), json_readers.hpp (the built-in
// readers and make_reader).
namespace trevalin::util::json_reader {

// Reads one input completely as a value of type T. Nothing of a failed read
// is handed back.
template <typename T>
Expected<T, JsonError> read(std::string_view input, ReadOptions options = {}) {
  T out{};
  auto reader = make_reader(out);
  auto done = read_into(input, *reader, options);
  if (!done) return unexpected(std::move(done).error());
  return out;
}

inline Expected<Value, JsonError> read_value(std::string_view input) {
  return read<Value>(input);
}

}  // namespace trevalin::util::json_reader

// The strict record reader over every record type that arrives from outside.
// The first byte picks the record type (and whether the array form of records
// is allowed); the rest is the JSON text. A record that reads must write back
// to a text that reads again to the same record.
#include <trevalin/http/dto.hpp>
#include <trevalin/http/dto_v2.hpp>
#include <trevalin/model/discovery.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/multicast/multicast.hpp>
#include <trevalin/util/json_reader.hpp>
#include <trevalin/util/json_writer.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

namespace json_reader = trevalin::util::json_reader;
namespace json_writer = trevalin::util::json_writer;

// Aborting makes the fuzzer record the input as a crash. Because the function never returns,
// callers can dereference a result straight after their check, with no else branch.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Reads the text as T and, when that succeeds, writes the record and reads it again. How much is
// checked depends on T: a type without to_json is only read, and one without == only has to read
// back.
template <typename T>
void read_one(std::string_view text, json_reader::ReadOptions options) {
  auto first = json_reader::read<T>(text, options);
  // Rejected input is an ordinary outcome, not a broken invariant. The error is still formatted,
  // so that its text is exercised on arbitrary input too.
  if (!first) {
    // Every failure names a position inside the input (or just past its end).
    (void)first.error().to_string();
    return;
  }
  // Being dependent on T, the untaken branch is discarded at compile time, so a type without
  // to_json still compiles here.
  if constexpr (requires(nlohmann::ordered_json & json, const T& record) {
                  to_json(json, record);
                }) {
    const std::string written = json_writer::write(*first);
    // The options are left out on purpose of the round trip: written text must read with the
    // defaults, even if the first read allowed records as arrays.
    auto second = json_reader::read<T>(written);
    if (!second) fail("a written record does not read back");
    if constexpr (requires(const T& a, const T& b) { a == b; }) {
      if (!(*second == *first)) fail("a record changed through writing and reading");
    }
  }
}

// Same round trip as read_one, but the text comes from announced_message_json, so the announcing
// code is covered rather than the plain writer. It takes no options, so the array bit has no
// effect here.
void read_multicast(std::string_view text) {
  auto first = json_reader::read<trevalin::model::discovery::MulticastMessageV2>(text);
  if (!first) return;
  const std::string announced = trevalin::multicast::announced_message_json(*first);
  auto second = json_reader::read<trevalin::model::discovery::MulticastMessageV2>(announced);
  if (!second) fail("an announcement does not read back");
  if (!(*second == *first)) fail("a message changed through announcing and reading");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The selector needs one byte. An input of exactly one byte goes on, with empty text.
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  json_reader::ReadOptions options;
  options.records_as_arrays = (selector & 0x80) != 0;

  using namespace trevalin;
  // Bits 0x70 are ignored. For example, 0x83 and 0x93 both pick case 3 with records as arrays,
  // while 0x03 picks it without.
  switch (selector & 0x0f) {
    case 0:
      read_one<http::dto::RegisterDto>(text, options);
      break;
    case 1:
      read_one<http::dto::NonceRequest>(text, options);
      break;
    case 2:
      read_one<http::dto::PrepareUploadResponseDto>(text, options);
      break;
    case 3:
      read_one<http::dto_v2::RegisterDtoV2>(text, options);
      break;
    case 4:
      read_one<http::dto_v2::RegisterResponseDtoV2>(text, options);
      break;
    case 5:
      read_one<http::dto_v2::PrepareUploadRequestDtoV2>(text, options);
      break;
    case 6:
      read_one<http::dto_v2::PrepareUploadResponseDtoV2>(text, options);
      break;
    case 7:
      read_one<model::transfer::FileDto>(text, options);
      break;
    case 8:
      read_one<model::transfer::FileMetadata>(text, options);
      break;
    case 9:
      read_multicast(text);
      break;
    case 10: {
      // A file map has its own pair of functions, so the round trip is spelled out here instead of
      // going through read_one.
      auto files = model::transfer::deserialize_file_map(text);
      if (files) {
        const auto written = json_writer::dump(model::transfer::file_map_to_json(*files));
        auto again = model::transfer::deserialize_file_map(written);
        if (!again) fail("a written file map does not read back");
        if (!(*again == *files)) fail("a file map changed through writing and reading");
      }
      break;
    }
    // This case and the next two only read: the result is dropped, so just a crash, a sanitizer
    // report or a hang can show up.
    case 11:
      (void)json_reader::read<json_reader::Value>(text, options);
      break;
    case 12:
      (void)json_reader::read<std::optional<model::discovery::DeviceType>>(text, options);
      break;
    case 13:
      (void)json_reader::read<model::discovery::ProtocolType>(text, options);
      break;
    // Reached by the low nibbles 14 and 15.
    default: {
      // Timestamps as file metadata carries them.
      (void)model::transfer::parse_timestamp(text);
      break;
    }
  }
  return 0;
}

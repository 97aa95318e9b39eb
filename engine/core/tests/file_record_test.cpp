/*
 * Checks how file records, maps of them and their timestamps pass between C++ values and JSON
 * text. Most record tests run the reader or writer on small literals and compare whole strings, so
 * member order, omitted members and error wording all count. Bad record input goes through a table
 * of cases that each expect success or one exact message. Timestamps stay plain text inside a
 * record and are parsed only on request, where a failure yields no value plus one logged warning.
 * The tests that look for warnings share one static log capture, which has to be alive before the
 * parsing starts.
 */
#include <trevalin/model/transfer.hpp>
#include <trevalin/util/json_reader.hpp>
#include <trevalin/util/json_writer.hpp>
#include <trevalin/util/log.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

using trevalin::model::transfer::FileDto;
using trevalin::model::transfer::FileMap;
using trevalin::model::transfer::FileMetadata;
using trevalin::model::transfer::Timestamp;
namespace transfer = trevalin::model::transfer;
namespace json_reader = trevalin::util::json_reader;
namespace json_writer = trevalin::util::json_writer;
namespace tlog = trevalin::log;

namespace {

// Captures the warnings written while a test runs.
class LogCapture {
 public:
  // Storage is static because the sink is a plain function with no object to reach. Clearing it
  // here stops warnings from an earlier capture being counted in this one. Two captures alive at
  // once would share, and reset, the same list.
  LogCapture() {
    std::lock_guard lock(mutex_);
    warnings_.clear();
    tlog::set_sink(&LogCapture::sink);
  }
  // Runs even when a failed ASSERT leaves the test early, so this sink does not stay installed for
  // later tests.
  ~LogCapture() { tlog::set_sink(nullptr); }

  // Returns a copy made under the lock, so the caller can inspect it while the sink may still
  // append.
  std::vector<std::string> warnings() const {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

 private:
  static void sink(tlog::Level level, std::string_view message) {
    if (level != tlog::Level::Warn) return;
    std::lock_guard lock(mutex_);
    // Stores an owned string, since the view need not outlive this call.
    warnings_.emplace_back(message);
  }

  static inline std::mutex mutex_;
  static inline std::vector<std::string> warnings_;
};

// Every optional member is set, the name holds a non-ASCII letter and one time has a fraction and
// an offset. Comparing against this record shows that the text is carried through rather than
// escaped or normalised.
FileDto full_file() {
  return FileDto{"id-1",
                 "Ångström/notes.txt",
                 12,
                 "text/plain",
                 "ab12",
                 "preview text",
                 FileMetadata{"2024-05-01T10:00:00Z", "2024-05-02T11:00:00.5+02:00"}};
}

TEST(FileDto, WritesAllMembersInOrder) {
  EXPECT_EQ(json_writer::write(full_file()),
            R"({"id":"id-1","fileName":"Ångström/notes.txt","size":12,"fileType":"text/plain",)"
            R"("sha256":"ab12","preview":"preview text","metadata":{"modified":)"
            R"("2024-05-01T10:00:00Z","accessed":"2024-05-02T11:00:00.5+02:00"}})");
}

TEST(FileDto, WritesOnlyPresentOptionalMembers) {
  FileDto file{"a", "b", 0, "c", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json_writer::write(file), R"({"id":"a","fileName":"b","size":0,"fileType":"c"})");

  // An empty string and a metadata object with no members still count as present, so both are
  // written. Only an optional without a value is left out.
  file.preview = "";
  file.metadata = FileMetadata{};
  EXPECT_EQ(json_writer::write(file),
            R"({"id":"a","fileName":"b","size":0,"fileType":"c","preview":"","metadata":{}})");

  file.metadata->accessed = "2024-01-01T00:00:00Z";
  EXPECT_EQ(json_writer::write(file),
            R"({"id":"a","fileName":"b","size":0,"fileType":"c","preview":"","metadata":)"
            R"({"accessed":"2024-01-01T00:00:00Z"}})");
}

TEST(FileDto, RoundTripsAndCopiesDeeply) {
  const FileDto original = full_file();
  auto back = json_reader::read<FileDto>(json_writer::write(original));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, original);

  FileDto copy = original;
  // Edits both a nested optional and a string inside an optional: either would show up in the
  // original if the copy shared storage with it.
  copy.metadata->modified.reset();
  copy.sha256->append("cd");
  EXPECT_EQ(original.metadata->modified, "2024-05-01T10:00:00Z");
  EXPECT_EQ(original.sha256, "ab12");
}

TEST(FileDto, NullOptionalsReadAsAbsentAndAreNotWrittenBack) {
  // Separates null from empty: the null hash reads as absent, while the empty preview stays a
  // present value. The unknown "other" member inside the metadata is skipped along with its nested
  // array.
  auto read = json_reader::read<FileDto>(
      R"({"id":"a","fileName":"b","size":1,"fileType":"c","sha256":null,"preview":"",)"
      R"("metadata":{"modified":null,"accessed":"x","other":[{}]}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->sha256);
  EXPECT_EQ(read->preview, "");
  ASSERT_TRUE(read->metadata);
  EXPECT_FALSE(read->metadata->modified);
  EXPECT_EQ(read->metadata->accessed, "x");  // a bad time keeps the record readable
  EXPECT_EQ(json_writer::write(*read),
            R"({"id":"a","fileName":"b","size":1,"fileType":"c","preview":"",)"
            R"("metadata":{"accessed":"x"}})");

  auto null_metadata = json_reader::read<FileDto>(
      R"({"id":"a","fileName":"b","size":1,"fileType":"c","metadata":null})");
  ASSERT_TRUE(null_metadata);
  EXPECT_FALSE(null_metadata->metadata);
}

struct FileCase {
  // Becomes the suffix of the generated test name, so it must be unique in the suite and made of
  // letters, digits or underscores.
  std::string name;
  std::string members;  // after the leading "{"
  std::string error;    // empty: reads
};

class FileDtoRules : public testing::TestWithParam<FileCase> {};

TEST_P(FileDtoRules, Read) {
  const std::string body = "{" + GetParam().members + "}";
  auto read = json_reader::read<FileDto>(body);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(read) << body << ": " << read.error();
  } else {
    ASSERT_FALSE(read) << body;
    // Compares the message alone. The position in the text belongs to the error's full string
    // form, which the map test below checks.
    EXPECT_EQ(read.error().message, GetParam().error) << body;
  }
}

// A macro rather than a constant, because adjacent string literals are joined at compile time. It
// ends in a comma, so another member must follow, and it leaves out the size so that each case can
// supply its own.
#define FILE_BASE R"("id":"a","fileName":"b","fileType":"c",)"

// Sizes cover the whole unsigned 64-bit range: 18446744073709551615 reads, while one more is
// treated as floating point and refused. 1e3 is refused too, although its value is whole, because
// the exponent makes it floating point. When several members are missing, the first in record
// order is named: with only size and fileType given, the error is about id, not fileName.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileDtoRules,
    testing::Values(
        FileCase{"SizeMax", FILE_BASE R"("size":18446744073709551615)", ""},
        FileCase{"SizeNegative", FILE_BASE R"("size":-1)",
                 "invalid value: integer `-1`, expected u64"},
        FileCase{"SizeFraction", FILE_BASE R"("size":1.5)",
                 "invalid type: floating point `1.5`, expected u64"},
        FileCase{"SizeExponent", FILE_BASE R"("size":1e3)",
                 "invalid type: floating point `1000.0`, expected u64"},
        FileCase{"SizeBeyondRange", FILE_BASE R"("size":18446744073709551616)",
                 "invalid type: floating point `18446744073709551616.0`, expected u64"},
        FileCase{"SizeString", FILE_BASE R"("size":"10")",
                 "invalid type: string \"10\", expected u64"},
        FileCase{"SizeNull", FILE_BASE R"("size":null)", "invalid type: null, expected u64"},
        FileCase{"SizeCaseSensitive", FILE_BASE R"("Size":10)", "missing field `size`"},
        FileCase{"UnknownArrayOfObjects", FILE_BASE R"("size":1,"tags":[{"a":1},{"b":[null]}])",
                 ""},
        FileCase{"RepeatedKey", FILE_BASE R"("size":1,"preview":"p","preview":"q")",
                 "duplicate field `preview`"},
        FileCase{"RepeatedInMetadata",
                 FILE_BASE R"("size":1,"metadata":{"modified":"a","modified":"b"})",
                 "duplicate field `modified`"},
        FileCase{"MissingFirstInOrder", R"("size":1,"fileType":"c")", "missing field `id`"},
        FileCase{"MissingFileType", R"("id":"a","fileName":"b","size":1)",
                 "missing field `fileType`"},
        FileCase{"IdNumber", R"("id":1,"fileName":"b","size":1,"fileType":"c")",
                 "invalid type: integer `1`, expected a string"},
        FileCase{"Sha256Number", FILE_BASE R"("size":1,"sha256":5)",
                 "invalid type: integer `5`, expected a string"},
        FileCase{"MetadataString", FILE_BASE R"("size":1,"metadata":"x")",
                 "invalid type: string \"x\", expected struct FileMetadata"}),
    [](const auto& info) { return info.param.name; });

TEST(FileMap, LaterDuplicateReplacesEarlier) {
  // Two distinct keys remain from three entries. The map accepts a repeated key, unlike a record,
  // where a repeated member is an error.
  auto read = transfer::deserialize_file_map(
      R"({"a":{"id":"1","fileName":"first","size":1,"fileType":"t"},)"
      R"( "b":{"id":"b","fileName":"other","size":2,"fileType":"t"},)"
      R"( "a":{"id":"2","fileName":"second","size":3,"fileType":"t"}})");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at("a").file_name, "second");
  EXPECT_EQ(read->at("a").id, "2");  // the member name need not equal the id
}

TEST(FileMap, EmptyReadsAndWritesAsEmptyObject) {
  auto read = transfer::deserialize_file_map(" {} ");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());

  // The ordered JSON type keeps insertion order, which the exact text comparison below depends on.
  nlohmann::ordered_json event;
  event["type"] = "prepareUpload";
  transfer::serialize_file_map(event, "files", {});
  EXPECT_EQ(json_writer::dump(event), R"({"type":"prepareUpload","files":{}})");
}

TEST(FileMap, OneBadRecordFailsTheMap) {
  auto read = transfer::deserialize_file_map(
      R"({"a":{"id":"1","fileName":"n","size":1,"fileType":"t"},"b":{"id":"2"}})");
  ASSERT_FALSE(read);
  // Column 69 is the closing brace of record "b", the point where the reader knows that no
  // fileName is coming. The valid record "a" before it does not rescue the map.
  EXPECT_EQ(read.error().to_string(), "missing field `fileName` at line 1 column 69");
  EXPECT_FALSE(transfer::deserialize_file_map("[]"));
  EXPECT_FALSE(transfer::deserialize_file_map(R"({"a":null})"));
}

TEST(FileMap, SerializesAsAMemberOfAnEnclosingObject) {
  FileMap files;
  files["x"] = {"x", "a", 1, "t", std::nullopt, std::nullopt, std::nullopt};
  files["y"] = {"y", "b", 2, "t", "ff", std::nullopt, std::nullopt};
  nlohmann::ordered_json event;
  event["type"] = "prepareUpload";
  transfer::serialize_file_map(event, "files", files);
  // Added after the map so that "files" sits between two other members, which is why it is
  // expected at index 1 of 3.
  event["after"] = 1;
  const std::string text = json_writer::dump(event);
  auto reread = json_reader::read_value(text);
  ASSERT_TRUE(reread);
  ASSERT_EQ(reread->members().size(), 3u);
  EXPECT_EQ(reread->members()[1].key, "files");
  // Takes the other route, building the map's JSON on its own, and checks that reading it back
  // gives equal records.
  auto map = transfer::deserialize_file_map(json_writer::dump(transfer::file_map_to_json(files)));
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, files);
}

struct TimestampCase {
  std::string text;
  // Seconds since 1970 in UTC, then nanoseconds. No value means that parsing must fail and log
  // exactly one warning.
  std::optional<Timestamp> expected;
};

class Timestamps : public testing::TestWithParam<TimestampCase> {};

// 2024-05-01T00:00:00Z
constexpr std::int64_t kMay1 = 1'714'521'600;

TEST_P(Timestamps, Parse) {
  // Created before the parse, otherwise its warning would be missed.
  LogCapture capture;
  const auto& c = GetParam();
  EXPECT_EQ(transfer::parse_timestamp(c.text), c.expected) << c.text;
  const auto warnings = capture.warnings();
  if (c.expected) {
    EXPECT_TRUE(warnings.empty()) << c.text;
  } else {
    ASSERT_EQ(warnings.size(), 1u) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The reason after the colon is left unchecked.
    EXPECT_EQ(warnings[0].rfind("Could not parse file timestamp \"" + c.text + "\": ", 0), 0u)
        << warnings[0];
  }
}

// An offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00, and 10:00 at -00:30 is 10:30.
// Digits beyond nanoseconds are cut off, not rounded. Nanoseconds count forward even before 1970,
// so half a second before the epoch is second -1 plus 500,000,000. A leap second, 23:59:60, lands
// on the first second of the next day.
INSTANTIATE_TEST_SUITE_P(
    Cases, Timestamps,
    testing::Values(TimestampCase{"2024-05-01T10:00:00+02:00", Timestamp{kMay1 + 8 * 3600, 0}},
                    TimestampCase{"2024-05-01 10:00:00.5z",
                                  Timestamp{kMay1 + 10 * 3600, 500'000'000}},
                    TimestampCase{"2024-05-01t10:00:00Z", Timestamp{kMay1 + 10 * 3600, 0}},
                    TimestampCase{"2024-05-01T10:00:00.123456789123-00:30",
                                  Timestamp{kMay1 + 10 * 3600 + 1800, 123'456'789}},
                    TimestampCase{"1970-01-01T00:00:00Z", Timestamp{0, 0}},
                    TimestampCase{"1969-12-31T23:59:59.5Z", Timestamp{-1, 500'000'000}},
                    TimestampCase{"1900-01-01T00:00:00Z", Timestamp{-2'208'988'800, 0}},
                    TimestampCase{"2024-02-29T00:00:00Z", Timestamp{1'709'164'800, 0}},
                    TimestampCase{"2016-12-31T23:59:60Z", Timestamp{1'483'228'800, 0}},
                    TimestampCase{"2024-05-01T10:00Z", std::nullopt},
                    TimestampCase{"2024-05-01T10:00:00", std::nullopt},
                    TimestampCase{"2024-05-01T10:00:00.Z", std::nullopt},
                    TimestampCase{"2024-05-01T10:00:00Zx", std::nullopt},
                    TimestampCase{"2023-02-29T00:00:00Z", std::nullopt},
                    TimestampCase{"2024-13-01T00:00:00Z", std::nullopt},
                    TimestampCase{"2024-05-01T24:00:00Z", std::nullopt},
                    TimestampCase{"2024-05-01T10:00:00+2:00", std::nullopt},
                    TimestampCase{"", std::nullopt}, TimestampCase{"yesterday", std::nullopt}));

TEST(FileMetadata, TimesParseOnlyWhenPresent) {
  LogCapture capture;
  FileMetadata metadata;
  EXPECT_EQ(metadata.modified_time(), std::nullopt);
  EXPECT_EQ(metadata.accessed_time(), std::nullopt);
  // Absent times give no value silently, which sets them apart from text that fails to parse.
  EXPECT_TRUE(capture.warnings().empty());

  metadata.modified = "2024-05-01T10:00:00+02:00";
  metadata.accessed = "not a time";
  EXPECT_EQ(metadata.modified_time(), (Timestamp{kMay1 + 8 * 3600, 0}));
  EXPECT_EQ(metadata.accessed_time(), std::nullopt);
  // The capture was still empty above, so this one warning comes from the bad accessed time. The
  // valid modified time adds none.
  EXPECT_EQ(capture.warnings().size(), 1u);
}

}  // namespace

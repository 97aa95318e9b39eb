/*
 * Parses the timestamps in file metadata and maps file descriptions to and from JSON. Timestamps
 * stay as text in FileMetadata and are parsed only when modified_time() or accessed_time() is
 * called, so a malformed one costs a warning and an empty result but does not make the file record
 * unreadable. Reading goes through the object readers, and writing goes through the to_json()
 * functions, which file_map_to_json() applies to a whole map.
 */
#include <trevalin/model/transfer.hpp>

#include <trevalin/util/format.hpp>
#include <trevalin/util/json_writer.hpp>
#include <trevalin/util/log.hpp>

#include <nlohmann/json.hpp>

namespace trevalin::model::transfer {

namespace json_reader = util::json_reader;

// ---- timestamps --------------------------------------------------------------

namespace {

constexpr std::string_view kPrematureEnd = "premature end of input";
constexpr std::string_view kInvalidCharacters = "input contains invalid characters";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kTrailingInput = "trailing input";

// A single-use cursor over the text. Each parsing step advances at_ past what it accepted and
// returns true, or records a fault and returns false, so steps can be chained with || and the
// first failure decides the message.
class TimestampParser {
 public:
  explicit TimestampParser(std::string_view text) : text_(text) {}

  util::Expected<Timestamp, std::string_view> parse() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t nanoseconds = 0;
    // The order of the calls is the grammar: each one starts where the one before stopped. The
    // numbers are only collected here; their ranges are checked once the whole text has been read,
    // so a wrong character is reported before a value out of range.
    if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day) ||
        !separator() || !digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') ||
        !digits(2, second) || !fraction(nanoseconds)) {
      return util::unexpected(fault_);
    }
    std::int64_t offset_seconds = 0;
    if (!offset(offset_seconds)) return util::unexpected(fault_);
    if (at_ != text_.size()) return util::unexpected(kTrailingInput);

    // Second 60 is a leap second; it counts as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
      return util::unexpected(kOutOfRange);
    }
    // The text holds local time, so its offset is subtracted to reach UTC. For
    // 1970-01-01T01:00:00+01:00 this gives 0 days, 3,600 seconds of time and 3,600 of offset,
    // hence 0.
    const std::int64_t seconds = days_from_civil(year, month, day) * 86'400 + hour * 3'600 +
                                 minute * 60 + second - offset_seconds;
    return Timestamp{seconds, nanoseconds};
  }

 private:
  bool fail(std::string_view fault) {
    fault_ = fault;
    return false;
  }

  // Takes exactly `count` digits, with no sign or spaces. On failure `out` may hold a partial
  // number, which parse() discards.
  bool digits(int count, int& out) {
    out = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ >= text_.size()) return fail(kPrematureEnd);
      const char c = text_[at_];
      if (c < '0' || c > '9') return fail(kInvalidCharacters);
      out = out * 10 + (c - '0');
      ++at_;
    }
    return true;
  }

  bool expect(char wanted) {
    if (at_ >= text_.size()) return fail(kPrematureEnd);
    if (text_[at_] != wanted) return fail(kInvalidCharacters);
    ++at_;
    return true;
  }

  // Any one character, "T" and " " alike.
  bool separator() {
    if (at_ >= text_.size()) return fail(kPrematureEnd);
    const auto lead = static_cast<unsigned char>(text_[at_]);
    // The separator may be a multi-byte UTF-8 character, so its length is taken from the lead
    // byte: 0xE2, for example, means three bytes. The bytes after the lead are skipped without
    // being checked.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (at_ + length > text_.size()) return fail(kPrematureEnd);
    at_ += length;
    return true;
  }

  // "." and one or more digits; digits past the ninth do not change the value.
  bool fraction(std::uint32_t& nanoseconds) {
    nanoseconds = 0;
    // The fraction is optional, so a missing "." succeeds with 0 nanoseconds and leaves the
    // character for offset().
    if (at_ >= text_.size() || text_[at_] != '.') return true;
    ++at_;
    int count = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      // Stopping at nine digits keeps the value below 1,000,000,000, which fits 32 bits however
      // long the fraction is.
      if (count < 9) nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(text_[at_] - '0');
      ++count;
      ++at_;
    }
    if (count == 0) return fail(at_ >= text_.size() ? kPrematureEnd : kInvalidCharacters);
    // Scales short fractions up to nanoseconds: ".25" has read 25 with count 2, and seven
    // multiplications make it 250,000,000.
    for (int i = count; i < 9; ++i) nanoseconds *= 10;
    return true;
  }

  // "Z", "z", or "+hh:mm" / "-hh:mm".
  bool offset(std::int64_t& seconds) {
    seconds = 0;
    if (at_ >= text_.size()) return fail(kPrematureEnd);
    const char sign = text_[at_];
    if (sign == 'Z' || sign == 'z') {
      ++at_;
      return true;
    }
    if (sign != '+' && sign != '-') return fail(kInvalidCharacters);
    ++at_;
    int hours = 0, minutes = 0;
    if (!digits(2, hours) || !expect(':') || !digits(2, minutes)) return false;
    if (hours > 23 || minutes > 59) return fail(kOutOfRange);
    // "-05:30" gives -(18,000 + 1,800) = -19,800 seconds; parse() subtracts it, which moves the
    // UTC time later.
    seconds = (hours * 3'600 + minutes * 60) * (sign == '-' ? -1 : 1);
    return true;
  }

  static bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

  // The month must be 1 to 12, because it indexes the table. parse() tests the month earlier in
  // the same condition, and that order must stay.
  static int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
  }

  // Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
  static std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of its year.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so negative years are shifted first to round down. January
    // of year 0 becomes year -1, which gives era -1 and year_of_era 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    // The days before each month, counted from March: March gives (0 + 2) / 5 = 0 and January
    // gives (153 * 10 + 2) / 5 = 306.
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146,097 days, and the last constant moves day 0 to 1970-01-01. That
    // date itself has era 4 and day_of_era 135,080, so 584,388 + 135,080 - 719,468 = 0.
    return era * 146'097 + day_of_era - 719'468;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string_view fault_ = kInvalidCharacters;
};

// An absent text gives nullopt without a warning; only a text that is present and malformed
// reaches the log.
std::optional<Timestamp> parse_present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_timestamp(*text);
}

}  // namespace

// The reason for a failure goes to the log only, so callers see the same nullopt for an absent and
// an unreadable timestamp.
std::optional<Timestamp> parse_timestamp(std::string_view text) {
  auto parsed = TimestampParser(text).parse();
  if (!parsed) {
    log::warn("Could not parse file timestamp {}: {}", util::quoted(text), parsed.error());
    return std::nullopt;
  }
  return *parsed;
}

std::optional<Timestamp> FileMetadata::modified_time() const {
  return parse_present(modified);
}

std::optional<Timestamp> FileMetadata::accessed_time() const {
  return parse_present(accessed);
}

// ---- reading -----------------------------------------------------------------

std::unique_ptr<json_reader::ValueReader> make_json_reader(FileMetadata& out) {
  auto reader = std::make_unique<json_reader::ObjectReader>("FileMetadata");
  reader->optional("modified", out.modified).optional("accessed", out.accessed);
  return reader;
}

std::unique_ptr<json_reader::ValueReader> make_json_reader(FileDto& out) {
  auto reader = std::make_unique<json_reader::ObjectReader>("FileDto");
  reader->required("id", out.id)
      .required("fileName", out.file_name)
      .required("size", out.size)
      .required("fileType", out.file_type)
      .optional("sha256", out.sha256)
      .optional("preview", out.preview)
      .optional("metadata", out.metadata);
  return reader;
}

util::Expected<FileMap, json_reader::JsonError> deserialize_file_map(std::string_view input) {
  return json_reader::read<FileMap>(input);
}

// ---- writing -----------------------------------------------------------------

void to_json(nlohmann::ordered_json& json, const FileMetadata& metadata) {
  json = nlohmann::ordered_json::object();
  if (metadata.modified) json["modified"] = *metadata.modified;
  if (metadata.accessed) json["accessed"] = *metadata.accessed;
}

// Optional members are written only when present. The metadata value is converted by the to_json()
// above, so metadata with neither time becomes an empty object.
void to_json(nlohmann::ordered_json& json, const FileDto& file) {
  json = nlohmann::ordered_json::object();
  json["id"] = file.id;
  json["fileName"] = file.file_name;
  json["size"] = file.size;
  json["fileType"] = file.file_type;
  if (file.sha256) json["sha256"] = *file.sha256;
  if (file.preview) json["preview"] = *file.preview;
  if (file.metadata) json["metadata"] = *file.metadata;
}

nlohmann::ordered_json file_map_to_json(const FileMap& files) {
  auto json = nlohmann::ordered_json::object();
  // The member name is the map's key, while the "id" inside each value comes from the FileDto
  // itself.
  for (const auto& [id, file] : files) util::json_writer::append_member(json, id, file);
  return json;
}

void serialize_file_map(nlohmann::ordered_json& object, std::string key, const FileMap& files) {
  // Assigning through the key replaces a member of that name if the object already has one; an
  // empty map is still written, as an empty object.
  object[std::move(key)] = file_map_to_json(files);
}

}  // namespace trevalin::model::transfer

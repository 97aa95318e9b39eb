#pragma once

#include <trevalin/util/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

// The reading loop of the strict JSON reader (json_reader.hpp): nlohmann's
// parse events handed to a tree of ValueReaders, the state of one read, and
// the reader's messages.
namespace trevalin::util::json_reader {

inline constexpr std::size_t kMaxDepth = 128;

// A failed read: what went wrong and where the reader stopped. `line` counts
// from 1; `column` is the number of bytes of that line consumed so far (0 when
// nothing of the line was read, as for an empty input).
struct JsonError {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;

  // "missing field `port` at line 1 column 2"
  std::string to_string() const;
};

std::ostream& operator<<(std::ostream& out, const JsonError& error);

struct ReadOptions {
  // Also accept each record as a JSON array of its members in declared order
  // (the form the C interface's request records accept). A shorter array
  // fails when it leaves out a required member; a longer one fails.
  bool records_as_arrays = false;
};

class Value;  // json_value.hpp

// Message parts in the reader's style, for custom readers.
// "null", "boolean `true`", "integer `-1`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe(const Value& found);
// "invalid type: string \"x\", expected u16"
std::string invalid_type(const Value& found, std::string_view expected);
// "invalid value: integer `-1`, expected u64"
std::string invalid_value(const Value& found, std::string_view expected);
// "unknown variant `X`, expected `A` or `B`" (one of `A`, `B`, `C` for more)
std::string unknown_variant(std::string_view found, std::span<const std::string_view> expected);

// The state of one read, handed to every reader.
class Context {
 public:
  Context(std::string_view input, ReadOptions options) : input_(input), options_(options) {}

  const ReadOptions& options() const { return options_; }
  // Byte offset just past the token being handled.
  std::size_t offset() const { return offset_; }

  // Records the failure at the current offset (or at `offset`); always
  // returns false so that readers can `return cx.fail(...)`.
  bool fail(std::string message) { return fail_at(offset_, std::move(message)); }
  bool fail_at(std::size_t offset, std::string message);

  // Internal to the reading loop.
  void set_offset(std::size_t offset) { offset_ = offset; }
  bool failed() const { return failed_; }
  JsonError error_at(std::size_t offset, std::string message) const;
  JsonError take_error();

 private:
  std::string_view input_;
  ReadOptions options_;
  std::size_t offset_ = 0;
  bool failed_ = false;
  std::size_t error_offset_ = 0;
  std::string error_message_;
};

// Reads one JSON value from the parse events. A reader that accepts an object
// or an array hands out the reader of each member or element value; the
// reading loop keeps track of nesting. Each hook returns false (or null) after
// recording a failure with Context::fail. The defaults fail with "invalid
// type: ..., expected <expected()>".
class ValueReader {
 public:
  virtual ~ValueReader() = default;

  virtual bool on_null(Context& cx);
  virtual bool on_boolean(Context& cx, bool value);
  virtual bool on_unsigned(Context& cx, std::uint64_t value);
  virtual bool on_negative(Context& cx, std::int64_t value);
  virtual bool on_float(Context& cx, double value);
  virtual bool on_string(Context& cx, std::string&& value);

  virtual bool on_begin_object(Context& cx);
  virtual ValueReader* on_key(Context& cx, std::string&& key);
  virtual bool on_end_object(Context& cx);

  virtual bool on_begin_array(Context& cx);
  virtual ValueReader* on_element(Context& cx);
  virtual bool on_end_array(Context& cx);

  // What this reader wants, for messages: "a string", "u16", "struct FileDto".
  virtual std::string expected() const = 0;

 protected:
  bool wrong_type(Context& cx, const Value& found);
};

template <typename T>
std::unique_ptr<ValueReader> make_reader(T& out);

// Reads one input completely into `reader`.
Expected<void, JsonError> read_into(std::string_view input, ValueReader& reader,
                                    ReadOptions options = {});

}  // namespace trevalin::util::json_reader

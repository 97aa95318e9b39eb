#pragma once

#include <trevalin/util/expected.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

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

// A JSON value as read, with the byte offset just past it in the input, for
// readers that need to look at a value before deciding what it means.
class Value {
 public:
  enum class Kind { Null, Boolean, Unsigned, Negative, Float, String, Array, Object };
  struct Member;

  // Defined below, once Member is complete.
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  static Value null() { return Value(); }
  static Value boolean(bool value);
  static Value unsigned_integer(std::uint64_t value);
  static Value negative_integer(std::int64_t value);  // below zero
  static Value floating(double value);
  static Value string(std::string value);
  static Value array();
  static Value object();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_string() const { return kind_ == Kind::String; }

  // Each accessor is valid only for its own kind.
  bool as_boolean() const { return boolean_; }
  std::uint64_t as_unsigned() const { return unsigned_; }
  std::int64_t as_negative() const { return negative_; }
  double as_float() const { return float_; }
  const std::string& as_string() const { return string_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Value>& items() { return items_; }
  std::vector<Member>& members() { return members_; }

  // The first member with this key, or null when there is none.
  const Value* find(std::string_view key) const;

  // Byte offset just past the value in the input it was read from.
  std::size_t end() const { return end_; }
  void set_end(std::size_t offset) { end_ = offset; }

 private:
  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  std::uint64_t unsigned_ = 0;
  std::int64_t negative_ = 0;
  double float_ = 0;
  std::string string_;
  std::vector<Value> items_;
  std::vector<Member> members_;  // in input order, repeated keys kept
  std::size_t end_ = 0;
};

struct Value::Member {
  std::string key;
  Value value;
};

inline Value::Value() = default;
inline Value::~Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;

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

// ---- built-in readers ------------------------------------------------------

// Accepts any value and keeps nothing (members a record does not define).
class SkipReader final : public ValueReader {
 public:
  bool on_null(Context&) override { return true; }
  bool on_boolean(Context&, bool) override { return true; }
  bool on_unsigned(Context&, std::uint64_t) override { return true; }
  bool on_negative(Context&, std::int64_t) override { return true; }
  bool on_float(Context&, double) override { return true; }
  bool on_string(Context&, std::string&&) override { return true; }
  bool on_begin_object(Context&) override { return true; }
  ValueReader* on_key(Context&, std::string&&) override { return this; }
  bool on_end_object(Context&) override { return true; }
  bool on_begin_array(Context&) override { return true; }
  ValueReader* on_element(Context&) override { return this; }
  bool on_end_array(Context&) override { return true; }
  std::string expected() const override { return "any value"; }

  static SkipReader& instance();
};

class StringReader final : public ValueReader {
 public:
  explicit StringReader(std::string& out) : out_(out) {}
  bool on_string(Context&, std::string&& value) override {
    out_ = std::move(value);
    return true;
  }
  std::string expected() const override { return "a string"; }

 private:
  std::string& out_;
};

class BoolReader final : public ValueReader {
 public:
  explicit BoolReader(bool& out) : out_(out) {}
  bool on_boolean(Context&, bool value) override {
    out_ = value;
    return true;
  }
  std::string expected() const override { return "a boolean"; }

 private:
  bool& out_;
};

namespace detail {
// "u16", "i64", ...
std::string integer_name(bool is_signed, std::size_t bytes);
bool out_of_range(Context& cx, const Value& found, std::string_view expected);
}  // namespace detail

// A JSON integer within the range of T. Fractions and exponents are floating
// point numbers and fail as an invalid type; integers out of range fail as an
// invalid value.
template <typename T>
class IntegerReader final : public ValueReader {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);

 public:
  explicit IntegerReader(T& out) : out_(out) {}

  bool on_unsigned(Context& cx, std::uint64_t value) override {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return detail::out_of_range(cx, Value::unsigned_integer(value), expected());
    }
    out_ = static_cast<T>(value);
    return true;
  }
  bool on_negative(Context& cx, std::int64_t value) override {
    if constexpr (std::is_unsigned_v<T>) {
      return detail::out_of_range(cx, Value::negative_integer(value), expected());
    } else {
      if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        return detail::out_of_range(cx, Value::negative_integer(value), expected());
      }
      out_ = static_cast<T>(value);
      return true;
    }
  }
  std::string expected() const override {
    return detail::integer_name(std::is_signed_v<T>, sizeof(T));
  }

 private:
  T& out_;
};

// Null means absent; anything else is read by T's reader.
template <typename T>
class OptionalReader final : public ValueReader {
 public:
  explicit OptionalReader(std::optional<T>& out) : out_(out) {}

  bool on_null(Context&) override {
    out_.reset();
    return true;
  }
  bool on_boolean(Context& cx, bool v) override { return inner().on_boolean(cx, v); }
  bool on_unsigned(Context& cx, std::uint64_t v) override { return inner().on_unsigned(cx, v); }
  bool on_negative(Context& cx, std::int64_t v) override { return inner().on_negative(cx, v); }
  bool on_float(Context& cx, double v) override { return inner().on_float(cx, v); }
  bool on_string(Context& cx, std::string&& v) override {
    return inner().on_string(cx, std::move(v));
  }
  bool on_begin_object(Context& cx) override { return inner().on_begin_object(cx); }
  ValueReader* on_key(Context& cx, std::string&& key) override {
    return inner().on_key(cx, std::move(key));
  }
  bool on_end_object(Context& cx) override { return inner().on_end_object(cx); }
  bool on_begin_array(Context& cx) override { return inner().on_begin_array(cx); }
  ValueReader* on_element(Context& cx) override { return inner().on_element(cx); }
  bool on_end_array(Context& cx) override { return inner().on_end_array(cx); }
  std::string expected() const override {
    if (!inner_) {
      T probe{};
      return make_reader(probe)->expected();
    }
    return inner_->expected();
  }

 private:
  ValueReader& inner() {
    if (!inner_) {
      out_.emplace();
      inner_ = make_reader(*out_);
    }
    return *inner_;
  }

  std::optional<T>& out_;
  std::unique_ptr<ValueReader> inner_;
};

template <typename T>
class VectorReader final : public ValueReader {
 public:
  explicit VectorReader(std::vector<T>& out) : out_(out) {}

  bool on_begin_array(Context&) override {
    out_.clear();
    return true;
  }
  ValueReader* on_element(Context&) override {
    out_.emplace_back();
    current_ = make_reader(out_.back());
    return current_.get();
  }
  bool on_end_array(Context&) override {
    current_.reset();
    return true;
  }
  std::string expected() const override { return "a sequence"; }

 private:
  std::vector<T>& out_;
  std::unique_ptr<ValueReader> current_;
};

// An object whose keys are data (file ids, say): every key is an entry, and a
// key given again replaces the earlier entry.
template <typename Map>
class MapReader final : public ValueReader {
 public:
  explicit MapReader(Map& out) : out_(out) {}

  bool on_begin_object(Context&) override {
    out_.clear();
    return true;
  }
  ValueReader* on_key(Context&, std::string&& key) override {
    auto& slot = out_[std::move(key)];
    slot = typename Map::mapped_type{};
    current_ = make_reader(slot);
    return current_.get();
  }
  bool on_end_object(Context&) override {
    current_.reset();
    return true;
  }
  std::string expected() const override { return "a map"; }

 private:
  Map& out_;
  std::unique_ptr<ValueReader> current_;
};

// Keeps the whole value as a Value, then hands it to `done` (if set).
class CaptureReader : public ValueReader {
 public:
  using Done = std::function<bool(Context&, Value&)>;
  explicit CaptureReader(Value& out, Done done = nullptr) : out_(out), done_(std::move(done)) {}

  bool on_null(Context& cx) override { return place(cx, Value::null()); }
  bool on_boolean(Context& cx, bool v) override { return place(cx, Value::boolean(v)); }
  bool on_unsigned(Context& cx, std::uint64_t v) override {
    return place(cx, Value::unsigned_integer(v));
  }
  bool on_negative(Context& cx, std::int64_t v) override {
    return place(cx, Value::negative_integer(v));
  }
  bool on_float(Context& cx, double v) override { return place(cx, Value::floating(v)); }
  bool on_string(Context& cx, std::string&& v) override {
    return place(cx, Value::string(std::move(v)));
  }
  bool on_begin_object(Context& cx) override { return open(cx, Value::object()); }
  ValueReader* on_key(Context& cx, std::string&& key) override;
  bool on_end_object(Context& cx) override { return close(cx); }
  bool on_begin_array(Context& cx) override { return open(cx, Value::array()); }
  ValueReader* on_element(Context&) override { return this; }
  bool on_end_array(Context& cx) override { return close(cx); }
  std::string expected() const override { return "any value"; }

 private:
  Value* put(Context& cx, Value&& value);
  bool place(Context& cx, Value&& value);
  bool open(Context& cx, Value&& container);
  bool close(Context& cx);
  bool finish(Context& cx);

  Value& out_;
  Done done_;
  std::vector<Value*> open_;  // containers being filled, innermost last
  std::string pending_key_;
};

// A member read by a function of the whole value: for readers that decide by
// the value's JSON type or text (a lenient enumeration, say). The function
// sees null too. A failure is placed just past the value.
template <typename T>
using Convert = std::function<Expected<T, std::string>(const Value&)>;

template <typename T>
class CustomReader final : public CaptureReader {
 public:
  CustomReader(T& out, Convert<T> convert, std::string expected)
      : CaptureReader(value_,
                      [this](Context& cx, Value& value) {
                        auto converted = convert_(value);
                        if (!converted) return cx.fail_at(value.end(), converted.error());
                        out_ = std::move(*converted);
                        return true;
                      }),
        out_(out),
        convert_(std::move(convert)),
        expected_(std::move(expected)) {}
  std::string expected() const override { return expected_; }

 private:
  Value value_;
  T& out_;
  Convert<T> convert_;
  std::string expected_;
};

// An enumeration written as one of a fixed set of texts, compared exactly.
// "unknown variant `x`, expected one of `A`, `B`, `C`" for any other text.
class VariantReader final : public ValueReader {
 public:
  VariantReader(std::string name, std::vector<std::string_view> texts,
                std::function<void(std::size_t)> set)
      : name_(std::move(name)), texts_(std::move(texts)), set_(std::move(set)) {}
  bool on_string(Context& cx, std::string&& value) override;
  std::string expected() const override { return "enum " + name_; }

 private:
  std::string name_;
  std::vector<std::string_view> texts_;
  std::function<void(std::size_t)> set_;
};

template <typename E, std::size_t N>
std::unique_ptr<ValueReader> make_variant_reader(
    E& out, std::string name, const std::array<std::pair<std::string_view, E>, N>& table) {
  std::vector<std::string_view> texts;
  texts.reserve(N);
  for (const auto& entry : table) texts.push_back(entry.first);
  return std::make_unique<VariantReader>(std::move(name), std::move(texts),
                                         [&out, table](std::size_t i) { out = table[i].second; });
}

enum class Presence { Required, Optional, Defaulted };

// A record read from a JSON object (and, with ReadOptions::records_as_arrays,
// from an array of its members in declared order). Members are checked for
// absence in the order they are declared here, which is also the array order.
// The reader writes into the referenced fields as it goes; read<T> hands out
// the record only when the whole input was read.
class ObjectReader : public ValueReader {
 public:
  // `name` appears in messages: "invalid type: string \"x\", expected struct FileDto".
  explicit ObjectReader(std::string name) : name_(std::move(name)) {}

  template <typename T>
  ObjectReader& required(std::string key, T& out) {
    return add(std::move(key), Presence::Required, make_reader(out), nullptr);
  }
  template <typename T>
  ObjectReader& optional(std::string key, std::optional<T>& out) {
    return add(std::move(key), Presence::Optional, make_reader(out), [&out] { out.reset(); });
  }
  template <typename T, typename U>
  ObjectReader& defaulted(std::string key, T& out, U&& fallback) {
    return add(std::move(key), Presence::Defaulted, make_reader(out),
               [&out, value = T(std::forward<U>(fallback))] { out = value; });
  }
  // The member is read by `convert` (null included); when it is missing and
  // not required, `out` is value-initialised.
  template <typename T, typename F>
  ObjectReader& custom(std::string key, T& out, F convert, Presence presence = Presence::Optional,
                       std::string expected = "a valid value") {
    return add(
        std::move(key), presence,
        std::make_unique<CustomReader<T>>(out, Convert<T>(std::move(convert)), std::move(expected)),
        [&out] { out = T{}; });
  }
  // The general form: any reader; `on_missing` runs when a non-required
  // member is absent.
  ObjectReader& add(std::string key, Presence presence, std::unique_ptr<ValueReader> reader,
                    std::function<void()> on_missing);

  bool on_begin_object(Context& cx) override;
  ValueReader* on_key(Context& cx, std::string&& key) override;
  bool on_end_object(Context& cx) override;
  bool on_begin_array(Context& cx) override;
  ValueReader* on_element(Context& cx) override;
  bool on_end_array(Context& cx) override;
  std::string expected() const override { return "struct " + name_; }

 private:
  struct Member {
    std::string key;
    Presence presence;
    std::unique_ptr<ValueReader> reader;
    std::function<void()> on_missing;
    bool seen = false;
  };

  std::string name_;
  std::vector<Member> members_;
  std::size_t next_element_ = 0;
};

// ---- make_reader -------------------------------------------------------------

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct is_string_map : std::false_type {};
template <typename T, typename C, typename A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
template <typename T, typename H, typename E, typename A>
struct is_string_map<std::unordered_map<std::string, T, H, E, A>> : std::true_type {};
}  // namespace detail

template <typename T>
std::unique_ptr<ValueReader> make_reader(T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::make_unique<StringReader>(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return std::make_unique<BoolReader>(out);
  } else if constexpr (std::is_integral_v<T>) {
    return std::make_unique<IntegerReader<T>>(out);
  } else if constexpr (detail::is_optional<T>::value) {
    return std::make_unique<OptionalReader<typename T::value_type>>(out);
  } else if constexpr (detail::is_vector<T>::value) {
    return std::make_unique<VectorReader<typename T::value_type>>(out);
  } else if constexpr (detail::is_string_map<T>::value) {
    return std::make_unique<MapReader<T>>(out);
  } else if constexpr (std::is_same_v<T, Value>) {
    return std::make_unique<CaptureReader>(out);
  } else {
    // Records and enumerations: found by argument-dependent lookup.
    return make_json_reader(out);
  }
}

}  // namespace trevalin::util::json_reader

#pragma once

#include <trevalin/util/expected.hpp>
#include <trevalin/util/json_driver.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Value capture for the strict JSON reader (json_reader.hpp): a value kept as
// it was read, and the readers that keep one.
namespace trevalin::util::json_reader {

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

}  // namespace trevalin::util::json_reader

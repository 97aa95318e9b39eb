#pragma once

#include <trevalin/util/expected.hpp>
#include <trevalin/util/json_driver.hpp>
#include <trevalin/util/json_value.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// The built-in readers of the strict JSON reader (json_reader.hpp): strings,
// booleans, integers, optionals, sequences, maps, enumerations, records, and
// make_reader, which picks one by type.
namespace trevalin::util::json_reader {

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

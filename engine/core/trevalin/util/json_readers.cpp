/*
 * Matches a JSON record against its registered members and supplies the out-of-line parts of the
 * integer, skip and variant readers. For an object, each key selects the reader of its value, and
 * the closing brace settles whatever was not seen. In array form, position selects the reader
 * instead. Neither `seen` nor `next_element_` is ever reset, so an ObjectReader serves one record
 * only.
 */
#include <trevalin/util/json_readers.hpp>

#include <trevalin/util/format.hpp>

#include <utility>

namespace trevalin::util::json_reader {

// ---- integers ----------------------------------------------------------------

namespace detail {

std::string integer_name(bool is_signed, std::size_t bytes) {
  // A signed type of 2 bytes gives "i16".
  return util::format("{}{}", is_signed ? "i" : "u", bytes * 8);
}

bool out_of_range(Context& cx, const Value& found, std::string_view expected) {
  return cx.fail(invalid_value(found, expected));
}

}  // namespace detail

// ---- SkipReader --------------------------------------------------------------

SkipReader& SkipReader::instance() {
  // One shared instance is enough, even for nested values: it holds no state and returns itself
  // for every key and element.
  static SkipReader reader;
  return reader;
}

// ---- VariantReader -----------------------------------------------------------

bool VariantReader::on_string(Context& cx, std::string&& value) {
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (texts_[i] == value) {
      // The setter gets the position in `texts_`, so that order must match the table the setter
      // indexes.
      set_(i);
      return true;
    }
  }
  return cx.fail(unknown_variant(value, texts_));
}

// ---- ObjectReader ------------------------------------------------------------

ObjectReader& ObjectReader::add(std::string key, Presence presence,
                                std::unique_ptr<ValueReader> reader,
                                std::function<void()> on_missing) {
  members_.push_back(Member{std::move(key), presence, std::move(reader), std::move(on_missing)});
  return *this;
}

bool ObjectReader::on_begin_object(Context&) {
  return true;
}

ValueReader* ObjectReader::on_key(Context& cx, std::string&& key) {
  for (auto& member : members_) {
    if (member.key != key) continue;
    if (member.seen) {
      cx.fail(util::format("duplicate field `{}`", key));
      return nullptr;
    }
    // Set before the value is read, so an explicit null also counts as present and `on_missing`
    // does not run for it.
    member.seen = true;
    return member.reader.get();
  }
  return &SkipReader::instance();
}

bool ObjectReader::on_end_object(Context& cx) {
  for (auto& member : members_) {
    if (member.seen) continue;
    if (member.presence == Presence::Required) {
      return cx.fail(util::format("missing field `{}`", member.key));
    }
    if (member.on_missing) member.on_missing();
  }
  return true;
}

bool ObjectReader::on_begin_array(Context& cx) {
  if (!cx.options().records_as_arrays) return wrong_type(cx, Value::array());
  return true;
}

ValueReader* ObjectReader::on_element(Context& cx) {
  if (next_element_ >= members_.size()) {
    cx.fail("trailing characters");
    return nullptr;
  }
  auto& member = members_[next_element_++];
  member.seen = true;
  return member.reader.get();
}

bool ObjectReader::on_end_array(Context& cx) {
  // `next_element_` equals the number of elements read, so this visits just the members left out.
  // With three members, the first two required, `[1]` fails with length 1, while two elements
  // pass.
  for (std::size_t i = next_element_; i < members_.size(); ++i) {
    auto& member = members_[i];
    if (member.presence == Presence::Required) {
      return cx.fail(util::format("invalid length {}, expected struct {} with {} element{}",
                                  next_element_, name_, members_.size(),
                                  members_.size() == 1 ? "" : "s"));
    }
    if (member.on_missing) member.on_missing();
  }
  return true;
}

}  // namespace trevalin::util::json_reader

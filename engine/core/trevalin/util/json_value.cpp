/*
 * Builds a tree of Value nodes from the reader's event calls. Scalars go through place and
 * containers through open and close; both paths rely on put, which stores a node in the root or in
 * the innermost container on the open_ stack. Once that stack is empty after a value, the root is
 * complete and finish runs the callback.
 */
#include <trevalin/util/json_value.hpp>

#include <utility>

namespace trevalin::util::json_reader {

// ---- Value -------------------------------------------------------------------

Value Value::boolean(bool value) {
  Value v;
  v.kind_ = Kind::Boolean;
  v.boolean_ = value;
  return v;
}

Value Value::unsigned_integer(std::uint64_t value) {
  Value v;
  v.kind_ = Kind::Unsigned;
  v.unsigned_ = value;
  return v;
}

Value Value::negative_integer(std::int64_t value) {
  Value v;
  v.kind_ = Kind::Negative;
  v.negative_ = value;
  return v;
}

Value Value::floating(double value) {
  Value v;
  v.kind_ = Kind::Float;
  v.float_ = value;
  return v;
}

Value Value::string(std::string value) {
  Value v;
  v.kind_ = Kind::String;
  v.string_ = std::move(value);
  return v;
}

Value Value::array() {
  Value v;
  v.kind_ = Kind::Array;
  return v;
}

Value Value::object() {
  Value v;
  v.kind_ = Kind::Object;
  return v;
}

const Value* Value::find(std::string_view key) const {
  for (const auto& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

// ---- CaptureReader -----------------------------------------------------------

Value* CaptureReader::put(Context& cx, Value&& value) {
  // For a container this is only the offset at its opening; close overwrites it once the end is
  // known.
  value.set_end(cx.offset());
  if (open_.empty()) {
    out_ = std::move(value);
    return &out_;
  }
  // The innermost open container is the last element of its parent, and the
  // parent gets nothing new until it is closed, so these pointers stay valid.
  Value* parent = open_.back();
  if (parent->kind() == Value::Kind::Array) {
    parent->items().push_back(std::move(value));
    return &parent->items().back();
  }
  // on_key must have run for this member, because its key is moved out here.
  parent->members().push_back(Value::Member{std::move(pending_key_), std::move(value)});
  return &parent->members().back().value;
}

bool CaptureReader::place(Context& cx, Value&& value) {
  put(cx, std::move(value));
  return open_.empty() ? finish(cx) : true;
}

// For {"a":[1]} the stack grows to the object, then the array; 1 lands in the array, and the two
// closes empty the stack again.
bool CaptureReader::open(Context& cx, Value&& container) {
  open_.push_back(put(cx, std::move(container)));
  return true;
}

bool CaptureReader::close(Context& cx) {
  open_.back()->set_end(cx.offset());
  open_.pop_back();
  return open_.empty() ? finish(cx) : true;
}

ValueReader* CaptureReader::on_key(Context&, std::string&& key) {
  pending_key_ = std::move(key);
  return this;
}

// A false from the callback becomes the result of the event that completed the value.
bool CaptureReader::finish(Context& cx) {
  return done_ ? done_(cx, out_) : true;
}

}  // namespace trevalin::util::json_reader

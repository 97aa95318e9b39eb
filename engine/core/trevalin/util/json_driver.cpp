#include <trevalin/util/json_driver.hpp>

#include <trevalin/util/format.hpp>
#include <trevalin/util/json_value.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>

// The reader's syntax messages are derived from nlohmann::json's English
// exception texts (syntax_fault below), which a new release may word
// differently: accept only the release they were written against. The texts
// themselves are pinned by the JSON reader's tests.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11 &&
                  NLOHMANN_JSON_VERSION_PATCH == 2,
              "syntax_fault matches nlohmann::json 3.11.2's messages: check them against this "
              "release before accepting it");

namespace trevalin::util::json_reader {

// ---- JsonError ---------------------------------------------------------------

std::string JsonError::to_string() const {
  return util::format("{} at line {} column {}", message, line, column);
}

std::ostream& operator<<(std::ostream& out, const JsonError& error) {
  return out << error.to_string();
}

// ---- messages ----------------------------------------------------------------

namespace {

std::string float_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // An integral value still reads as a floating point number: "1.0", not "1".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe(const Value& found) {
  switch (found.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Boolean:
      return util::format("boolean `{}`", found.as_boolean());
    case Value::Kind::Unsigned:
      return util::format("integer `{}`", found.as_unsigned());
    case Value::Kind::Negative:
      return util::format("integer `{}`", found.as_negative());
    case Value::Kind::Float:
      return util::format("floating point `{}`", float_text(found.as_float()));
    case Value::Kind::String:
      return "string " + util::quoted(found.as_string());
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return util::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return util::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  std::string text = util::format("unknown variant `{}`, ", found);
  switch (expected.size()) {
    case 0:
      return text + "there are no variants";
    case 1:
      return text + util::format("expected `{}`", expected[0]);
    case 2:
      return text + util::format("expected `{}` or `{}`", expected[0], expected[1]);
    default:
      text += "expected one of ";
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) text += ", ";
        text += util::format("`{}`", expected[i]);
      }
      return text;
  }
}

// ---- Context -----------------------------------------------------------------

bool Context::fail_at(std::size_t offset, std::string message) {
  if (!failed_) {
    failed_ = true;
    error_offset_ = offset;
    error_message_ = std::move(message);
  }
  return false;
}

JsonError Context::error_at(std::size_t offset, std::string message) const {
  offset = std::min(offset, input_.size());
  const std::string_view consumed = input_.substr(0, offset);
  const std::size_t lines =
      static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
  const std::size_t line_start = consumed.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return JsonError{std::move(message), lines + 1, column};
}

JsonError Context::take_error() {
  if (!failed_) return error_at(offset_, "invalid JSON");
  return error_at(error_offset_, std::move(error_message_));
}

// ---- ValueReader defaults ----------------------------------------------------

bool ValueReader::wrong_type(Context& cx, const Value& found) {
  return cx.fail(invalid_type(found, expected()));
}

bool ValueReader::on_null(Context& cx) {
  return wrong_type(cx, Value::null());
}
bool ValueReader::on_boolean(Context& cx, bool value) {
  return wrong_type(cx, Value::boolean(value));
}
bool ValueReader::on_unsigned(Context& cx, std::uint64_t value) {
  return wrong_type(cx, Value::unsigned_integer(value));
}
bool ValueReader::on_negative(Context& cx, std::int64_t value) {
  return wrong_type(cx, Value::negative_integer(value));
}
bool ValueReader::on_float(Context& cx, double value) {
  return wrong_type(cx, Value::floating(value));
}
bool ValueReader::on_string(Context& cx, std::string&& value) {
  return wrong_type(cx, Value::string(std::move(value)));
}
bool ValueReader::on_begin_object(Context& cx) {
  return wrong_type(cx, Value::object());
}
ValueReader* ValueReader::on_key(Context& cx, std::string&&) {
  wrong_type(cx, Value::object());
  return nullptr;
}
bool ValueReader::on_end_object(Context& cx) {
  return wrong_type(cx, Value::object());
}
bool ValueReader::on_begin_array(Context& cx) {
  return wrong_type(cx, Value::array());
}
ValueReader* ValueReader::on_element(Context& cx) {
  wrong_type(cx, Value::array());
  return nullptr;
}
bool ValueReader::on_end_array(Context& cx) {
  return wrong_type(cx, Value::array());
}

// ---- the reading loop --------------------------------------------------------

namespace {

// How far the parser has pulled the input, and whether its last pull found
// the end. Positions of values come from here, because the parser reports
// none with its events.
struct Pulled {
  const char* begin = nullptr;
  const char* next = nullptr;
  bool at_end = false;

  std::size_t count() const { return static_cast<std::size_t>(next - begin); }
};

// The input iterator handed to the parser: it reads bytes like a pointer and
// records each step in the shared Pulled.
class PullIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  PullIterator() = default;
  PullIterator(const char* at, Pulled* pulled) : at_(at), pulled_(pulled) {}

  reference operator*() const { return *at_; }
  PullIterator& operator++() {
    ++at_;
    pulled_->next = at_;
    return *this;
  }
  PullIterator operator++(int) {
    PullIterator before = *this;
    ++*this;
    return before;
  }
  // The parser compares with the end before every byte it takes.
  friend bool operator==(const PullIterator& a, const PullIterator& b) {
    const bool same = a.at_ == b.at_;
    if (a.pulled_ != nullptr) a.pulled_->at_end = same;
    return same;
  }

 private:
  const char* at_ = nullptr;
  Pulled* pulled_ = nullptr;
};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string string_fault(std::string_view lexer_message) {
  if (contains(lexer_message, "control character")) {
    return "control character (\\u0000-\\u001F) found while parsing a string";
  }
  if (contains(lexer_message, "after backslash") || contains(lexer_message, "4 hex digits")) {
    return "invalid escape";
  }
  if (contains(lexer_message, "must be followed by U+DC00")) {
    return "lone leading surrogate in hex escape";
  }
  return "invalid unicode code point";
}

// Turns nlohmann::json's SAX events into ValueReader calls.
class Driver {
 public:
  Driver(Context& cx, ValueReader& root, std::string_view input, Pulled& pulled)
      : cx_(cx), input_(input), pulled_(pulled) {
    frames_.push_back(Frame{&root, Frame::State::Value});
  }

  std::size_t root_end() const { return root_end_; }
  bool done() const { return frames_.empty(); }

  bool null() {
    return scalar(token_end(), [&](ValueReader& r) { return r.on_null(cx_); });
  }
  bool boolean(bool value) {
    return scalar(token_end(), [&](ValueReader& r) { return r.on_boolean(cx_, value); });
  }
  bool number_integer(std::int64_t value) {
    // The parser hands every number with a minus sign here. "-0" is not an
    // integer below zero; like other readers of this format, take it as the
    // floating point -0.0 so that no unsigned member accepts it.
    if (value == 0) {
      return scalar(number_end(), [&](ValueReader& r) { return r.on_float(cx_, -0.0); });
    }
    return scalar(number_end(), [&](ValueReader& r) { return r.on_negative(cx_, value); });
  }
  bool number_unsigned(std::uint64_t value) {
    return scalar(number_end(), [&](ValueReader& r) { return r.on_unsigned(cx_, value); });
  }
  bool number_float(double value, const std::string&) {
    return scalar(number_end(), [&](ValueReader& r) { return r.on_float(cx_, value); });
  }
  bool string(std::string& value) {
    return scalar(token_end(), [&](ValueReader& r) { return r.on_string(cx_, std::move(value)); });
  }
  bool binary(nlohmann::json::binary_t&) { return cx_.fail("expected value"); }

  bool start_object(std::size_t) {
    passed(token_end(), false);
    if (++depth_ > kMaxDepth) return cx_.fail("recursion limit exceeded");
    ValueReader* reader = target();
    if (reader == nullptr) return false;
    frames_.back().state = Frame::State::Object;
    return reader->on_begin_object(cx_);
  }
  bool key(std::string& key) {
    passed(token_end(), true);
    ValueReader* child = frames_.back().reader->on_key(cx_, std::move(key));
    if (child == nullptr) return false;
    frames_.push_back(Frame{child, Frame::State::Value});
    return true;
  }
  bool end_object() {
    passed(token_end(), true);
    return close([&](ValueReader& r) { return r.on_end_object(cx_); });
  }
  bool start_array(std::size_t) {
    passed(token_end(), false);
    if (++depth_ > kMaxDepth) return cx_.fail("recursion limit exceeded");
    ValueReader* reader = target();
    if (reader == nullptr) return false;
    frames_.back().state = Frame::State::Array;
    return reader->on_begin_array(cx_);
  }
  bool end_array() {
    passed(token_end(), true);
    return close([&](ValueReader& r) { return r.on_end_array(cx_); });
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    // The parser counts one pull past the end when it meets it.
    return cx_.fail_at(std::min(position, input_.size()), syntax_fault(ex));
  }

 private:
  struct Frame {
    enum class State { Value, Object, Array };
    ValueReader* reader;
    State state;
  };

  std::size_t token_end() const { return pulled_.count(); }
  // A number ends only at the first byte that cannot continue it, which the
  // parser has already pulled unless it met the end of the input.
  std::size_t number_end() const { return pulled_.at_end ? pulled_.count() : pulled_.count() - 1; }

  // The reader of the value that starts now.
  ValueReader* target() {
    if (frames_.empty()) {
      cx_.fail("trailing characters");
      return nullptr;
    }
    Frame& top = frames_.back();
    if (top.state == Frame::State::Array) {
      ValueReader* child = top.reader->on_element(cx_);
      if (child == nullptr) return nullptr;
      frames_.push_back(Frame{child, Frame::State::Value});
    } else if (top.state == Frame::State::Object) {
      cx_.fail("expected `:`");
      return nullptr;
    }
    return frames_.back().reader;
  }

  void passed(std::size_t end, bool separator_next) {
    cx_.set_offset(end);
    last_end_ = end;
    separator_expected_ = separator_next;
  }

  template <typename Deliver>
  bool scalar(std::size_t end, Deliver deliver) {
    passed(end, true);
    ValueReader* reader = target();
    if (reader == nullptr) return false;
    frames_.pop_back();
    if (frames_.empty()) root_end_ = end;
    return deliver(*reader);
  }

  template <typename Deliver>
  bool close(Deliver deliver) {
    ValueReader* reader = frames_.back().reader;
    frames_.pop_back();
    --depth_;
    if (frames_.empty()) root_end_ = cx_.offset();
    return deliver(*reader);
  }

  std::size_t skip_space(std::size_t at) const {
    while (at < input_.size() && is_json_space(input_[at])) ++at;
    return at;
  }

  // The parser's fault, in this reader's words. The parser's own description
  // gives the context (what it was parsing); the failing token is found in the
  // input after the end of the last event, past the separator the parser took.
  std::string syntax_fault(const nlohmann::detail::exception& ex) const {
    if (ex.id == 406) return "number out of range";
    const std::string_view what = ex.what();
    const bool lexer_fault = contains(what, "; last read: '");
    std::string_view context;
    if (const auto from = what.find("while parsing "); from != std::string_view::npos) {
      context = what.substr(from + 14);
      context = context.substr(0, context.find(" -"));
    }

    std::size_t start = skip_space(last_end_);
    bool after_comma = false;
    if (separator_expected_ && (context == "value" || context == "object key") &&
        start < input_.size() && (input_[start] == ',' || input_[start] == ':')) {
      after_comma = input_[start] == ',';
      start = skip_space(start + 1);
    }
    const char first = start < input_.size() ? input_[start] : '\0';
    const bool in_string = first == '"';
    const bool eof = lexer_fault ? pulled_.at_end : start >= input_.size();
    const bool closing_after_comma = !lexer_fault && after_comma && (first == ']' || first == '}');

    if (eof) {
      if (in_string) return "EOF while parsing a string";
      if (context == "array") return "EOF while parsing a list";
      if (context.starts_with("object")) return "EOF while parsing an object";
      return "EOF while parsing a value";
    }
    if (context == "object separator") return "expected `:`";
    if (context == "object") return "expected `,` or `}`";
    if (context == "array") return "expected `,` or `]`";
    if (context == "object key") {
      if (lexer_fault && in_string) return string_fault(what);
      if (closing_after_comma) return "trailing comma";
      return "key must be a string";
    }
    if (lexer_fault) {
      if (in_string) return string_fault(what);
      if (contains(what, "invalid number")) return "invalid number";
      if (first == 't' || first == 'f' || first == 'n') return "expected ident";
      return "expected value";
    }
    if (closing_after_comma) return "trailing comma";
    return "expected value";
  }

  Context& cx_;
  std::string_view input_;
  Pulled& pulled_;
  std::vector<Frame> frames_;
  // End of the last event's token, and whether the parser takes a "," or ":"
  // before the next token (not after an opening bracket or at the start).
  std::size_t last_end_ = 0;
  bool separator_expected_ = false;
  std::size_t depth_ = 0;
  std::size_t root_end_ = 0;
};

}  // namespace

Expected<void, JsonError> read_into(std::string_view input, ValueReader& reader,
                                    ReadOptions options) {
  Context cx(input, options);
  // The parser would skip a byte order mark; JSON text has none.
  if (!input.empty() && static_cast<unsigned char>(input.front()) == 0xEF) {
    return unexpected(cx.error_at(1, "expected value"));
  }

  Pulled pulled{input.data(), input.data(), false};
  Driver driver(cx, reader, input, pulled);
  const bool parsed = nlohmann::json::sax_parse(
      PullIterator(input.data(), &pulled), PullIterator(input.data() + input.size(), &pulled),
      &driver, nlohmann::json::input_format_t::json, /*strict=*/false);
  if (!parsed || cx.failed()) return unexpected(cx.take_error());
  if (!driver.done()) return unexpected(cx.error_at(input.size(), "EOF while parsing a value"));

  // Only whitespace may follow the value. The parser stops at the end of the
  // value, and would also stop early at a NUL byte, so look at the rest here.
  std::size_t rest = driver.root_end();
  while (rest < input.size() && is_json_space(input[rest])) ++rest;
  if (rest < input.size()) return unexpected(cx.error_at(rest + 1, "trailing characters"));
  return {};
}

}  // namespace trevalin::util::json_reader

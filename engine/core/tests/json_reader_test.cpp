/*
 * Checks a JSON reader that fills C++ values and reports faults with an exact message, line and
 * column. The sample types describe their members in make_json_reader overloads; read<T> uses the
 * one for T and gives back either the value or an error. The syntax tests read into the generic
 * Value, so that no member rule can interfere, while the tests on Record and PortOnly cover
 * missing, repeated, null and wrongly typed members. The last test calls the nlohmann parser
 * directly, because the reader's messages depend on its wording.
 */
#include <trevalin/util/json_reader.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace json_reader = trevalin::util::json_reader;

namespace sample {

// Serves as the nested record: name must be present, flag may be left out.
struct Inner {
  std::string name;
  bool flag = false;
};

// Covers the kinds of member the tests need: required, optional and defaulted, with a list, a map
// and a nested record among them. The order of the members matters as well, since the array form
// fills them by position.
struct Record {
  std::string alias;
  std::uint16_t port = 0;
  std::optional<std::string> model;
  bool download = false;
  std::vector<std::string> tags;
  std::map<std::string, std::uint64_t> sizes;
  std::optional<Inner> inner;
};

// Required members first, so `{}` names `port` only in PortOnly below.
std::unique_ptr<json_reader::ValueReader> make_json_reader(Inner& out) {
  // The name given here is the one that error texts show after "expected struct". The reader
  // writes into the members of out while it runs, so out has to outlive it.
  auto r = std::make_unique<json_reader::ObjectReader>("Inner");
  r->required("name", out.name).defaulted("flag", out.flag, false);
  return r;
}

// The overloads have to stay in the namespace of their types, where argument-dependent lookup
// finds them from inside the reader library.
std::unique_ptr<json_reader::ValueReader> make_json_reader(Record& out) {
  auto r = std::make_unique<json_reader::ObjectReader>("Record");
  // The order of these calls is part of the behaviour. It decides which missing member is named
  // first (alias before port) and which array element goes where: in ["a",7,null,true] the null
  // lands in model and the true in download. Adding a member also changes the "7 elements" in an
  // error text below.
  r->required("alias", out.alias)
      .required("port", out.port)
      .optional("model", out.model)
      .defaulted("download", out.download, false)
      .defaulted("tags", out.tags, std::vector<std::string>{})
      .defaulted("sizes", out.sizes, std::map<std::string, std::uint64_t>{})
      .optional("inner", out.inner);
  return r;
}

// Has a single member, so the error for an empty object can name nothing but port.
struct PortOnly {
  std::uint16_t port = 0;
};

std::unique_ptr<json_reader::ValueReader> make_json_reader(PortOnly& out) {
  auto r = std::make_unique<json_reader::ObjectReader>("PortOnly");
  r->required("port", out.port);
  return r;
}

enum class Color { Red, Green, Blue };

std::unique_ptr<json_reader::ValueReader> make_json_reader(Color& out) {
  // The order of the table is the order in which the error for an unknown variant lists the names.
  // Static storage keeps the table alive after the return, while the reader is still in use.
  static constexpr std::array<std::pair<std::string_view, Color>, 3> kTable{{
      {"RED", Color::Red},
      {"GREEN", Color::Green},
      {"BLUE", Color::Blue},
  }};
  return json_reader::make_variant_reader(out, "Color", kTable);
}

}  // namespace sample

namespace {

// Turns a read that should fail into one comparable text. An unexpected success gives a fixed text
// too, so it shows up as a plain mismatch and error() is not called on a result that holds a
// value.
template <typename T>
std::string error_of(std::string_view input, json_reader::ReadOptions options = {}) {
  auto read = json_reader::read<T>(input, options);
  if (read) return "(read succeeded)";
  return read.error().to_string();
}

// The two texts the C interface passes on verbatim.
TEST(JsonReader, EmptyObjectAndEmptyInputGiveTheExactTexts) {
  // A missing member is noticed at the closing brace, which is column 2 here. With empty input
  // nothing has been read yet, so the column is 0.
  EXPECT_EQ(error_of<sample::PortOnly>("{}"), "missing field `port` at line 1 column 2");
  EXPECT_EQ(error_of<sample::PortOnly>(""), "EOF while parsing a value at line 1 column 0");

  auto read = json_reader::read<sample::PortOnly>("");
  ASSERT_FALSE(read);
  // The same failure taken apart: the message carries no position, and to_string() appends line
  // and column to it.
  EXPECT_EQ(read.error().message, "EOF while parsing a value");
  EXPECT_EQ(read.error().line, 1u);
  EXPECT_EQ(read.error().column, 0u);
}

struct SyntaxCase {
  // A std::string rather than a literal, because some inputs hold a zero byte and need an explicit
  // length.
  std::string input;
  std::string error;
};

class JsonSyntax : public testing::TestWithParam<SyntaxCase> {};

// Value accepts JSON of whatever shape, so a failure here can come from the syntax alone.
TEST_P(JsonSyntax, FailsWithMessageAndPosition) {
  EXPECT_EQ(error_of<json_reader::Value>(GetParam().input), GetParam().error)
      << "input: " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonSyntax,
    testing::Values(
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{" \n", "EOF while parsing a value at line 2 column 0"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{R"({"a")", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{R"({"a":"xy)", "EOF while parsing a string at line 1 column 8"},
        SyntaxCase{R"([1)", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{R"([tru)", "EOF while parsing a value at line 1 column 4"},
        SyntaxCase{R"({"a" 1})", "expected `:` at line 1 column 6"},
        SyntaxCase{R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 10"},
        SyntaxCase{R"([1 2])", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{R"({"a":1,})", "trailing comma at line 1 column 8"},
        SyntaxCase{R"([1, ])", "trailing comma at line 1 column 5"},
        SyntaxCase{R"({1:2})", "key must be a string at line 1 column 2"},
        SyntaxCase{R"({"a":tru})", "expected ident at line 1 column 9"},
        SyntaxCase{R"({"a":x})", "expected value at line 1 column 6"},
        SyntaxCase{R"({"a":-})", "invalid number at line 1 column 7"},
        SyntaxCase{R"({"a":01})", "expected `,` or `}` at line 1 column 7"},
        SyntaxCase{R"({"a":"\q"})", "invalid escape at line 1 column 8"},
        SyntaxCase{"{\"a\":\"\x01\"}",
                   "control character (\\u0000-\\u001F) found while "
                   "parsing a string at line 1 column 7"},
        SyntaxCase{"{\"a\":\"\xff\"}", "invalid unicode code point at line 1 column 7"},
        SyntaxCase{R"({"a":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{R"({"a":1e400})", "number out of range at line 1 column 10"},
        SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"{}{}", "trailing characters at line 1 column 3"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{std::string("{}\0", 3), "trailing characters at line 1 column 3"},
        SyntaxCase{std::string("{\"a\":1\0}", 8), "expected `,` or `}` at line 1 column 7"},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"// comment\n{}", "expected value at line 1 column 1"}));

// Every cut of a record read from a truncated datagram or body fails at its end.
TEST(JsonReader, EveryTruncationFailsAtTheEndOfTheInput) {
  // The cuts fall inside a two-byte letter, an escape, a literal, an exponent and a lone minus
  // sign, and they must still be reported as an early end rather than as bad text. The member skip
  // is unknown to Record, so values that are passed over are covered too.
  const std::string full =
      R"({"alias":"Zoë \"x\"","port":53317,"model":null,"download":true,"tags":["a"],)"
      R"("sizes":{"f":12},"inner":{"name":"n","flag":false},"skip":[1.5e-3,-7,{}]})";
  // The whole text has to read first; otherwise the failures of its prefixes would prove nothing.
  ASSERT_TRUE(json_reader::read<sample::Record>(full));
  for (std::size_t length = 0; length < full.size(); ++length) {
    auto read = json_reader::read<sample::Record>(std::string_view(full).substr(0, length));
    ASSERT_FALSE(read) << length;
    // rfind with position 0 looks at the start only, so this tests for a prefix. The rest of the
    // message varies with what was being parsed.
    EXPECT_EQ(read.error().message.rfind("EOF while parsing", 0), 0u)
        << length << ": " << read.error();
    EXPECT_EQ(read.error().line, 1u);
    // Holds because the text has no newline and both numbers count bytes, so the two bytes of ë
    // add two columns.
    EXPECT_EQ(read.error().column, length) << read.error();
  }
}

TEST(JsonReader, WhitespaceAroundTheValueIsAccepted) {
  for (std::string input : {" {} ", "\t\r\n{}\n\n", "{}\r\n", " 5 "}) {
    EXPECT_TRUE(json_reader::read<json_reader::Value>(input)) << input;
  }
}

TEST(JsonReader, NestingUpTo128LevelsReadsAndDeeperFails) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit is inclusive: 128 open brackets are accepted and the 129th is refused at its own
  // column.
  EXPECT_TRUE(json_reader::read<json_reader::Value>(nested(128)));
  EXPECT_EQ(error_of<json_reader::Value>(nested(129)),
            "recursion limit exceeded at line 1 column 129");

  // The limit counts the whole document, skipped members included.
  const std::string inside = R"({"alias":"a","port":1,"x":)";
  // The surrounding object is level one, so 127 brackets reach the limit of 128. The text before
  // them is 26 bytes long, which puts the 128th bracket, the one that goes too deep, at column 26
  // + 128 = 154.
  EXPECT_TRUE(json_reader::read<sample::Record>(inside + nested(127) + "}"));
  EXPECT_EQ(error_of<sample::Record>(inside + nested(128) + "}"),
            "recursion limit exceeded at line 1 column 154");
}

TEST(JsonReader, ReadsAWholeRecord) {
  auto read = json_reader::read<sample::Record>(
      R"({"alias":"Zoë","port":53317,"model":"X1","download":true,"tags":["a","b"],)"
      R"("sizes":{"f":1,"g":18446744073709551615},"inner":{"name":"n"}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->alias, "Zoë");
  EXPECT_EQ(read->port, 53317);
  EXPECT_EQ(read->model, "X1");
  EXPECT_TRUE(read->download);
  EXPECT_EQ(read->tags, (std::vector<std::string>{"a", "b"}));
  // The value of g is the largest 64-bit unsigned number; it would lose digits if it passed
  // through a double on the way.
  EXPECT_EQ(read->sizes, (std::map<std::string, std::uint64_t>{{"f", 1}, {"g", UINT64_MAX}}));
  ASSERT_TRUE(read->inner);
  EXPECT_EQ(read->inner->name, "n");
  // The input gives inner no flag, so this is the default at work inside a nested record.
  EXPECT_FALSE(read->inner->flag);
}

struct RecordCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  std::string name;
  std::string input;
  std::string error;  // empty: the read succeeds
};

class RecordRules : public testing::TestWithParam<RecordCase> {};

// An empty error text in the case means that the read must succeed.
TEST_P(RecordRules, Apply) {
  const auto& c = GetParam();
  auto read = json_reader::read<sample::Record>(c.input);
  if (c.error.empty()) {
    EXPECT_TRUE(read) << read.error();
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), c.error);
  }
}

// The columns show when a rule is applied. A repeated key is refused at the closing quote of the
// second key, before its value: 13 bytes come first in the first case, and "alias" ends at column
// 20. A missing member is reported at the closing brace of its object, a wrong scalar at its last
// byte, a wrong list or object at its opening bracket. A null counts as a first occurrence, so
// model may not follow it. FirstFaultInDocumentOrder is also cut short, yet the wrong type wins
// because it comes earlier.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordRules,
    testing::Values(
        RecordCase{"DuplicateDefinedKey", R"({"alias":"a","alias":"b","port":1})",
                   "duplicate field `alias` at line 1 column 20"},
        RecordCase{"DuplicateAfterNull", R"({"alias":"a","port":1,"model":null,"model":"m"})",
                   "duplicate field `model` at line 1 column 42"},
        RecordCase{"UndefinedKeysRepeatAndNest",
                   R"({"x":[{"a":[1,{"b":null}]},true],"alias":"a","x":{"y":-1.5e3},"port":1,)"
                   R"("x":"z"})",
                   ""},
        RecordCase{"KeysAreCaseSensitive", R"({"Alias":"a","port":1})",
                   "missing field `alias` at line 1 column 22"},
        RecordCase{"KeysAreUnescapedFirst", R"({"\u0061lias":"a","port":1})", ""},
        RecordCase{"FirstMissingInMemberOrder", R"({"model":"m"})",
                   "missing field `alias` at line 1 column 13"},
        RecordCase{"SecondRequiredMissing", R"({"alias":"a"})",
                   "missing field `port` at line 1 column 13"},
        RecordCase{"NullForRequired", R"({"alias":null,"port":1})",
                   "invalid type: null, expected a string at line 1 column 13"},
        RecordCase{"NullForDefaulted", R"({"alias":"a","port":1,"download":null})",
                   "invalid type: null, expected a boolean at line 1 column 37"},
        RecordCase{"NullForOptional", R"({"alias":"a","port":1,"model":null,"inner":null})", ""},
        RecordCase{"WrongTypeForString", R"({"alias":1,"port":1})",
                   "invalid type: integer `1`, expected a string at line 1 column 10"},
        RecordCase{"WrongTypeInNestedRecord", R"({"alias":"a","port":1,"inner":{"name":[]}})",
                   "invalid type: sequence, expected a string at line 1 column 39"},
        RecordCase{"MissingInNestedRecord", R"({"alias":"a","port":1,"inner":{}})",
                   "missing field `name` at line 1 column 32"},
        RecordCase{"ObjectWhereStringWanted", R"({"alias":{"a":1},"port":1})",
                   "invalid type: map, expected a string at line 1 column 10"},
        RecordCase{"NotAnObject", R"("text")",
                   "invalid type: string \"text\", expected struct Record at line 1 column 6"},
        RecordCase{"ArrayFormNotAccepted", R"(["a",1])",
                   "invalid type: sequence, expected struct Record at line 1 column 1"},
        RecordCase{"FirstFaultInDocumentOrder", R"({"port":"x","alias":)",
                   "invalid type: string \"x\", expected u16 at line 1 column 11"},
        RecordCase{"PositionOnLaterLine", "{\n  \"alias\": \"a\",\n  \"port\": \"x\"\n}",
                   "invalid type: string \"x\", expected u16 at line 3 column 13"}),
    [](const auto& info) { return info.param.name; });

struct IntegerCase {
  // Raw JSON text that is pasted in behind the key, so strings carry their own quotes.
  std::string value;
  std::string error;  // empty: reads
};

class U16Values : public testing::TestWithParam<IntegerCase> {};

TEST_P(U16Values, Read) {
  const auto input = R"({"port":)" + GetParam().value + "}";
  auto read = json_reader::read<sample::PortOnly>(input);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(read) << read.error();
    // Comparing as decimal text lets the input double as the expected value.
    EXPECT_EQ(std::to_string(read->port), GetParam().value);
  } else {
    ASSERT_FALSE(read) << input;
    // The message is compared without its position, since the column shifts with the length of the
    // value.
    EXPECT_EQ(read.error().message, GetParam().error);
  }
}

// An integer outside 0 to 65535 is an invalid value, while everything that is not an integer is an
// invalid type. A fraction or an exponent makes a number floating point even when it is whole, so
// 80.0 and 1e3 are refused, and so is -0, which is read as -0.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, U16Values,
    testing::Values(IntegerCase{"0", ""}, IntegerCase{"65535", ""},
                    IntegerCase{"65536", "invalid value: integer `65536`, expected u16"},
                    IntegerCase{"-1", "invalid value: integer `-1`, expected u16"},
                    IntegerCase{"-0", "invalid type: floating point `-0.0`, expected u16"},
                    IntegerCase{"80.0", "invalid type: floating point `80.0`, expected u16"},
                    IntegerCase{"1e3", "invalid type: floating point `1000.0`, expected u16"},
                    IntegerCase{"\"80\"", "invalid type: string \"80\", expected u16"},
                    IntegerCase{"true", "invalid type: boolean `true`, expected u16"},
                    IntegerCase{"null", "invalid type: null, expected u16"}));

// These reads have no record around them; the target type alone sets the range.
TEST(JsonReader, IntegerRangesFollowTheMemberType) {
  EXPECT_EQ(*json_reader::read<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  // One more than the largest unsigned 64-bit number no longer fits an integer and is taken as
  // floating point, hence "invalid type". The i32 case below still is an integer, just out of
  // range, hence "invalid value".
  EXPECT_EQ(error_of<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 "
            "column 20");
  EXPECT_EQ(*json_reader::read<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(error_of<std::int32_t>("-2147483649"),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
  EXPECT_EQ(*json_reader::read<std::int32_t>("-2147483648"), INT32_MIN);
}

using TextMap = std::map<std::string, std::string>;

// Maps differ from records here: a repeated key replaces the earlier entry instead of failing.
TEST(JsonReader, MapKeepsTheLaterOfTwoEntries) {
  auto read = json_reader::read<TextMap>(R"({"a":"1","b":"2","a":"3"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (TextMap{{"a", "3"}, {"b", "2"}}));
  EXPECT_TRUE(json_reader::read<TextMap>("{}")->empty());
  EXPECT_EQ(error_of<TextMap>(R"({"a":1})"),
            "invalid type: integer `1`, expected a string at line 1 column 6");
}

TEST(JsonReader, VariantsAreExactTexts) {
  EXPECT_EQ(*json_reader::read<sample::Color>(R"("GREEN")"), sample::Color::Green);
  // The comparison is case-sensitive, and the error lists the accepted names in table order.
  EXPECT_EQ(error_of<sample::Color>(R"("green")"),
            "unknown variant `green`, expected one of `RED`, `GREEN`, `BLUE` at line 1 column 7");
  EXPECT_EQ(error_of<sample::Color>("3"),
            "invalid type: integer `3`, expected enum Color at line 1 column 1");
}

// Elements are assigned by position in the order of registration.
TEST(JsonReader, RecordsAsArraysWhenAsked) {
  const json_reader::ReadOptions arrays{.records_as_arrays = true};
  // Four elements are enough for seven members, because the three that are left out are defaulted
  // or optional.
  auto read = json_reader::read<sample::Record>(R"(["a",7,null,true])", arrays);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->alias, "a");
  EXPECT_EQ(read->port, 7);
  EXPECT_FALSE(read->model);
  EXPECT_TRUE(read->download);

  // port is required and has no element, so the list is too short. The error names the length
  // found and points at the closing bracket.
  EXPECT_EQ(error_of<sample::Record>(R"(["a"])", arrays),
            "invalid length 1, expected struct Record with 7 elements at line 1 column 5");
  // One member takes one element, so the second is left over and is refused where it starts.
  EXPECT_EQ(error_of<sample::PortOnly>(R"([1,2])", arrays),
            "trailing characters at line 1 column 4");
  // The option adds the array form; objects are still read, under the same rule on repeated keys.
  EXPECT_EQ(error_of<sample::PortOnly>(R"({"port":1,"port":2})", arrays),
            "duplicate field `port` at line 1 column 16");
}

TEST(JsonReader, CapturesAValueWithItsPositions) {
  auto read = json_reader::read_value(R"( {"a":[1,-2,2.5,"s",null,true],"a":{}} )");
  ASSERT_TRUE(read) << read.error();
  // A reference into read, which therefore has to stay alive for the rest of the test.
  const auto& root = *read;
  ASSERT_EQ(root.kind(), json_reader::Value::Kind::Object);
  // Offsets count bytes from 0, the leading space included. The closing brace is at 37, so the end
  // is 38 and the trailing space is left out.
  EXPECT_EQ(root.end(), 38u);
  ASSERT_EQ(root.members().size(), 2u);  // repeated keys are kept for the caller to judge
  // find gives the first of the two members called a, the list; the second one, an object, is
  // reached by its place further down.
  const auto& items = root.find("a")->items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].as_unsigned(), 1u);
  // Negative integers have an accessor of their own, so the unsigned one can cover the full 64-bit
  // range.
  EXPECT_EQ(items[1].as_negative(), -2);
  EXPECT_EQ(items[2].as_float(), 2.5);
  EXPECT_EQ(items[3].as_string(), "s");
  EXPECT_TRUE(items[4].is_null());
  EXPECT_TRUE(items[5].as_boolean());
  EXPECT_EQ(items[0].end(), 8u);  // just past "1", not past the comma after it
  EXPECT_EQ(items[3].end(), 19u);
  EXPECT_EQ(root.members()[1].value.kind(), json_reader::Value::Kind::Object);
}

TEST(JsonReader, CustomMembersSeeTheWholeValue) {
  // A local type, whose reader is built by hand below and passed to read_into instead of being
  // looked up by read<T>.
  struct Lenient {
    std::optional<std::string> kind;
  };
  auto reader_for = [](Lenient& out) {
    auto r = std::make_unique<json_reader::ObjectReader>("Lenient");
    // The callback gets the value after it has been parsed completely, and can accept several
    // shapes for one member. It returns either the value to store or an error text without a
    // position.
    r->custom("kind", out.kind,
              [](const json_reader::Value& v)
                  -> trevalin::util::Expected<std::optional<std::string>, std::string> {
                if (v.is_null()) return std::optional<std::string>();
                if (v.kind() == json_reader::Value::Kind::Array) {
                  // Counts the top-level elements: [1,[2],{}] gives 3, whatever the inner lists
                  // hold.
                  return std::optional<std::string>(std::to_string(v.items().size()));
                }
                // The reader adds the position to this text; for {"kind":"x"} that is column 11,
                // the end of the string.
                return trevalin::util::unexpected(json_reader::invalid_type(v, "an array"));
              });
    return r;
  };
  auto read_lenient = [&](std::string_view input) {
    // Declared ahead of the reader, which refers to it and so has to be destroyed first.
    Lenient out;
    auto reader = reader_for(out);
    auto done = json_reader::read_into(input, *reader);
    if (!done) return done.error().to_string();
    return out.kind.value_or("absent");
  };
  EXPECT_EQ(read_lenient(R"({"kind":[1,[2],{}]})"), "3");
  EXPECT_EQ(read_lenient(R"({"kind":null})"), "absent");
  EXPECT_EQ(read_lenient(R"({})"), "absent");
  EXPECT_EQ(read_lenient(R"({"kind":"x"})"),
            "invalid type: string \"x\", expected an array at line 1 column 11");
  // The syntax fault inside the list comes first: without a complete value there is nothing for
  // the callback to judge.
  EXPECT_EQ(read_lenient(R"({"kind":[1,2,3,])"), "trailing comma at line 1 column 16");
}

TEST(JsonReader, StringsKeepTheirUnicode) {
  auto read = json_reader::read<std::string>(R"("a\"b\\c\n\u00e9\ud83d\ude00é")");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "a\"b\\c\né\xF0\x9F\x98\x80é");
}

// The reader's syntax messages are derived from the parser's own English
// texts (the part after "while parsing", the lexer's "; last read: '" and the
// words of each string fault). A release of the parser that words any of them
// differently breaks the reader's messages: this table says so first.
struct ParserText {
  std::string input;
  std::string what;
};

TEST(JsonReader, TheParsersTextsAreTheOnesTheMessagesAreDerivedFrom) {
  // The parser's positions are not the reader's at the end of the input: for [tru it says column 5
  // where the reader reports 4, and for empty input column 1 where the reader reports 0.
  const std::vector<ParserText> cases = {
      {"{\"a\":\"\x01\"}",
       "[json.exception.parse_error.101] parse error at line 1, column 7: syntax error while "
       "parsing value - invalid string: control character U+0001 (SOH) must be escaped to "
       "\\u0001; last read: '\"<U+0001>'"},
      {R"({"a":"\q"})",
       "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while "
       "parsing value - invalid string: forbidden character after backslash; last read: '\"\\q'"},
      {R"({"a":"\u12"})",
       "[json.exception.parse_error.101] parse error at line 1, column 11: syntax error while "
       "parsing value - invalid string: '\\u' must be followed by 4 hex digits; last read: "
       "'\"\\u12\"'"},
      {R"({"a":"\ud800"})",
       "[json.exception.parse_error.101] parse error at line 1, column 13: syntax error while "
       "parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
       "U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
      {"{\"a\":\"\xff\"}",
       "[json.exception.parse_error.101] parse error at line 1, column 7: syntax error while "
       "parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xff'"},
      {R"({"a":-})",
       "[json.exception.parse_error.101] parse error at line 1, column 7: syntax error while "
       "parsing value - invalid number; expected digit after '-'; last read: '-}'"},
      {R"({"a":1e400})", "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
      {"[tru",
       "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while "
       "parsing value - invalid literal; last read: '[tru'"},
      {R"({"a" 1})",
       "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while "
       "parsing object separator - unexpected number literal; expected ':'"},
      {R"({"a":1 "b":2})",
       "[json.exception.parse_error.101] parse error at line 1, column 10: syntax error while "
       "parsing object - unexpected string literal; expected '}'"},
      {"[1 2]",
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing array - unexpected number literal; expected ']'"},
      {"{1:2}",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
       "parsing object key - unexpected number literal; expected string literal"},
      {"",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {R"({"a":"xy)",
       "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while "
       "parsing value - invalid string: missing closing quote; last read: '\"xy'"},
  };
  for (const auto& c : cases) {
    // Adds the input to a failure report, since the loop goes on after a mismatch.
    SCOPED_TRACE(c.input);
    // The common base class is caught because the table holds two kinds of exception: parse errors
    // and the out-of-range error for 1e400.
    try {
      (void)nlohmann::json::parse(c.input);
      ADD_FAILURE() << "parsed";
    } catch (const nlohmann::json::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
}

}  // namespace

/*
 * Pins down the JSON of the V2 records in both directions: the exact text written, the values read
 * back, and the message given for a refused body. The table-driven register cases go through
 * register_body, which swaps or drops one member of a valid body so that a failure points at that
 * member; whole records start from full_register. The upload tests embed the same register bodies,
 * so a fault in the nested record must surface there with the same message. The tests share no
 * mutable state and can run in any order.
 */
#include <trevalin/http/dto.hpp>
#include <trevalin/http/dto_v2.hpp>
#include <trevalin/http/state.hpp>
#include <trevalin/model/discovery.hpp>
#include <trevalin/util/json_reader.hpp>
#include <trevalin/util/json_writer.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

using trevalin::http::dto::ErrorResponse;
using trevalin::http::dto_v2::InfoResponseDtoV2;
using trevalin::http::dto_v2::PrepareDownloadResponseDtoV2;
using trevalin::http::dto_v2::PrepareUploadRequestDtoV2;
using trevalin::http::dto_v2::PrepareUploadResponseDtoV2;
using trevalin::http::dto_v2::RegisterDtoV2;
using trevalin::http::dto_v2::RegisterResponseDtoV2;
using trevalin::model::discovery::DeviceType;
using trevalin::model::discovery::MulticastMessageV2;
using trevalin::model::discovery::ProtocolType;
namespace discovery = trevalin::model::discovery;
namespace json_reader = trevalin::util::json_reader;
namespace json_writer = trevalin::util::json_writer;

namespace {

constexpr const char* kFingerprint =
    "4EC24B1A9C2F6C5A5B1E0C8E3F7D6A2B1C0D9E8F7A6B5C4D3E2F1A0B9C8D7D41";

// Fills the optional members too, so that a round trip also catches one of those getting lost.
// Each call returns a fresh record, which a test may alter and still compare with the full one.
RegisterDtoV2 full_register() {
  RegisterDtoV2 dto;
  dto.alias = "Zoë's Mac";
  dto.version = "2.2";
  dto.device_model = "MacBook";
  dto.device_type = DeviceType::Desktop;
  dto.fingerprint = kFingerprint;
  dto.port = 53317;
  dto.protocol = ProtocolType::Https;
  dto.download = true;
  return dto;
}

// A register body with `member` set to `value` (raw JSON), or left out when
// `value` is empty.
std::string register_body(const std::string& member, const std::string& value) {
  // The defaults are raw JSON, so strings carry their own quotes and a case can put in another
  // type or broken text such as `nul`. Together they must form a body that reads, or cases would
  // fail for the wrong reason.
  const std::pair<std::string, std::string> members[] = {
      {"alias", R"("a")"},           {"version", R"("2.2")"},   {"deviceModel", R"("m")"},
      {"deviceType", R"("mobile")"}, {"fingerprint", R"("F")"}, {"port", "53317"},
      {"protocol", R"("http")"},     {"download", "true"}};
  std::string body = "{";
  for (const auto& [key, default_value] : members) {
    // A `member` that matches no key leaves the defaults alone, which is how register_body("", "")
    // gives the complete body.
    const std::string& v = key == member ? value : default_value;
    if (v.empty()) continue;
    // The body is longer than its opening brace once a member has been written. Testing that
    // instead of a loop index keeps the commas right when the first member is left out: without
    // `alias` the body starts {"version":"2.2".
    if (body.size() > 1) body += ",";
    body += "\"" + key + "\":" + v;
  }
  return body + "}";
}

TEST(RegisterDtoV2, WritesCompactMembersInOrder) {
  // Comparing the whole text fixes the member order, the absence of spaces and the unescaped ë.
  EXPECT_EQ(
      json_writer::write(full_register()),
      R"({"alias":"Zoë's Mac","version":"2.2","deviceModel":"MacBook","deviceType":"desktop",)"
      R"("fingerprint":")" +
          std::string(kFingerprint) + R"(","port":53317,"protocol":"https","download":true})");

  // An unset optional leaves its member out entirely, while a false `download` is still written.
  RegisterDtoV2 bare = full_register();
  bare.device_model.reset();
  bare.device_type.reset();
  bare.download = false;
  bare.protocol = ProtocolType::Http;
  const std::string text = json_writer::write(bare);
  EXPECT_EQ(text, R"({"alias":"Zoë's Mac","version":"2.2","fingerprint":")" +
                      std::string(kFingerprint) +
                      R"(","port":53317,"protocol":"http","download":false})");

  auto back = json_reader::read<RegisterDtoV2>(text);
  // The streamed text is evaluated only when the assertion fails, so error() is not called after a
  // successful read. ASSERT_TRUE then leaves the test, which keeps the dereferences below away
  // from a result without a value.
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->device_model);
  EXPECT_FALSE(back->device_type);
  EXPECT_EQ(*back, bare);
}

TEST(RegisterDtoV2, RoundTripsEveryMember) {
  auto back = json_reader::read<RegisterDtoV2>(json_writer::write(full_register()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full_register());
}

// One change to the register body and its outcome. `name` becomes part of the test name, so it
// must be unique in the table and made of letters and digits; `error` is compared with the whole
// message.
struct MemberCase {
  std::string name;
  std::string member;
  std::string value;  // raw JSON; empty: member left out
  std::string error;  // empty: reads
};

class RegisterDtoV2Members : public testing::TestWithParam<MemberCase> {};

TEST_P(RegisterDtoV2Members, Read) {
  const auto& c = GetParam();
  const std::string body = register_body(c.member, c.value);
  auto read = json_reader::read<RegisterDtoV2>(body);
  if (c.error.empty()) {
    EXPECT_TRUE(read) << body << ": " << read.error();
  } else {
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error().message, c.error) << body;
  }
  // The multicast message follows the same rules.
  auto message = json_reader::read<MulticastMessageV2>(body);
  EXPECT_EQ(message.has_value(), read.has_value()) << body;
}

// The two device members may be missing or null, `download` may be missing but not null, and the
// others must be there with a value. Ports 0 and 65535 read, while 65536 and -1 are integers out
// of range. A fraction or exponent makes a number floating point and so the wrong type, even when
// its value is whole: 8e1 is reported as `80.0`. The protocol is matched in exact lower case,
// unlike the device type.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterDtoV2Members,
    testing::Values(
        MemberCase{"AliasMissing", "alias", "", "missing field `alias`"},
        MemberCase{"VersionMissing", "version", "", "missing field `version`"},
        MemberCase{"FingerprintMissing", "fingerprint", "", "missing field `fingerprint`"},
        MemberCase{"PortMissing", "port", "", "missing field `port`"},
        MemberCase{"ProtocolMissing", "protocol", "", "missing field `protocol`"},
        MemberCase{"ModelMissing", "deviceModel", "", ""},
        MemberCase{"TypeMissing", "deviceType", "", ""},
        MemberCase{"DownloadMissing", "download", "", ""},
        MemberCase{"AliasNull", "alias", "null", "invalid type: null, expected a string"},
        MemberCase{"VersionNull", "version", "null", "invalid type: null, expected a string"},
        MemberCase{"FingerprintNull", "fingerprint", "null",
                   "invalid type: null, expected a string"},
        MemberCase{"PortNull", "port", "null", "invalid type: null, expected u16"},
        MemberCase{"ProtocolNull", "protocol", "null",
                   "invalid type: null, expected enum ProtocolType"},
        MemberCase{"DownloadNull", "download", "null", "invalid type: null, expected a boolean"},
        MemberCase{"ModelNull", "deviceModel", "null", ""},
        MemberCase{"TypeNull", "deviceType", "null", ""}, MemberCase{"Port0", "port", "0", ""},
        MemberCase{"Port65535", "port", "65535", ""},
        MemberCase{"Port65536", "port", "65536", "invalid value: integer `65536`, expected u16"},
        MemberCase{"PortNegative", "port", "-1", "invalid value: integer `-1`, expected u16"},
        MemberCase{"PortFraction", "port", "80.0",
                   "invalid type: floating point `80.0`, expected u16"},
        MemberCase{"PortExponent", "port", "8e1",
                   "invalid type: floating point `80.0`, expected u16"},
        MemberCase{"ProtocolHttps", "protocol", R"("https")", ""},
        MemberCase{"ProtocolUpper", "protocol", R"("HTTPS")",
                   "unknown variant `HTTPS`, expected `http` or `https`"},
        MemberCase{"ProtocolMixed", "protocol", R"("Http")",
                   "unknown variant `Http`, expected `http` or `https`"},
        MemberCase{"TypeNumber", "deviceType", "3", "invalid type: integer `3`, expected a string"},
        MemberCase{"TypeObject", "deviceType", R"({"mobile":null})",
                   "invalid type: map, expected a string"},
        MemberCase{"TypeMisspelledNull", "deviceType", "nul", "expected ident"},
        MemberCase{"DownloadString", "download", R"("true")",
                   "invalid type: string \"true\", expected a boolean"}),
    [](const auto& info) { return info.param.name; });

// An empty `expected` means the type reads as absent. A string that names no known type is
// different: it has a value, Desktop.
struct DeviceTypeCase {
  std::string value;  // raw JSON
  std::optional<DeviceType> expected;
};

class DeviceTypeV2 : public testing::TestWithParam<DeviceTypeCase> {};

// Both records follow the same lenient rule, so one body serves for both. The response has no port
// or protocol and skips those members.
TEST_P(DeviceTypeV2, ReadsLeniently) {
  const std::string body = register_body("deviceType", GetParam().value);
  auto read = json_reader::read<RegisterDtoV2>(body);
  ASSERT_TRUE(read) << body << ": " << read.error();
  EXPECT_EQ(read->device_type, GetParam().expected) << body;
  auto response = json_reader::read<RegisterResponseDtoV2>(body);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->device_type, GetParam().expected) << body;
}

// Case is ignored for ASCII letters only: `HeadLess` matches, but the dotted capital İ does not
// fold to i, so that word falls back to Desktop. Unknown words and the empty string do the same,
// and so does ` web`, because spaces are not trimmed. An escaped m is decoded before matching.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceTypeV2,
                         testing::Values(DeviceTypeCase{R"("mobile")", DeviceType::Mobile},
                                         DeviceTypeCase{R"("MOBILE")", DeviceType::Mobile},
                                         DeviceTypeCase{R"("Mobile")", DeviceType::Mobile},
                                         DeviceTypeCase{R"("web")", DeviceType::Web},
                                         DeviceTypeCase{R"("HeadLess")", DeviceType::Headless},
                                         DeviceTypeCase{R"("server")", DeviceType::Server},
                                         DeviceTypeCase{R"("desktop")", DeviceType::Desktop},
                                         DeviceTypeCase{R"("tablet")", DeviceType::Desktop},
                                         DeviceTypeCase{R"("")", DeviceType::Desktop},
                                         DeviceTypeCase{R"(" web")", DeviceType::Desktop},
                                         DeviceTypeCase{R"("mobİle")", DeviceType::Desktop},
                                         DeviceTypeCase{R"("\u006dobile")", DeviceType::Mobile},
                                         DeviceTypeCase{"null", std::nullopt}));

// Undefined members are skipped whatever they hold and may repeat, as `announce` does. Names match
// by exact case, so `Port` is undefined and its string value does no harm.
TEST(RegisterDtoV2, SkipsUndefinedMembersAndRejectsRepeatedDefinedOnes) {
  auto read = json_reader::read<RegisterDtoV2>(
      R"({"announce":true,"alias":"a","x":[{"y":[1,2,{"z":null}]},"s"],"version":"2.2",)"
      R"("fingerprint":"F","port":1,"protocol":"http","announce":false,"Port":"x"})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->port, 1);

  auto twice = json_reader::read<RegisterDtoV2>(
      R"({"alias":"a","version":"2.2","fingerprint":"F","port":1,"port":2,"protocol":"http"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `port`");
}

TEST(RegisterDtoV2, OnlyWhitespaceMayFollow) {
  const std::string body = register_body("", "");
  EXPECT_TRUE(json_reader::read<RegisterDtoV2>(body + " \r\n\t\n"));
  for (const std::string tail : {"{}", "x", "0", ",", "]"}) {
    auto read = json_reader::read<RegisterDtoV2>(body + "\n" + tail);
    ASSERT_FALSE(read) << tail;
    EXPECT_EQ(read.error().message, "trailing characters");
    EXPECT_EQ(read.error().line, 2u);
    EXPECT_EQ(read.error().column, 1u);
  }
}

TEST(RegisterDtoV2, NonObjectsFail) {
  // These bodies fail for different reasons, from no input at all to a value of another type, so
  // just the refusal is checked and not a message.
  for (const std::string body : {"", "null", "\"x\"", "5", "true", "[]", "not json"}) {
    EXPECT_FALSE(json_reader::read<RegisterDtoV2>(body)) << body;
  }
}

TEST(RegisterResponseDtoV2, DefaultsAndRequiredMembers) {
  // Unlike a register request, the response may lack its fingerprint, which then reads as an empty
  // string.
  auto read = json_reader::read<RegisterResponseDtoV2>(R"({"alias":"a","version":"2.2"})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->fingerprint, "");
  EXPECT_FALSE(read->download);

  auto no_alias =
      json_reader::read<RegisterResponseDtoV2>(R"({"version":"2.2","fingerprint":"F"})");
  ASSERT_FALSE(no_alias);
  EXPECT_EQ(no_alias.error().message, "missing field `alias`");

  // The default stands in for a missing member only; a null one is still an error.
  auto null_fingerprint =
      json_reader::read<RegisterResponseDtoV2>(R"({"alias":"a","version":"2","fingerprint":null})");
  EXPECT_FALSE(null_fingerprint);
}

TEST(RegisterResponseDtoV2, InfoAnswerIsWrittenTheSameWay) {
  // The values are matched by position, so swapping two string members in the record would still
  // compile and put the texts in the wrong places.
  RegisterResponseDtoV2 answer{"Büro", "2.2", "PC", DeviceType::Server, "FP", true};
  InfoResponseDtoV2 info = answer;
  const std::string expected =
      R"({"alias":"Büro","version":"2.2","deviceModel":"PC","deviceType":"server",)"
      R"("fingerprint":"FP","download":true})";
  EXPECT_EQ(json_writer::write(answer), expected);
  EXPECT_EQ(json_writer::write(info), expected);

  answer.device_model.reset();
  answer.device_type.reset();
  answer.download = false;
  EXPECT_EQ(json_writer::write(answer),
            R"({"alias":"Büro","version":"2.2","fingerprint":"FP","download":false})");
}

TEST(MulticastMessageV2, WritesItsMembersIntoTheAnnouncement) {
  const RegisterDtoV2 r = full_register();
  MulticastMessageV2 message{r.alias,       r.version, r.device_model, r.device_type,
                             r.fingerprint, r.port,    r.protocol,     r.download};
  // ordered_json keeps the order of insertion. A plain nlohmann::json sorts its keys, and the
  // comparison with the register text would fail.
  nlohmann::ordered_json announcement;
  discovery::append_members(announcement, message);
  announcement["announce"] = true;
  const std::string text = json_writer::dump(announcement);
  std::string expected = json_writer::write(r);
  // The announcement is the register text plus one member: the closing brace becomes a comma, and
  // `announce` follows it.
  expected.back() = ',';
  EXPECT_EQ(text, expected + R"("announce":true})");

  auto back = json_reader::read<MulticastMessageV2>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, message);
}

// Read on their own, these types take the exact upper-case texts and have no fallback: an unknown
// word is an error here, while a V2 record turns it into Desktop. Whitespace around the value is
// still allowed.
TEST(UpperCaseTexts, ReadExactly) {
  EXPECT_EQ(*json_reader::read<DeviceType>(R"("DESKTOP")"), DeviceType::Desktop);
  EXPECT_EQ(*json_reader::read<DeviceType>(R"( "HEADLESS" )"), DeviceType::Headless);
  for (const std::string text : {R"("Desktop")", R"("desktop")", R"("TABLET")", R"("")"}) {
    auto read = json_reader::read<DeviceType>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().message.find(
                  "expected one of `MOBILE`, `DESKTOP`, `WEB`, `HEADLESS`, `SERVER`"),
              std::string::npos)
        << read.error();
  }
  EXPECT_FALSE(json_reader::read<DeviceType>("null"));
  EXPECT_FALSE(json_reader::read<DeviceType>("1"));

  EXPECT_EQ(*json_reader::read<ProtocolType>(R"("HTTPS")"), ProtocolType::Https);
  auto lower = json_reader::read<ProtocolType>(R"("https")");
  ASSERT_FALSE(lower);
  // The column counts from 1 and points at the end of the value: "https" with its quotes is 7
  // characters long.
  EXPECT_EQ(lower.error().to_string(),
            "unknown variant `https`, expected `HTTP` or `HTTPS` at line 1 column 7");
  // An optional member takes null as absent.
  EXPECT_EQ(*json_reader::read<std::optional<DeviceType>>("null"), std::nullopt);
}

TEST(UpperCaseTexts, WriteTextsAndGenericValues) {
  const std::pair<DeviceType, std::string> types[] = {{DeviceType::Mobile, "MOBILE"},
                                                      {DeviceType::Desktop, "DESKTOP"},
                                                      {DeviceType::Web, "WEB"},
                                                      {DeviceType::Headless, "HEADLESS"},
                                                      {DeviceType::Server, "SERVER"}};
  for (const auto& [type, text] : types) {
    EXPECT_EQ(discovery::to_upper_text(type), text);
    EXPECT_EQ(discovery::device_type_from_upper_text(text), type);
    EXPECT_EQ(discovery::to_upper_json(type), nlohmann::json(text));
    std::string lower = text;
    // The cast to unsigned char is needed because char may be signed and std::tolower is undefined
    // for negative values other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(discovery::to_lower_text(type), lower);
  }
  // An unset type becomes JSON null here, whereas the record writer leaves the member out.
  EXPECT_EQ(discovery::to_upper_json(std::optional<DeviceType>()), nlohmann::json(nullptr));
  EXPECT_EQ(discovery::to_upper_json(ProtocolType::Http), nlohmann::json("HTTP"));
  EXPECT_EQ(discovery::diagnostic_text(ProtocolType::Https), "Https");
  EXPECT_EQ(discovery::diagnostic_text(ProtocolType::Http), "Http");
  EXPECT_EQ(discovery::protocol_type_from_upper_text("https"), std::nullopt);
}

TEST(PrepareUploadRequestDtoV2, ReadsInfoAndFiles) {
  const std::string info = register_body("", "");
  auto empty =
      json_reader::read<PrepareUploadRequestDtoV2>(R"({"info":)" + info + R"(,"files":{}})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->files.empty());

  // With `files` ahead of `info`, the reader cannot depend on member order. File records skip
  // undefined members such as `extra`, and a size of 0 is accepted.
  auto two = json_reader::read<PrepareUploadRequestDtoV2>(
      R"({"files":{"a":{"id":"a","fileName":"x.txt","size":3,"fileType":"text/plain"},)"
      R"("b":{"id":"b","fileName":"dir/y","size":0,"fileType":"other","extra":[1]}},"info":)" +
      info + "}");
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->files.size(), 2u);
  EXPECT_EQ(two->files.at("b").file_name, "dir/y");
  EXPECT_EQ(two->info.alias, "a");
}

TEST(PrepareUploadRequestDtoV2, AFaultInsideFailsTheWholeBody) {
  // This record is complete, so where it stands beside an empty `b`, only `b` can cause the error.
  // Nested messages come through without a prefix: a port missing inside `info` reads as it does
  // in a plain register body.
  const std::string file = R"({"id":"a","fileName":"x","size":1,"fileType":"t"})";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"files":{}})", "missing field `info`"},
      {R"({"info":)" + register_body("", "") + "}", "missing field `files`"},
      {R"({"info":)" + register_body("port", "") + R"(,"files":{}})", "missing field `port`"},
      {R"({"info":)" + register_body("protocol", R"("HTTPS")") + R"(,"files":{}})",
       "unknown variant `HTTPS`, expected `http` or `https`"},
      {R"({"info":)" + register_body("port", "65536") + R"(,"files":{}})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"info":)" + register_body("", "") + R"(,"info":)" + register_body("", "") +
           R"(,"files":{}})",
       "duplicate field `info`"},
      {R"({"info":)" + register_body("", "") + R"(,"files":{"a":)" + file + R"(,"b":{}}})",
       "missing field `id`"},
      {R"({"info":)" + register_body("", "") + R"(,"files":[]})",
       "invalid type: sequence, expected a map"},
  };
  for (const auto& [body, error] : cases) {
    auto read = json_reader::read<PrepareUploadRequestDtoV2>(body);
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error().message, error) << body;
  }
}

TEST(PrepareUploadRequestDtoV2, RoundTrips) {
  PrepareUploadRequestDtoV2 request;
  request.info = full_register();
  request.files["id1"] = {"id1", "a.txt", 5, "text", "ab", std::nullopt, std::nullopt};
  // One optional is set to an empty string, which must come back as that and not as unset.
  request.files["id2"] = {"id2", "b", 0, "image", std::nullopt, "", std::nullopt};
  const std::string text = json_writer::write(request);
  // rfind from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(text.rfind(R"({"info":{"alias":)", 0), 0u) << text;
  auto back = json_reader::read<PrepareUploadRequestDtoV2>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, request);
}

TEST(PrepareUploadResponseDtoV2, ReadsTokensLaterWins) {
  // Keys inside `files` are data, so a repeated one is allowed and the last value stays: `a` is
  // first t1, then t3.
  auto read = json_reader::read<PrepareUploadResponseDtoV2>(
      R"({"sessionId":"s","files":{"a":"t1","b":"t2","a":"t3"}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->session_id, "s");
  EXPECT_EQ(read->files, (std::map<std::string, std::string>{{"a", "t3"}, {"b", "t2"}}));

  // A repeated member of the record itself, such as `files`, is refused all the same.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"sessionId":"s","files":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"files":{}})", "missing field `sessionId`"},
      {R"({"sessionId":"s"})", "missing field `files`"},
      {R"({"sessionId":"s","files":{},"files":{}})", "duplicate field `files`"},
  };
  for (const auto& [body, error] : failures) {
    auto failed = json_reader::read<PrepareUploadResponseDtoV2>(body);
    ASSERT_FALSE(failed) << body;
    EXPECT_EQ(failed.error().message, error);
  }
}

TEST(PrepareUploadResponseDtoV2, WritesAnyMemberOrder) {
  PrepareUploadResponseDtoV2 response{"session", {{"f1", "t1"}, {"f2", "t2"}}};
  const std::string text = json_writer::write(response);
  // The map's order is not part of the format: compare as read back.
  EXPECT_EQ(text.rfind(R"({"sessionId":"session","files":{)", 0), 0u) << text;
  EXPECT_EQ(*json_reader::read<PrepareUploadResponseDtoV2>(text), response);
}

TEST(PrepareDownloadResponseDtoV2, InfoHasNoPortOrProtocol) {
  PrepareDownloadResponseDtoV2 response;
  response.info = {"Share", "2.2", std::nullopt, std::nullopt, "FP", true};
  response.session_id = "192.168.1.5";
  response.files["x"] = {"x",          "photo.jpg",  1024,        "image/jpeg",
                         std::nullopt, std::nullopt, std::nullopt};
  // The nested records follow the same rule for unset optionals: `info` drops both device members,
  // and the file drops its last three.
  EXPECT_EQ(json_writer::write(response),
            R"({"info":{"alias":"Share","version":"2.2","fingerprint":"FP","download":true},)"
            R"("sessionId":"192.168.1.5","files":{"x":{"id":"x","fileName":"photo.jpg",)"
            R"("size":1024,"fileType":"image/jpeg"}}})");
}

TEST(ErrorResponse, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(json_writer::write(ErrorResponse{"Invalid JSON body"}),
            R"({"message":"Invalid JSON body"})");
  // Quotes, backslashes and control characters below 0x20 are escaped, the newline in its short
  // form and the other two as four hex digits. The slash, non-ASCII text and 0x7f go out
  // unchanged.
  EXPECT_EQ(json_writer::write(ErrorResponse{"say \"hi\"\\now\nnext / é 日本 \x01\x1f\x7f"}),
            "{\"message\":\"say \\\"hi\\\"\\\\now\\nnext / é 日本 \\u0001\\u001f\x7f\"}");
}

TEST(Writer, NeverFailsOnBytesThatAreNotUtf8) {
  // Each of the two bad bytes is replaced by U+FFFD, which is EF BF BD in UTF-8, so two bytes
  // become six and the output stays valid UTF-8.
  EXPECT_EQ(json_writer::write(ErrorResponse{"bad \xff\xfe end"}),
            "{\"message\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"}");
}

TEST(ClientInfo, CopiesAreIndependent) {
  trevalin::http::state::ClientInfo info{"Me", "2.2", "FP", "Model", DeviceType::Mobile};
  // The copy must own its texts and its optionals: changing or clearing the original afterwards
  // may not show through.
  auto copy = info;
  info.alias = "Changed";
  info.device_model.reset();
  EXPECT_EQ(copy.alias, "Me");
  EXPECT_EQ(copy.device_model, "Model");
  EXPECT_EQ(copy.device_type, DeviceType::Mobile);
}

}  // namespace

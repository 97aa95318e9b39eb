/*
 * Fixes the JSON of RegisterDto and the records used alongside it, both as written text and as
 * read results. The registration records carry `token` in place of a fingerprint and use
 * upper-case device and protocol texts with no lenient fallback. A table of bodies built on
 * V3_HEAD covers what RegisterDto accepts and refuses, while the other tests write or read single
 * records. Written texts are compared whole, so a change in member order shows up here.
 */
#include <trevalin/http/dto.hpp>
#include <trevalin/util/json_reader.hpp>
#include <trevalin/util/json_writer.hpp>

#include <gtest/gtest.h>

#include <string>

using trevalin::http::dto::NonceRequest;
using trevalin::http::dto::NonceResponse;
using trevalin::http::dto::PrepareUploadRequestDto;
using trevalin::http::dto::PrepareUploadResponseDto;
using trevalin::http::dto::PrepareUploadResult;
using trevalin::http::dto::RegisterDto;
using trevalin::http::dto::RegisterResponseDto;
using trevalin::model::discovery::DeviceType;
using trevalin::model::discovery::ProtocolType;
namespace json_reader = trevalin::util::json_reader;
namespace json_writer = trevalin::util::json_writer;

namespace {

TEST(RegisterDto, WritesFiveMembersWhenNothingOptionalIsSet) {
  // Besides the unset optionals, the false web-interface flag is left out; it is written only when
  // true, unlike `download` in the V2 records.
  RegisterDto dto;
  dto.alias = "Ana";
  dto.version = "2.1";
  dto.token = "FP";
  dto.port = 3333;
  dto.protocol = ProtocolType::Https;
  EXPECT_EQ(json_writer::write(dto),
            R"({"alias":"Ana","version":"2.1","token":"FP","port":3333,"protocol":"HTTPS"})");

  dto.device_model = "ThinkPad";
  dto.device_type = DeviceType::Headless;
  dto.has_web_interface = true;
  const std::string text = json_writer::write(dto);
  EXPECT_EQ(text,
            R"({"alias":"Ana","version":"2.1","deviceModel":"ThinkPad","deviceType":"HEADLESS",)"
            R"("token":"FP","port":3333,"protocol":"HTTPS","hasWebInterface":true})");
  auto back = json_reader::read<RegisterDto>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, dto);
}

// Holds a whole body, so a case can also repeat a member or add an undefined one. `name` ends up
// in the test name and must be unique in the table.
struct ReadCase {
  std::string name;
  std::string body;
  std::string error;  // empty: reads
};

class RegisterDtoRules : public testing::TestWithParam<ReadCase> {};

TEST_P(RegisterDtoRules, Read) {
  const auto& c = GetParam();
  auto read = json_reader::read<RegisterDto>(c.body);
  if (c.error.empty()) {
    EXPECT_TRUE(read) << c.body << ": " << read.error();
  } else {
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error().message, c.error) << c.body;
  }
}

// This is a macro and not a constant because the raw literal after it is joined on at compile
// time. It leaves the object open after a comma, so that literal must start with a member and
// close the brace.
#define V3_HEAD R"({"alias":"a","version":"2.1",)"

// Null counts as absent for the two device members but is refused for `hasWebInterface`, although
// that one may be missing. A `fingerprint` is skipped as undefined and does not stand in for
// `token`. Port 70000 is above the largest 16-bit value, 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterDtoRules,
    testing::Values(
        ReadCase{"Minimal", V3_HEAD R"("token":"T","port":1,"protocol":"HTTP"})", ""},
        ReadCase{"NullOptionals",
                 V3_HEAD
                 R"("deviceModel":null,"deviceType":null,"token":"T","port":1,"protocol":"HTTP"})",
                 ""},
        ReadCase{"LowerProtocol", V3_HEAD R"("token":"T","port":1,"protocol":"https"})",
                 "unknown variant `https`, expected `HTTP` or `HTTPS`"},
        ReadCase{"LowerDeviceType",
                 V3_HEAD R"("deviceType":"desktop","token":"T","port":1,"protocol":"HTTP"})",
                 "unknown variant `desktop`, expected one of `MOBILE`, `DESKTOP`, `WEB`, "
                 "`HEADLESS`, `SERVER`"},
        ReadCase{"UnknownDeviceType",
                 V3_HEAD R"("deviceType":"TABLET","token":"T","port":1,"protocol":"HTTP"})",
                 "unknown variant `TABLET`, expected one of `MOBILE`, `DESKTOP`, `WEB`, "
                 "`HEADLESS`, `SERVER`"},
        ReadCase{"WebInterfaceNull",
                 V3_HEAD R"("token":"T","port":1,"protocol":"HTTP","hasWebInterface":null})",
                 "invalid type: null, expected a boolean"},
        ReadCase{"TokenMissingFingerprintPresent",
                 V3_HEAD R"("fingerprint":"T","port":1,"protocol":"HTTP"})",
                 "missing field `token`"},
        ReadCase{"PortMissing", V3_HEAD R"("token":"T","protocol":"HTTP"})",
                 "missing field `port`"},
        ReadCase{"PortTooLarge", V3_HEAD R"("token":"T","port":70000,"protocol":"HTTP"})",
                 "invalid value: integer `70000`, expected u16"},
        ReadCase{"ProtocolNull", V3_HEAD R"("token":"T","port":1,"protocol":null})",
                 "invalid type: null, expected enum ProtocolType"},
        ReadCase{"TokenTwice", V3_HEAD R"("token":"T","token":"U","port":1,"protocol":"HTTP"})",
                 "duplicate field `token`"}),
    [](const auto& info) { return info.param.name; });

TEST(RegisterDto, MissingWebInterfaceReadsFalse) {
  auto read = json_reader::read<RegisterDto>(V3_HEAD R"("token":"T","port":1,"protocol":"HTTP"})");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_web_interface);
  EXPECT_FALSE(read->device_model);
  EXPECT_FALSE(read->device_type);
}

TEST(RegisterDto, ReadsTheArrayFormWhenTheCallerAllowsIt) {
  // Array values are taken by position, in the order the members are written: null is the device
  // model, `WEB` the device type and 9 the port. Seven values are given for eight members, so the
  // flag at the end keeps its default of false. Without the option the same text is refused.
  const json_reader::ReadOptions arrays{.records_as_arrays = true};
  auto read = json_reader::read<RegisterDto>(R"(["a","2.1",null,"WEB","T",9,"HTTP"])", arrays);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->device_type, DeviceType::Web);
  EXPECT_FALSE(read->has_web_interface);
  EXPECT_FALSE(json_reader::read<RegisterDto>(R"(["a","2.1",null,"WEB","T",9,"HTTP"])"));
}

TEST(RegisterResponseDto, WritesWithoutPortAndProtocol) {
  RegisterResponseDto dto{"Srv", "2.2", std::nullopt, DeviceType::Server, "FP", false};
  EXPECT_EQ(json_writer::write(dto),
            R"({"alias":"Srv","version":"2.2","deviceType":"SERVER","token":"FP"})");
  // Members keep their fixed place whatever the order of assignment: `deviceModel` lands before
  // `deviceType` though it is set later.
  dto.has_web_interface = true;
  dto.device_model = "Box";
  EXPECT_EQ(json_writer::write(dto),
            R"({"alias":"Srv","version":"2.2","deviceModel":"Box","deviceType":"SERVER",)"
            R"("token":"FP","hasWebInterface":true})");
}

TEST(NonceRecords, ReadRequestWriteResponse) {
  // Undefined members on either side of `nonce` are skipped, but the nonce itself must be present
  // and not null.
  auto read = json_reader::read<NonceRequest>(R"({"extra":[1,{"x":2}],"nonce":"abc-_","more":1})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->nonce, "abc-_");
  EXPECT_FALSE(json_reader::read<NonceRequest>(R"({"nonce":null})"));
  EXPECT_FALSE(json_reader::read<NonceRequest>(R"({})"));
  EXPECT_EQ(json_writer::write(NonceResponse{"xyz"}), R"({"nonce":"xyz"})");
}

TEST(PrepareUploadRequestDto, WritesInfoThenFiles) {
  PrepareUploadRequestDto request;
  // The protocol is not set here, yet `HTTP` is written: the expected text relies on the record's
  // default.
  request.info.alias = "a";
  request.info.version = "2.1";
  request.info.token = "T";
  request.info.port = 1;
  request.files["f"] = {"f", "n", 7, "t", std::nullopt, "p", std::nullopt};
  EXPECT_EQ(json_writer::write(request),
            R"({"info":{"alias":"a","version":"2.1","token":"T","port":1,"protocol":"HTTP"},)"
            R"("files":{"f":{"id":"f","fileName":"n","size":7,"fileType":"t","preview":"p"}}})");
}

TEST(PrepareUploadResponseDto, ReadsSessionAndTokens) {
  // The key `a` occurs twice and the later token wins. A missing `files`, by contrast, is an error
  // and not an empty map.
  auto read =
      json_reader::read<PrepareUploadResponseDto>(R"({"sessionId":"s","files":{"a":"1","a":"2"}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->files.at("a"), "2");

  auto no_files = json_reader::read<PrepareUploadResponseDto>(R"({"sessionId":"s"})");
  ASSERT_FALSE(no_files);
  EXPECT_EQ(no_files.error().message, "missing field `files`");

  // The response is optional beside the status, and the 204 result has none, so it must be checked
  // before it is dereferenced.
  PrepareUploadResult accepted{200, *read};
  PrepareUploadResult nothing{204, std::nullopt};
  EXPECT_EQ(accepted.response->session_id, "s");
  EXPECT_FALSE(nothing.response);
}

}  // namespace

// The internal show route: 404 in the normal configuration; with an internal
// configuration the token guards it and the arguments reach the owner.

#include "web_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace web_test;

// Runs four scenarios against the show route, each starting its own server and sending curl POSTs
// whose options come from post(). A test looks at two ends of a request: the status and body curl
// gets back, and what turns up in the server's internal_events queue. An accepted request must
// leave one event there holding its arguments, and a refused one must leave nothing.
constexpr const char* kToken = "Secret-Token";

std::vector<std::string> post(const std::string& body = "") {
  std::vector<std::string> args{"-X", "POST"};
  // With no body the request is still a POST, but carries neither a content type nor data.
  if (!body.empty()) {
    args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
  }
  return args;
}

WebSetup with_internal() {
  WebSetup setup;
  setup.mode = WebSetup::Mode::Disabled;
  setup.internal_token = kToken;
  return setup;
}

TEST(ServerShow, AnswersNotFoundWithoutAnInternalConfiguration) {
  WebServer server(WebSetup{});
  ASSERT_TRUE(server.started()) << server.start_error();
  // Even the token that with_internal() sets gets the same 404, so the answer does not depend on
  // the query.
  for (const char* query : {"", "?token=Secret-Token", "?token=anything"}) {
    const auto result =
        curl(server.url(std::string("/api/trevalin/v2/show") + query), post(R"({"args":["x"]})"));
    EXPECT_EQ(result.status, 404) << query;
    EXPECT_EQ(result.body, R"({"message":"Status code: 404 Not Found"})") << query;
  }
}

TEST(ServerShow, PassesTheArgumentsOnWithTheRightToken) {
  WebServer server(with_internal());
  ASSERT_TRUE(server.started()) << server.start_error();
  const std::string url = server.url("/api/trevalin/v2/show?token=Secret-Token");

  // An empty body counts as an empty argument list, and the event is still delivered.
  const auto empty = curl(url, post());
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  auto first = next_item(server.internal_events);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->args.empty());

  // The unknown "other" key is ignored, and "/tmp/a b" must arrive as one argument with its space.
  const auto two = curl(url, post(R"({"args":["--open","/tmp/a b"],"other":1})"));
  EXPECT_EQ(two.status, 200);
  auto second = next_item(server.internal_events);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->args, (std::vector<std::string>{"--open", "/tmp/a b"}));
}

TEST(ServerShow, RefusesAWrongTokenAndABadBody) {
  WebServer server(with_internal());
  ASSERT_TRUE(server.started()) << server.start_error();
  struct Case {
    std::string query;
    std::string body;
    int status;
    const char* message;
  };
  // The 403 rows send an empty body, which the right token would get accepted, so only the token
  // can cause the refusal. It must match in full and in case, as must the parameter name. The 400
  // rows carry the right token: a body that is present needs an "args" array, so {"other":[]}
  // fails where no body at all passes.
  const std::vector<Case> cases{
      {"?token=secret-token", "", 403, "Invalid token"},
      {"?token=Secret-Token2", "", 403, "Invalid token"},
      {"?token=", "", 403, "Invalid token"},
      {"", "", 403, "Invalid token"},
      {"?Token=Secret-Token", "", 403, "Invalid token"},
      {"?token=Secret-Token", R"({"other":[]})", 400, "Invalid JSON body"},
      {"?token=Secret-Token", R"({"args":"x"})", 400, "Invalid JSON body"},
      {"?token=Secret-Token", "not json", 400, "Invalid JSON body"},
  };
  for (const auto& c : cases) {
    const auto result = curl(server.url("/api/trevalin/v2/show" + c.query), post(c.body));
    EXPECT_EQ(result.status, c.status) << c.query << " " << c.body;
    EXPECT_EQ(result.body, std::string(R"({"message":")") + c.message + "\"}")
        << c.query << " " << c.body;
  }
  // Checked once after the loop, so an event from any row fails the test.
  EXPECT_TRUE(stays_empty(server.internal_events));
}

TEST(ServerShow, AnswersOkWhenNobodyListensAnyMore) {
  WebServer server(with_internal());
  ASSERT_TRUE(server.started()) << server.start_error();
  // Closed before the request, so the event has no receiver when the route is called.
  server.internal_events.close();
  const auto result =
      curl(server.url("/api/trevalin/v2/show?token=Secret-Token"), post(R"({"args":[]})"));
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "");
}

}  // namespace

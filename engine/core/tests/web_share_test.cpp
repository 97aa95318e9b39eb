// The browser share's page and texts over a real server with curl: the page
// of each mode, replacement pages, the texts byte for byte, and the paths
// and methods that are not these routes.

#include "web_test_support.hpp"

#include <trevalin/http/server/web/web_pages.hpp>
#include <trevalin/http/server/web/web_routes.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace web_test;
namespace web = trevalin::http::server::web;

// Compared byte for byte with the server's answer, so the order of the keys counts as well as the
// texts. The three escaped bytes are the UTF-8 form of the ellipsis, which is expected raw and not
// as a JSON escape.
constexpr const char* kDefaultTexts =
    "{\"waiting\":\"Waiting for response\xE2\x80\xA6\",\"enterPin\":\"Enter PIN\","
    "\"invalidPin\":\"Invalid PIN\",\"tooManyAttempts\":\"Too many attempts\","
    "\"rejected\":\"Rejected\",\"uploadRejected\":\"The recipient has rejected the request.\","
    "\"busy\":\"The recipient is busy with another request.\",\"files\":\"Files\","
    "\"fileName\":\"File name\",\"size\":\"Size\",\"dropHint\":\"Place items to share.\"}";

// Sets only the mode and leaves the rest of the setup at its defaults, so the built-in pages and
// texts apply.
WebSetup mode(WebSetup::Mode m) {
  WebSetup setup;
  setup.mode = m;
  return setup;
}

TEST(WebShare, ServesThePageOfEachModeAndTheTextsInEveryMode) {
  struct Case {
    WebSetup::Mode mode;
    int status;
    std::string_view page;
  };
  // A disabled share still answers with a page, but under status 403.
  const std::vector<Case> cases{
      {WebSetup::Mode::Disabled, 403, web::builtin_forbidden_page()},
      {WebSetup::Mode::Download, 200, web::builtin_download_page()},
      {WebSetup::Mode::Upload, 200, web::builtin_upload_page()},
  };
  for (const auto& c : cases) {
    WebServer server(mode(c.mode));
    ASSERT_TRUE(server.started()) << server.start_error();
    const auto page = curl(server.url("/"));
    EXPECT_EQ(page.status, c.status);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page.body, c.page);

    // The texts do not depend on the mode: they come with status 200 even where the page itself is
    // a 403.
    const auto texts = curl(server.url("/i18n.json"));
    EXPECT_EQ(texts.status, 200);
    EXPECT_EQ(texts.content_type, "application/json");
    EXPECT_EQ(texts.body, kDefaultTexts);
  }
}

TEST(WebShare, BuiltInPagesCarryTheirFixedTexts) {
  const std::string forbidden(web::builtin_forbidden_page());
  EXPECT_NE(forbidden.find("<title>Zelvo</title>"), std::string::npos);
  EXPECT_NE(forbidden.find("403 Forbidden"), std::string::npos);
  EXPECT_NE(forbidden.find("You don't have permission to access this resource."),
            std::string::npos);
  for (const std::string& page :
       {std::string(web::builtin_download_page()), std::string(web::builtin_upload_page())}) {
    EXPECT_NE(page.find("<title>Zelvo</title>"), std::string::npos);
    EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
    EXPECT_NE(page.find("Zelvo requires JavaScript, which is currently disabled. Please enable it "
                        "and try again."),
              std::string::npos);
    // The single quotes are part of the search, so the API path has to appear as a quoted string,
    // not merely somewhere in the page.
    EXPECT_NE(page.find("'/api/trevalin/v2'"), std::string::npos);
  }
}

TEST(WebShare, ServesReplacementPagesUnchangedWithTheBuiltInStatus) {
  struct Case {
    WebSetup::Mode mode;
    int status;
  };
  for (const auto& c : {Case{WebSetup::Mode::Disabled, 403}, Case{WebSetup::Mode::Download, 200},
                        Case{WebSetup::Mode::Upload, 200}}) {
    // All three pages are replaced in each round, so the test also proves that the mode picks the
    // right one and that a replacement leaves the status alone.
    WebSetup setup = mode(c.mode);
    setup.pages.forbidden_page = "<p>no share</p>";
    // The escaped bytes are one UTF-8 character. They must arrive unchanged, which fits the
    // charset named in the content type.
    setup.pages.download_page = "<p>download \xE2\x9C\x93</p>";
    setup.pages.upload_page = "<p>upload</p>";
    WebServer server(std::move(setup));
    ASSERT_TRUE(server.started()) << server.start_error();
    const auto page = curl(server.url("/"));
    EXPECT_EQ(page.status, c.status);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    const char* expected = c.mode == WebSetup::Mode::Disabled   ? "<p>no share</p>"
                           : c.mode == WebSetup::Mode::Download ? "<p>download \xE2\x9C\x93</p>"
                                                                : "<p>upload</p>";
    EXPECT_EQ(page.body, expected);
  }
}

TEST(WebShare, WritesConfiguredTextsAsJsonRequires) {
  WebSetup setup = mode(WebSetup::Mode::Upload);
  // The value itself holds two quotes and one backslash. JSON needs a backslash before each of
  // them, as the raw string in the check shows.
  setup.i18n.busy = "say \"busy\" \\ now";
  // Text beyond ASCII is valid in JSON as it stands, so its UTF-8 bytes are expected without
  // escapes.
  setup.i18n.files = "Fichiers \xC3\xA9";
  setup.i18n.drop_hint = "";
  WebServer server(std::move(setup));
  ASSERT_TRUE(server.started()) << server.start_error();
  const auto texts = curl(server.url("/i18n.json"));
  EXPECT_NE(texts.body.find(R"("busy":"say \"busy\" \\ now")"), std::string::npos);
  EXPECT_NE(texts.body.find("\"files\":\"Fichiers \xC3\xA9\""), std::string::npos);
  EXPECT_NE(texts.body.find(R"("dropHint":"")"), std::string::npos);
}

TEST(WebShare, OtherPathsAndMethodsAreNotTheseRoutes) {
  WebServer server(mode(WebSetup::Mode::Download));
  ASSERT_TRUE(server.started()) << server.start_error();
  // Near misses of the two real paths: a suffix, a trailing slash, other letter case, a doubled
  // slash and percent-encoded characters. The match has to be exact, and %2F must not be decoded
  // into the root path.
  for (const char* path :
       {"/index.html", "/i18n.json/", "/I18N.json", "/i18n.jsonx", "//", "/%2F", "/i18n.json%20"}) {
    // The option stops curl from tidying the path, so the server sees it as written.
    const auto result = curl(server.url(path), {"--path-as-is"});
    EXPECT_EQ(result.status, 404) << path;
    EXPECT_EQ(result.body, "") << path;
    EXPECT_EQ(result.content_type, "") << path;
  }
  // A known path with another method is treated like an unknown path: the answer is 404, not 405.
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    for (const char* path : {"/", "/i18n.json"}) {
      const auto result = curl(server.url(path), {"-X", method});
      EXPECT_EQ(result.status, 404) << method << " " << path;
      EXPECT_EQ(result.body, "") << method << " " << path;
    }
  }
  // The query takes no part in routing.
  EXPECT_EQ(curl(server.url("/?pin=1")).status, 200);
  // A query without a value changes nothing either, as the text comes back whole.
  EXPECT_EQ(curl(server.url("/i18n.json?x")).body, kDefaultTexts);
}

TEST(WebShare, DownloadRoutesNeedADownloadShare) {
  // The two modes without a download share must refuse alike, whether a web share is running or
  // not.
  for (auto m : {WebSetup::Mode::Disabled, WebSetup::Mode::Upload}) {
    WebServer server(mode(m));
    ASSERT_TRUE(server.started()) << server.start_error();
    // The download path carries both of its parameters, so the refusal is due to the mode and not
    // to an incomplete query.
    for (const auto& [method, path] :
         {std::pair{"POST", "/api/trevalin/v2/prepare-download"},
          std::pair{"GET", "/api/trevalin/v2/download?sessionId=127.0.0.1&fileId=x"}}) {
      const auto result = curl(server.url(path), {"-X", method});
      EXPECT_EQ(result.status, 403) << path;
      EXPECT_EQ(result.content_type, "application/json");
      EXPECT_EQ(result.body, R"({"message":"Web download not initialized."})") << path;
    }
  }
}

TEST(WebShare, ServesThePagesWithoutTheVersion2Api) {
  // Started by hand instead of through WebServer, so the test holds the shutdown channel itself.
  // The sender has to stay alive while the server is in use.
  auto [shutdown_sender, shutdown_receiver] = util::oneshot<std::monostate>();
  server::WebConfig web;
  web.mode = server::WebMode::upload();
  // Port 0 lets the system choose a free port, so parallel runs do not collide. The real number is
  // read from the result afterwards.
  auto started = util::block_on(server::start_with_port(
      trevalin::http::state::ClientInfo{"Web Device", "2.2", "FP", std::nullopt, std::nullopt}, 0,
      std::nullopt, std::move(web), std::nullopt, std::nullopt, std::move(shutdown_receiver)));
  ASSERT_TRUE(started);
  const std::string base = "http://127.0.0.1:" + std::to_string(started->port);
  EXPECT_EQ(curl(base + "/").status, 200);
  EXPECT_EQ(curl(base + "/i18n.json").body, kDefaultTexts);
  // The API's info route is absent here although the page and its texts are served, so the web
  // routes do not depend on it.
  EXPECT_EQ(curl(base + "/api/trevalin/v2/info").status, 404);
  // The signal has to come before the wait below, which ends once the server has stopped.
  shutdown_sender.send(std::monostate{});
  util::block_on(started->wait_stopped());
}

TEST(WebShare, I18nJsonKeepsTheKeyOrder) {
  // Calls the serializer directly, so a change in the key order shows up here without a server or
  // curl in between.
  EXPECT_EQ(web::i18n_json(server::WebI18n::defaults()), kDefaultTexts);
}

}  // namespace

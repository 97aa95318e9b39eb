// Browser download sessions over a real server, with curl and raw sockets as
// the browser and the test as the owner who answers the events: approval,
// refusal, reloads, the PIN, the download route's checks and headers, and
// content that cannot be sent as declared.

#include "web_test_support.hpp"

#include <trevalin/http/server/web/web_routes.hpp>
#include <trevalin/util/json_writer.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace web_test;
namespace net = boost::asio;
namespace web = trevalin::http::server::web;
using Event = server::WebDownloadEvent;

// The info object that file_list embeds. It is compared as text, so its key order and spacing must
// match what the server writes.
constexpr const char* kInfo =
    R"({"alias":"Web Device","version":"2.2","deviceModel":"Test Model","deviceType":"desktop",)"
    R"("fingerprint":"SERVER-FINGERPRINT","download":true})";
// The body expected whenever the owner's side fails, be it an unanswered question, a closed event
// channel or content that cannot be opened.
constexpr const char* kServerError = R"({"message":"Status code: 500 Internal Server Error"})";

// The last argument is the declared size, and tests depend on it: f1's 12 bytes match "hello
// world\n" and f2's 3 bytes match "xyz". Changing a size turns good content into short or overlong
// content.
transfer::FileMap shared_files() {
  transfer::FileMap files;
  files.emplace("f1", file_record("f1", "a/b c.txt", 12));
  files.emplace("f2", file_record("f2", "b.bin", 3));
  return files;
}

// Without a PIN the request goes straight to the owner as an event; with one, the PIN is checked
// first.
WebSetup download_share(std::optional<std::string> pin = std::nullopt) {
  WebSetup setup;
  setup.mode = WebSetup::Mode::Download;
  setup.pin = std::move(pin);
  setup.files = shared_files();
  return setup;
}

// A request stays open until the owner answers, and the test itself plays the owner, so curl has
// to run on a second thread. The arguments are moved into the closure and so outlive the call. The
// future of std::async waits in its destructor, which means a test that leaves early still waits
// for curl to end.
std::future<CurlResult> curl_async(std::string url, std::vector<std::string> extra = {}) {
  return std::async(std::launch::async,
                    [url = std::move(url), extra = std::move(extra)] { return curl(url, extra); });
}

// Asks for the file list as the server's browser, whose arguments carry what ties later requests
// to the approval. The fixed user agent is checked in the event that the owner receives.
std::future<CurlResult> prepare_async(WebServer& server, const std::string& query = "",
                                      bool ipv6 = false) {
  return curl_async(server.url("/api/trevalin/v2/prepare-download" + query, ipv6),
                    server.browser({"-X", "POST", "-A", "Test Agent/1.0"}));
}

// Throws when no event arrives, because gtest's ASSERT macros cannot be used in a function that
// returns a value. An event of the other kind also throws, from std::get, so an unexpected order
// of events fails the test.
Event::SessionRequest next_session_request(WebServer& server) {
  auto event = next_item(server.web_events);
  if (!event) throw std::runtime_error("no browser event");
  return std::move(std::get<Event::SessionRequest>(event->value));
}

// The counterpart for downloads: the owner is asked for the content of a file and answers through
// the responder of the returned request.
Event::FileRequest next_file_request(WebServer& server) {
  auto event = next_item(server.web_events);
  if (!event) throw std::runtime_error("no browser event");
  return std::move(std::get<Event::FileRequest>(event->value));
}

// Builds the whole expected answer as text. The files go through the same serializer as other JSON
// of the program, while the surrounding keys are fixed here, so their order is part of the check.
std::string file_list(const std::string& session_id) {
  return std::string(R"({"info":)") + kInfo + R"(,"sessionId":")" + session_id + R"(","files":)" +
         util::json_writer::dump(transfer::file_map_to_json(shared_files())) + "}";
}

// Opens and approves the session of 127.0.0.1.
void open_session(WebServer& server) {
  // The order matters: start the request, answer its event, then collect the result. Collecting
  // first would block, since the answer depends on the event being served. The ASSERT below leaves
  // only this helper, not the test that called it.
  auto answer = prepare_async(server);
  next_session_request(server).responder.send(true);
  const auto result = answer.get();
  ASSERT_EQ(result.status, 200) << result.body;
}

// The session id is the client's address as text, so the default names the session of a browser on
// IPv4 loopback. Both values go into the query unescaped and must not hold characters with a
// meaning there.
std::string download_url(WebServer& server, const std::string& file_id,
                         const std::string& session = "127.0.0.1") {
  return server.url("/api/trevalin/v2/download?sessionId=" + session + "&fileId=" + file_id);
}

// The bytes of a text as a content stream of one chunk.
transfer::FileContent text_content(std::string text) {
  // The channel has room for the chunk before anyone reads. The sender dies when this function
  // returns, which ends the stream after that chunk, while the queued bytes stay readable.
  auto [sender, receiver] = util::bounded_channel<util::Bytes>(2);
  sender.try_send(util::Bytes(std::move(text)));
  return transfer::FileContent::from_stream(std::move(receiver));
}

TEST(WebDownload, ApprovedSessionListsEveryFileAndSurvivesAReload) {
  WebServer server(download_share());
  ASSERT_TRUE(server.started()) << server.start_error();

  auto answer = prepare_async(server);
  auto request = next_session_request(server);
  EXPECT_EQ(request.session_id, "127.0.0.1");
  EXPECT_EQ(request.ip.to_string(), "127.0.0.1");
  EXPECT_EQ(request.user_agent, std::optional<std::string>("Test Agent/1.0"));
  request.responder.send(true);
  const auto first = answer.get();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "application/json");
  EXPECT_EQ(first.body, file_list("127.0.0.1"));

  // A reload with the session id: the list again, no new question, no PIN.
  const auto reload = prepare_async(server, "?sessionId=127.0.0.1").get();
  EXPECT_EQ(reload.status, 200);
  EXPECT_EQ(reload.body, file_list("127.0.0.1"));
  // The reload was answered from the stored approval, so the owner must not have been asked again.
  EXPECT_TRUE(stays_empty(server.web_events));

  // The same session id from another address is a new request.
  ASSERT_TRUE(server.ipv6());
  auto other = prepare_async(server, "?sessionId=127.0.0.1", true);
  auto second = next_session_request(server);
  // The known id in the query does not help here: the request comes from the IPv6 loopback and is
  // given a session id of its own.
  EXPECT_EQ(second.session_id, "::1");
  second.responder.send(false);
  EXPECT_EQ(other.get().body, R"({"message":"File transfer rejected."})");
}

TEST(WebDownload, AnApprovalBelongsToTheBrowserThatAskedForIt) {
  TempDir dir;
  const std::string headers = (dir.path() / "headers.txt").string();
  WebServer server(download_share());
  ASSERT_TRUE(server.started()) << server.start_error();

  // The -D option makes curl write the response headers to a file, from which the cookie is read.
  auto answer = curl_async(server.url("/api/trevalin/v2/prepare-download"),
                           server.browser({"-X", "POST", "-D", headers}));
  next_session_request(server).responder.send(true);
  // Waiting for curl to finish comes before opening the file, which is complete only then.
  ASSERT_EQ(answer.get().status, 200);
  std::ifstream in(headers, std::ios::binary);
  const std::string head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cookies are not kept apart by port, so the port in the name separates shares that run on the
  // same host.
  const std::string name = "zelvo_share_" + std::to_string(server.port());
  const auto field = head.find("set-cookie: " + name + "=");
  ASSERT_NE(field, std::string::npos) << head;
  // Cuts out one header line without its line break: the length is the position of the next CRLF
  // minus the start of the field.
  const std::string cookie = head.substr(field, head.find("\r\n", field) - field);
  // Takes 64 characters after the first equals sign. The comparison that follows also proves the
  // length, since a shorter or longer token would shift the attributes behind it.
  const std::string token = cookie.substr(cookie.find('=') + 1, 64);
  EXPECT_EQ(cookie, "set-cookie: " + name + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;

  // Anything else at the same address (another browser, a process, a page
  // reached through a re-pointed name) has no share in the approval.
  const std::string wrong_cookie = name + "=" + std::string(64, '0');
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> strangers{
      {"no cookie", {}},
      {"a made-up token", {"-b", wrong_cookie}},
      {"the token under another name", {"-b", "zelvo_share=" + token}},
  };
  for (const auto& stranger : strangers) {
    SCOPED_TRACE(stranger.name);
    // These calls use the bare arguments instead of server.browser, so they share the address and
    // the session id with the approved browser but not its cookie.
    const auto download = curl(download_url(server, "f1"), stranger.args);
    EXPECT_EQ(download.status, 403);
    EXPECT_EQ(download.body, R"({"message":"Invalid sessionId."})");
  }
  // The refusals came from the route itself; none of these requests reached the owner.
  EXPECT_TRUE(stays_empty(server.web_events));

  // The browser itself still downloads, and reloads without a new question.
  auto download = curl_async(download_url(server, "f2"), server.browser());
  next_file_request(server).responder.send(text_content("xyz"));
  EXPECT_EQ(download.get().body, "xyz");
  EXPECT_EQ(prepare_async(server, "?sessionId=127.0.0.1").get().status, 200);
  EXPECT_TRUE(stays_empty(server.web_events));

  // A stranger's reload is a new request the owner must answer.
  auto stranger = curl_async(server.url("/api/trevalin/v2/prepare-download?sessionId=127.0.0.1"),
                             {"-X", "POST"});
  next_session_request(server).responder.send(false);
  EXPECT_EQ(stranger.get().body, R"({"message":"File transfer rejected."})");
}

TEST(WebDownload, SessionsEndWhenIdleAndTheOldestMakeRoom) {
  using Clock = std::chrono::steady_clock;
  // One fixed time is used for all entries and for pruning, which makes the ages exact and the
  // limit testable to the second.
  const auto now = Clock::now();
  std::map<std::string, web::WebDownloadSession> sessions;
  // Builds an entry by its last use. Approved is the default, because only approved entries are
  // subject to ageing here.
  const auto session = [](Clock::time_point last_used, bool approved = true) {
    return web::WebDownloadSession{server::PeerIp(), approved, "t", last_used};
  };
  // A waiting entry is its request's own to remove, however long it waits.
  const auto long_ago = now - 2 * web::kSessionIdleLimit;
  sessions.emplace("waiting", session(long_ago, false));
  // Exactly at the limit already counts as idle; the next entry, one second younger, must stay.
  sessions.emplace("idle", session(now - web::kSessionIdleLimit));
  sessions.emplace("nearly idle", session(now - web::kSessionIdleLimit + std::chrono::seconds(1)));
  web::prune_sessions(sessions, now);
  EXPECT_FALSE(sessions.contains("idle"));
  EXPECT_TRUE(sessions.contains("nearly idle"));
  EXPECT_TRUE(sessions.contains("waiting"));

  // Full of approvals: the least recently used goes, whatever its key.
  sessions.clear();
  sessions.emplace("waiting", session(long_ago, false));
  // Keys and ages run together: the first round adds the highest number with the greatest age, the
  // last adds s1, one second old. Since s1 sorts first in the map, removal by key order would take
  // the wrong entry. The ages must stay below the idle limit, or entries would expire instead of
  // making room.
  for (std::size_t i = 0; i < web::kMaxSessions; ++i) {
    sessions.emplace("s" + std::to_string(web::kMaxSessions - i),
                     session(now - std::chrono::seconds(web::kMaxSessions - i)));
  }
  // There are kMaxSessions + 1 entries now, counting the waiting one. One approval goes, which
  // leaves kMaxSessions.
  web::prune_sessions(sessions, now);
  EXPECT_EQ(sessions.size(), web::kMaxSessions);
  EXPECT_FALSE(sessions.contains("s" + std::to_string(web::kMaxSessions)));
  EXPECT_TRUE(sessions.contains("s1"));
  EXPECT_TRUE(sessions.contains("waiting"));
}

TEST(WebDownload, ARefusedSessionLeavesNothingBehind) {
  WebServer server(download_share());
  ASSERT_TRUE(server.started()) << server.start_error();

  auto answer = prepare_async(server);
  // The request is kept in a variable so that its responder stays open. Dropping it would end the
  // wait with an error before the download below is tried.
  auto request = next_session_request(server);
  // Still waiting: not yet a session that may download.
  EXPECT_EQ(curl(download_url(server, "f1"), server.browser()).body, R"({"message":"Invalid sessionId."})");
  request.responder.send(false);
  const auto refused = answer.get();
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"message":"File transfer rejected."})");

  // After the refusal the answer is the same as while waiting, so a client cannot download in
  // either state.
  const auto download = curl(download_url(server, "f1"), server.browser());
  EXPECT_EQ(download.status, 403);
  EXPECT_EQ(download.body, R"({"message":"Invalid sessionId."})");
}

TEST(WebDownload, AnOwnerWhoCannotAnswerIsAServerError) {
  WebServer server(download_share());
  ASSERT_TRUE(server.started()) << server.start_error();

  // The owner drops the question unanswered.
  auto answer = prepare_async(server);
  // Resetting the responder drops it without a value. The waiting request then ends with a 500,
  // which differs from the 403 of an owner who says no.
  next_session_request(server).responder.reset();
  const auto dropped = answer.get();
  EXPECT_EQ(dropped.status, 500);
  EXPECT_EQ(dropped.body, kServerError);
  // The failed request must not leave an entry that would allow downloads.
  EXPECT_EQ(curl(download_url(server, "f1"), server.browser()).status, 403);

  // Nobody reads the events any more.
  server.web_events.close();
  // With the receiving end closed the event cannot be delivered, so the request fails by itself
  // and needs no answer from the test.
  const auto closed = prepare_async(server).get();
  EXPECT_EQ(closed.status, 500);
  EXPECT_EQ(closed.body, kServerError);
  EXPECT_EQ(curl(download_url(server, "f1"), server.browser()).status, 403);
}

TEST(WebDownload, AnApprovalStandsEvenWhenTheEntryWentAwayMeanwhile) {
  WebServer server(download_share());
  ASSERT_TRUE(server.started()) << server.start_error();

  // Two requests from one address; the later one replaces the entry and its
  // refusal removes it while the first still waits.
  auto first = prepare_async(server);
  // Taking the first event before the second request starts fixes which of the two is the earlier
  // one.
  auto first_request = next_session_request(server);
  auto second = prepare_async(server);
  auto second_request = next_session_request(server);
  second_request.responder.send(false);
  EXPECT_EQ(second.get().status, 403);

  // The entry is gone by now, so the approval has to put it back. Otherwise the browser would hold
  // a list whose files are refused.
  first_request.responder.send(true);
  const auto listed = first.get();
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, file_list("127.0.0.1"));

  // The listed files can really be downloaded.
  auto download = curl_async(download_url(server, "f2"), server.browser());
  next_file_request(server).responder.send(text_content("xyz"));
  const auto result = download.get();
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "xyz");
}

TEST(WebDownload, ABrowserThatLeavesWhileWaitingLeavesNoSession) {
  WebServer server(download_share());
  ASSERT_TRUE(server.started()) << server.start_error();

  // A raw socket can be closed at a chosen moment. The io_context is not run, as connect and write
  // are blocking calls here.
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), server.port()});
  // An explicit empty body makes the request complete, so the server can ask the owner at once and
  // the connection closes during the wait for the answer.
  const std::string request =
      "POST /api/trevalin/v2/prepare-download HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  net::write(socket, net::buffer(request));
  auto waiting = next_session_request(server);
  socket.close();

  // The request is dropped with its reply channel; a late approval is lost.
  ASSERT_TRUE(eventually([&] { return waiting.responder.is_closed(); }));
  // A false result tells the owner that the approval reached nobody, and the check below confirms
  // that it opened no session.
  EXPECT_FALSE(waiting.responder.send(true));
  EXPECT_EQ(curl(download_url(server, "f1"), server.browser()).body, R"({"message":"Invalid sessionId."})");
}

TEST(WebDownload, WaitsForRoomWhenTheEventChannelIsFull) {
  WebServer server(download_share());
  ASSERT_TRUE(server.started()) << server.start_error();
  // Holding the receivers keeps the reply channels of the filler events open while they are
  // queued.
  std::vector<util::OneshotReceiver<bool>> fillers;
  for (int i = 0; i < 32; ++i) {
    auto [sender, receiver] = util::oneshot<bool>();
    fillers.push_back(std::move(receiver));
    // The copy of the server's event sender puts events into the queue directly, without a request
    // behind them.
    ASSERT_EQ(server.web_sender_copy.try_send(Event::SessionRequest{
                  "filler", server::PeerIp(), std::nullopt, std::move(sender)}),
              util::TrySendResult::Sent);
  }
  // This request finds the queue full. It must wait rather than fail, in contrast to the closed
  // channel, which gives a 500.
  auto answer = prepare_async(server);
  EXPECT_TRUE(zelvo_test::stays_quiet([&] {
    return answer.wait_for(std::chrono::seconds(0)) != std::future_status::timeout;
  }));

  // Reading the queued events makes room; the request's own comes last.
  for (int i = 0; i < 32; ++i) {
    // Each filler is dropped unanswered at the end of its round; reading it is what frees a place.
    auto filler = next_session_request(server);
    EXPECT_EQ(filler.session_id, "filler");
  }
  // The 33rd event is the browser's own, and it can still be approved as usual.
  next_session_request(server).responder.send(true);
  EXPECT_EQ(answer.get().status, 200);
}

TEST(WebDownload, ChecksThePinOfTheShare) {
  // The space in the PIN makes its decoding visible: both a plus sign and %20 in the query have to
  // become a space.
  WebServer server(download_share(std::string("12 34")));
  ASSERT_TRUE(server.started()) << server.start_error();

  EXPECT_EQ(prepare_async(server).get().body, R"({"message":"PIN required"})");
  // Spaces count, so 1234 is a wrong PIN here and not another way to write the right one.
  EXPECT_EQ(prepare_async(server, "?pin=1234").get().body, R"({"message":"Invalid PIN"})");

  auto answer = prepare_async(server, "?pin=12+34");
  // The owner is asked only now, after the PIN was accepted. A right PIN does not replace the
  // approval.
  next_session_request(server).responder.send(true);
  EXPECT_EQ(answer.get().status, 200);

  // Three wrong PINs shut the address out, even for the right one.
  for (int i = 0; i < 3; ++i) {
    // One wrong PIN was already sent above. That all three of these still give 401, and only the
    // next attempt 429, shows that the right PIN in between cleared the count.
    const auto wrong = prepare_async(server, "?pin=0000").get();
    EXPECT_EQ(wrong.status, 401);
  }
  const auto shut_out = prepare_async(server, "?pin=12%2034").get();
  EXPECT_EQ(shut_out.status, 429);
  EXPECT_EQ(shut_out.body, R"({"message":"Too many requests"})");
  // An approved session still reloads without the PIN.
  EXPECT_EQ(prepare_async(server, "?sessionId=127.0.0.1").get().status, 200);
}

TEST(WebDownload, DownloadRouteChecksItsQuery) {
  WebServer server(download_share());
  ASSERT_TRUE(server.started()) << server.start_error();
  open_session(server);
  ASSERT_TRUE(server.ipv6());
  struct Case {
    std::string url;
    int status;
    const char* body;
  };
  // A parameter that is left out gives 400, one that is present but not accepted gives 403. The
  // last case names a live session yet comes over IPv6, where that session does not apply.
  const std::vector<Case> cases{
      {server.url("/api/trevalin/v2/download?fileId=f1"), 400,
       R"({"message":"Missing sessionId."})"},
      {download_url(server, "f1", "10.0.0.9"), 403, R"({"message":"Invalid sessionId."})"},
      {server.url("/api/trevalin/v2/download?sessionId=127.0.0.1"), 400,
       R"({"message":"Missing fileId."})"},
      {download_url(server, "nope"), 403, R"({"message":"Invalid fileId."})"},
      {server.url("/api/trevalin/v2/download?sessionId=127.0.0.1&fileId=f1", true), 403,
       R"({"message":"Invalid sessionId."})"},
  };
  for (const auto& c : cases) {
    const auto result = curl(c.url, server.browser());
    EXPECT_EQ(result.status, c.status) << c.url;
    EXPECT_EQ(result.body, c.body) << c.url;
  }
  EXPECT_TRUE(stays_empty(server.web_events));
}

TEST(WebDownload, ServesTheFileWithItsHeadersEachTimeItIsAsked) {
  TempDir dir;
  // The text is 12 bytes long, exactly the size declared for f1.
  const std::string path = dir.write("source.txt", "hello world\n");
  const std::string headers = (dir.path() / "headers.txt").string();
  WebServer server(download_share());
  ASSERT_TRUE(server.started()) << server.start_error();
  open_session(server);

  // The second round shows that a download does not use up the session and that the owner is asked
  // for the content each time.
  for (int round = 0; round < 2; ++round) {
    auto download = curl_async(download_url(server, "f1"), server.browser({"-D", headers}));
    auto request = next_file_request(server);
    EXPECT_EQ(request.session_id, "127.0.0.1");
    EXPECT_EQ(request.file_id, "f1");
    // The event carries the full record of the file, so the owner need not look it up by its id.
    EXPECT_EQ(request.file, shared_files().at("f1"));
    request.responder.send(transfer::FileContent::from_path(path));
    const auto result = download.get();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.content_type, "application/octet-stream");
    EXPECT_EQ(result.body, "hello world\n");
    std::ifstream in(headers, std::ios::binary);
    const std::string head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The shared name is "a/b c.txt": the slash becomes a hyphen, so no path reaches the browser,
    // and the space becomes %20.
    EXPECT_NE(head.find("content-disposition: attachment; filename=\"a-b%20c.txt\"\r\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("content-length: 12\r\n"), std::string::npos) << head;
  }
}

TEST(WebDownload, ContentThatCannotBeSentAsDeclaredIsNeverAFalseSuccess) {
  TempDir dir;
  WebServer server(download_share());
  ASSERT_TRUE(server.started()) << server.start_error();
  open_session(server);

  // A file that cannot be opened: 500 with the error body, not a 200.
  {
    auto download = curl_async(download_url(server, "f1"), server.browser());
    next_file_request(server).responder.send(
        transfer::FileContent::from_path((dir.path() / "missing").string()));
    const auto result = download.get();
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(result.content_type, "application/json");
    EXPECT_EQ(result.body, kServerError);
  }
  // No content at all for a file of 12 bytes: the same.
  {
    auto download = curl_async(download_url(server, "f1"), server.browser());
    auto [sender, receiver] = util::bounded_channel<util::Bytes>(1);
    // Dropping the sender before handing over the receiver makes a stream that ends at once.
    // Nothing has been sent to the browser by then, so the failure can still be a 500.
    sender.reset();
    next_file_request(server).responder.send(
        transfer::FileContent::from_stream(std::move(receiver)));
    EXPECT_EQ(download.get().status, 500);
  }
  // The owner gives no content.
  {
    auto download = curl_async(download_url(server, "f1"), server.browser());
    // The file request has the same rule as the session request: a dropped responder is a server
    // error.
    next_file_request(server).responder.reset();
    const auto result = download.get();
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(result.body, kServerError);
  }
  // Content that runs short: the connection ends early, so the browser sees
  // a broken download (curl: partial file), never a complete one.
  {
    auto download = curl_async(download_url(server, "f1"), server.browser());
    // Five of the declared twelve bytes arrive. The headers are already out by then, so the status
    // can no longer change and only the early end of the connection reports the failure.
    next_file_request(server).responder.send(text_content("short"));
    const auto result = download.get();
    EXPECT_EQ(result.exit_code, 18);
    EXPECT_EQ(result.body, "short");
  }
  // Content longer than declared: exactly the declared bytes.
  {
    auto download = curl_async(download_url(server, "f2"), server.browser());
    // f2 declares 3 bytes, so "abc" is sent and the other three bytes are held back. The declared
    // length stays true and curl ends without an error.
    next_file_request(server).responder.send(text_content("abcdef"));
    const auto result = download.get();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "abc");
  }
}

TEST(WebDownload, AnEmptySharedFileDownloadsEmpty) {
  WebSetup setup = download_share();
  // Adds a file of size 0 to the usual two. The opening helper checks only the status, so the
  // longer list does not disturb it.
  setup.files.emplace("e", file_record("e", "empty", 0));
  WebServer server(std::move(setup));
  ASSERT_TRUE(server.started()) << server.start_error();
  open_session(server);
  auto download = curl_async(download_url(server, "e"), server.browser());
  auto [sender, receiver] = util::bounded_channel<util::Bytes>(1);
  // The same ended stream gives a 500 for a file of 12 bytes. Here zero bytes were declared and
  // zero arrive, which is a complete download.
  sender.reset();
  next_file_request(server).responder.send(transfer::FileContent::from_stream(std::move(receiver)));
  const auto result = download.get();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "");
}

TEST(WebDownload, EncodesTheFileNameOfTheContentDisposition) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Letters, digits and a few marks pass unchanged. A quote, backslash, semicolon or percent sign
  // is encoded, as it could end or alter the quoted value. Text beyond ASCII is encoded byte by
  // byte, so one accented letter gives two escapes, and an encoded line break cannot start a new
  // header.
  const std::vector<Case> cases{
      {"a/b c.txt", R"(attachment; filename="a-b%20c.txt")"},
      {"plain-_.!~*'().txt", R"(attachment; filename="plain-_.!~*'().txt")"},
      {"quote\"back\\semi;%", R"(attachment; filename="quote%22back%5Csemi%3B%25")"},
      {"\xC3\xA9t\xC3\xA9.pdf", R"(attachment; filename="%C3%A9t%C3%A9.pdf")"},
      {"line\r\nbreak", R"(attachment; filename="line%0D%0Abreak")"},
      {"", R"(attachment; filename="")"},
  };
  for (const auto& c : cases) EXPECT_EQ(web::content_disposition(c.name), c.expected) << c.name;
}

TEST(WebDownload, PassesOnlyAPlainUserAgent) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> expected;
  };
  // Printable ASCII and the tab pass. One other byte, such as 0x07, 0x7F or part of a UTF-8
  // letter, discards the whole value; it is not stripped down to the readable part.
  const std::vector<Case> cases{
      {std::string("Mozilla/5.0 (X11; Linux x86_64)"),
       std::string("Mozilla/5.0 (X11; Linux x86_64)")},
      {std::string("tab\there ~"), std::string("tab\there ~")},
      {std::string("caf\xC3\xA9"), std::nullopt},
      {std::string("bell\x07"), std::nullopt},
      {std::string("del\x7F"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    server::Request request;
    // The case without a value adds no header at all, which must give the same empty result as a
    // rejected one.
    if (c.header) request.headers.emplace_back("User-Agent", *c.header);
    EXPECT_EQ(web::user_agent_of(request), c.expected) << c.header.value_or("(none)");
  }
}

}  // namespace

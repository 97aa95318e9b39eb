// The server's small pieces on their own: the query parser, peer address
// texts, the connection limiter, the budget of request bodies, request
// targets, error answers and the classification of accept errors.

#include <trevalin/http/server/transport/accept.hpp>
#include <trevalin/http/server/transport/body_budget.hpp>
#include <trevalin/http/server/common/error.hpp>
#include <trevalin/http/server/common/query.hpp>
#include <trevalin/http/server/transport/connection_limit.hpp>
#include <trevalin/util/peer_ip.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/http/server/routes.hpp>
#include <trevalin/http/server/server.hpp>
#include <trevalin/util/runtime.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace {

namespace net = boost::asio;
using trevalin::http::server::AppError;
using trevalin::http::server::PeerIp;
using trevalin::http::server::common::query::parse_query;
using trevalin::http::server::common::query::QueryMap;
using trevalin::http::server::connection_limit::ConnectionLimiter;
using trevalin::http::server::connection_limit::ConnectionPermit;
using trevalin::http::server::connection_limit::LimitRefusal;
namespace body_budget = trevalin::http::server::body_budget;
using body_budget::BodyBudget;
using trevalin::util::CancellationToken;

// An absent query and an empty one are separate inputs, though both give an empty map. The case
// owns the text, which the view handed to the parser points into.
struct QueryCase {
  const char* name;
  std::optional<std::string> query;
  QueryMap expected;
};

// A pair is split at its first equals sign, so token=a=b=c gives the value a=b=c. A plus has to
// become a blank before the percent escapes are decoded: in the other order a%2Bb would turn into
// a+b and then into "a b".
TEST(ServerQuery, ParsesFormEncodedPairs) {
  // Bytes that are not UTF-8 become U+FFFD, written EF BF BD. E2 82 begins a valid three-byte
  // character and breaks off, so it is replaced once. ED A0 80 would be a surrogate: A0 may not
  // follow ED, so each of the three bytes is replaced alone. The expected text for a%FFb is
  // written as two literals because a b directly after \xBD would be read as another hex digit.
  const std::vector<QueryCase> cases{
      {"absent query", std::nullopt, {}},
      {"empty query", "", {}},
      {"later pair replaces earlier", "pin=1&pin=2", {{"pin", "2"}}},
      {"value keeps later equals signs", "token=a=b=c", {{"token", "a=b=c"}}},
      {"pair without equals sign", "fileId", {{"fileId", ""}}},
      {"plus is a blank", "pin=a+b", {{"pin", "a b"}}},
      {"escaped plus is a plus", "pin=a%2Bb", {{"pin", "a+b"}}},
      {"escaped blank", "pin=a%20b", {{"pin", "a b"}}},
      {"empty pairs skipped",
       "&&sessionId=s1&&fileId=f1&",
       {{"sessionId", "s1"}, {"fileId", "f1"}}},
      {"names are decoded too", "p%69n=7", {{"pin", "7"}}},
      {"names are case-sensitive", "PIN=1&pin=2", {{"PIN", "1"}, {"pin", "2"}}},
      {"broken escape kept as it is", "pin=%zz%4", {{"pin", "%zz%4"}}},
      {"escaped UTF-8", "name=%C3%A9t%C3%A9", {{"name", "\xC3\xA9t\xC3\xA9"}}},
      {"invalid UTF-8 replaced",
       "name=a%FFb",
       {{"name",
         "a\xEF\xBF\xBD"
         "b"}}},
      {"truncated UTF-8 replaced once", "name=%E2%82", {{"name", "\xEF\xBF\xBD"}}},
      {"surrogate bytes replaced per byte",
       "x=%ED%A0%80",
       {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"empty name", "=v", {{"", "v"}}},
  };
  for (const auto& c : cases) {
    // The view stays empty for an absent query. Otherwise it refers to the string inside the case,
    // which outlives the call.
    std::optional<std::string_view> query;
    if (c.query) query = *c.query;
    EXPECT_EQ(parse_query(query), c.expected) << c.name;
  }
}

// The text form is the canonical one for IPv6: lower case, no leading zeros, and the longest run
// of zero groups shortened to a double colon. A scope follows a percent sign as a decimal number.
TEST(ServerPeerIp, WritesAddressesByHand) {
  struct Case {
    const char* address;
    std::optional<std::uint32_t> scope;
    const char* text;
  };
  const std::vector<Case> cases{
      {"192.168.1.7", std::nullopt, "192.168.1.7"},
      {"0.0.0.0", std::nullopt, "0.0.0.0"},
      {"::1", std::nullopt, "::1"},
      {"::", std::nullopt, "::"},
      {"fe80::1", 4u, "fe80::1%4"},
      {"FE80:0:0:0:0:0:0:ABCD", 12u, "fe80::abcd%12"},
      {"2001:db8:0:0:1:0:0:1", std::nullopt, "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", std::nullopt, "2001:db8:0:1:1:1:1:1"},
      {"2001:0:0:1:0:0:0:1", std::nullopt, "2001:0:0:1::1"},
      {"1:0:0:0:0:0:0:0", std::nullopt, "1::"},
      {"2001:db8:00a0::0001", std::nullopt, "2001:db8:a0::1"},
      {"::ffff:192.0.2.1", std::nullopt, "::ffff:192.0.2.1"},
      {"::192.0.2.1", std::nullopt, "::c000:201"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PeerIp(net::ip::make_address(c.address), c.scope).to_string(), c.text) << c.address;
  }
}

TEST(ServerPeerIp, ComparesAddressAndScope) {
  const PeerIp v4(net::ip::make_address("192.168.1.7"));
  const PeerIp mapped(net::ip::make_address("::ffff:192.168.1.7"));
  // A mapped address is not equal to the IPv4 address inside it. The connection limiter treats the
  // two as one address, so it cannot rely on this comparison alone.
  EXPECT_NE(v4, mapped);
  EXPECT_EQ(PeerIp(net::ip::make_address("fe80::1"), 4u),
            PeerIp(net::ip::make_address("fe80::1"), 4u));
  // The same link-local address may belong to different devices on different interfaces, so the
  // scope takes part in the comparison.
  EXPECT_NE(PeerIp(net::ip::make_address("fe80::1"), 4u),
            PeerIp(net::ip::make_address("fe80::1"), 5u));
  EXPECT_NE(PeerIp(net::ip::make_address("fe80::1"), 4u), PeerIp(net::ip::make_address("fe80::1")));
  // A zone of 0 is no zone.
  EXPECT_EQ(PeerIp(net::ip::make_address("fe80::1"), 0u), PeerIp(net::ip::make_address("fe80::1")));

  // The zone of a socket address becomes the scope id.
  net::ip::address_v6 zoned = net::ip::make_address_v6("fe80::2");
  // The scope is set on the address itself here, where the cases above passed it separately.
  // from_endpoint has to carry it over, and the port 4000 leaves no trace in the text.
  zoned.scope_id(7);
  const auto peer = PeerIp::from_endpoint(net::ip::tcp::endpoint(zoned, 4000));
  EXPECT_EQ(peer.to_string(), "fe80::2%7");
  EXPECT_EQ(peer.scope_id, 7u);
}

TEST(ServerConnectionLimit, LimitsEachAddressButNotLoopback) {
  // The first number limits all connections together, the second those of one address. With 64 and
  // 8, the refusals below can only come from the limit for one address.
  auto limiter = ConnectionLimiter::create(64, 8);
  const auto peer = net::ip::make_address("192.168.1.7");

  // A permit stands for one open connection, and destroying it gives the place back. The vector
  // keeps the permits alive for as long as the test wants the connections to count.
  std::vector<ConnectionPermit> held;
  for (int i = 0; i < 8; ++i) {
    auto permit = limiter->try_acquire(peer);
    ASSERT_TRUE(permit) << i;
    // Without the move into the vector the permit would die at the end of the round and the ninth
    // attempt would succeed. The permit that was moved from must not give the place back as well.
    held.push_back(std::move(*permit));
  }
  auto ninth = limiter->try_acquire(peer);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(), LimitRefusal::PerAddress);
  // The mapped form is the same address.
  auto mapped = limiter->try_acquire(net::ip::make_address("::ffff:192.168.1.7"));
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error(), LimitRefusal::PerAddress);
  // Another address is not affected.
  EXPECT_TRUE(limiter->try_acquire(net::ip::make_address("192.168.1.8")));

  // One closes: admitted again.
  held.pop_back();
  EXPECT_EQ(limiter->count_for(peer), 7u);
  auto again = limiter->try_acquire(peer);
  ASSERT_TRUE(again);
  held.push_back(std::move(*again));
  // Eight again, all from the one address: seven kept and one admitted anew.
  EXPECT_EQ(limiter->total(), 8u);

  held.clear();
  EXPECT_EQ(limiter->total(), 0u);
  // Once the last permit is gone the address is back at zero, just as if it had never connected.
  EXPECT_EQ(limiter->count_for(peer), 0u);
}

TEST(ServerConnectionLimit, LoopbackIsLimitedByTheTotalOnly) {
  for (const char* loopback : {"127.0.0.1", "127.3.2.1", "::1", "::ffff:127.0.0.1"}) {
    auto limiter = ConnectionLimiter::create(64, 8);
    std::vector<ConnectionPermit> held;
    // Admits 64 connections from one address, eight times the limit of 8 that any other address
    // would meet.
    for (int i = 0; i < 64; ++i) {
      auto permit = limiter->try_acquire(net::ip::make_address(loopback));
      ASSERT_TRUE(permit) << loopback << " " << i;
      // A loopback permit carries no address, as there is no count per address to lower when it
      // ends.
      EXPECT_FALSE(permit->ip().has_value());
      held.push_back(std::move(*permit));
    }
    auto refused = limiter->try_acquire(net::ip::make_address(loopback));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), LimitRefusal::Total);
    // The 65th is refused from anywhere.
    auto other = limiter->try_acquire(net::ip::make_address("10.0.0.1"));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), LimitRefusal::Total);
    held.pop_back();
    // One permit was given back, which leaves 63 connections and room for exactly this one.
    EXPECT_TRUE(limiter->try_acquire(net::ip::make_address("10.0.0.1")));
  }
}

TEST(ServerConnectionLimit, RefusedConnectionsCountNothing) {
  // Three places in all and one per address, so a refusal that was counted by mistake would soon
  // show in either number.
  auto limiter = ConnectionLimiter::create(3, 1);
  const auto a = net::ip::make_address("10.0.0.1");
  auto first = limiter->try_acquire(a);
  ASSERT_TRUE(first);
  // Five refusals in a row for an address that already holds its one place. Had they been counted,
  // the total below would be 6 and not 1.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(limiter->try_acquire(a));
  EXPECT_EQ(limiter->total(), 1u);
  EXPECT_EQ(limiter->count_for(a), 1u);
}

// Which stalled bodies lose their memory to a new one: only those silent
// since the limit, the one silent longest first, no more than needed, and
// none when all of them would not free enough.
TEST(ServerBodyBudget, ChoosesTheBodiesSilentLongestAndNoMoreThanNeeded) {
  using std::chrono::seconds;
  // All times in the cases are relative to this one instant, so the outcome does not depend on how
  // fast the test runs.
  const auto limit = body_budget::Clock::now();
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::size_t>> bodies;  // last byte (s from the limit), bytes
    std::size_t needed;
    // Positions in the list of bodies, in the order in which they are to be closed, which need not
    // be the order of the list.
    std::vector<std::size_t> expected;
  };
  // For 15 needed bytes and the times -1, -5 and -3, body 1 comes first with 10 bytes and body 2
  // raises the sum to 20, so body 0 is left alone. When the stalled bodies hold 8 bytes and 9 are
  // needed, nothing is closed, because closing them would not help. A time equal to the limit
  // already counts as stalled.
  const std::vector<Case> cases{
      {"none stalled", {{1, 10}, {2, 10}}, 1, {}},
      {"the one silent longest", {{-1, 10}, {-5, 10}, {-3, 10}}, 5, {1}},
      {"as many as needed, in order", {{-1, 10}, {-5, 10}, {-3, 10}}, 15, {1, 2}},
      {"fresh bodies never", {{-5, 4}, {1, 100}}, 10, {}},
      {"all stalled are too few", {{-5, 4}, {-4, 4}}, 9, {}},
      {"exactly enough", {{-5, 4}, {-4, 4}}, 8, {0, 1}},
      {"bodies without memory are left", {{-9, 0}, {-1, 6}}, 6, {1}},
      {"silent just since the limit", {{0, 3}}, 3, {0}},
      {"nothing needed", {{-5, 4}}, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<body_budget::StalledBody> bodies;
    for (const auto& [at, bytes] : c.bodies) {
      // A negative number puts the last byte before the limit, so -5 has been silent longer than
      // -1, and a positive number marks a body that is still arriving.
      bodies.push_back(body_budget::StalledBody{limit + seconds(at), bytes});
    }
    EXPECT_EQ(body_budget::choose_bodies_to_close(bodies, c.needed, limit), c.expected) << c.name;
  }
}

TEST(ServerBodyBudget, TakesBackTheMemoryOfStalledBodiesToFitANewOne) {
  const auto x = net::ip::make_address("10.0.0.1");
  const auto y = net::ip::make_address("10.0.0.2");
  const auto z = net::ip::make_address("10.0.0.3");
  // Every body counts as stalled at once.
  auto budget = BodyBudget::create(100, 60, std::chrono::milliseconds(0));
  // The test keeps a handle on each token it passes to reserve. Cancelling the token is how the
  // budget tells the owner of a body that its memory was taken.
  CancellationToken closes_a;
  CancellationToken closes_b;
  auto a = budget->reserve(x, closes_a);
  ASSERT_TRUE(a.grow(50));
  auto b = budget->reserve(y, closes_b);
  ASSERT_TRUE(b.grow(40));
  // Marks b as active after a, so a becomes the body silent longest. Both still count as stalled
  // with a time of zero, and only the order between them changes.
  b.progress();

  // The share of one address is never made room for.
  auto more_from_x = budget->reserve(x);
  // Address x already holds 50 bytes, and 20 more would pass its limit of 60. That is decided
  // without closing anything, because an address must not gain room at the cost of others.
  EXPECT_FALSE(more_from_x.grow(20));
  EXPECT_FALSE(closes_a.is_cancelled());
  EXPECT_FALSE(closes_b.is_cancelled());

  // Another address: the body silent longest makes room, and only it.
  auto c = budget->reserve(z);
  // 90 bytes are taken, so 30 more would make 120 of 100 and at least 20 have to come free. Body a
  // gives back its 50, which is enough, and b is spared.
  ASSERT_TRUE(c.grow(30));
  EXPECT_TRUE(closes_a.is_cancelled());
  EXPECT_TRUE(a.taken_back());
  EXPECT_FALSE(closes_b.is_cancelled());
  // The sum after the exchange: 90 minus the 50 of a plus the 30 of c.
  EXPECT_EQ(budget->taken(), 70u);
  EXPECT_EQ(budget->taken_back_count(), 1u);
  // A body whose memory was taken back gets no more and gives back nothing
  // twice.
  EXPECT_FALSE(a.grow(1));
  a.release();
  // Releasing a changes nothing, as its 50 bytes were already given back when they were taken.
  // Subtracting them again would leave 20 while b and c still hold 70.
  EXPECT_EQ(budget->taken(), 70u);

  // A body read whole (being parsed) keeps its memory.
  b.complete();
  c.complete();
  auto d = budget->reserve(x);
  // Address x is back at zero, so its own limit would allow 40 bytes. It is the total that
  // refuses: 70 and 40 exceed 100, and neither b nor c may be closed any more once complete.
  EXPECT_FALSE(d.grow(40));
  EXPECT_FALSE(closes_b.is_cancelled());
  EXPECT_EQ(budget->taken(), 70u);
  b.release();
  c.release();
  // Complete bodies keep their memory until release is called, and the two releases bring the
  // budget back to empty.
  EXPECT_EQ(budget->taken(), 0u);
}

TEST(ServerBodyBudget, KeepsBodiesThatStillArrive) {
  // With a stall time of one hour no body can count as stalled during the test, so memory can only
  // be refused here and never taken back.
  auto budget = BodyBudget::create(100, 60, std::chrono::hours(1));
  CancellationToken closes;
  auto a = budget->reserve(net::ip::make_address("10.0.0.1"), closes);
  ASSERT_TRUE(a.grow(60));
  auto b = budget->reserve(net::ip::make_address("10.0.0.2"));
  // 60 and 40 bytes fill the budget exactly. Reaching a limit is allowed, for one address as well
  // as for the total; only passing it is refused.
  ASSERT_TRUE(b.grow(40));
  auto c = budget->reserve(net::ip::make_address("10.0.0.3"));
  EXPECT_FALSE(c.grow(1));
  EXPECT_FALSE(closes.is_cancelled());
  EXPECT_EQ(budget->taken(), 100u);
  EXPECT_EQ(budget->taken_back_count(), 0u);
}

// The target is cut at the question mark and otherwise left encoded. Decoding %2F this early would
// turn it into a path separator and could make the target match another route.
TEST(ServerTarget, SplitsPathAndQueryWithoutDecoding) {
  struct Case {
    const char* target;
    const char* path;
    std::optional<std::string> query;
  };
  const std::vector<Case> cases{
      {"/api/trevalin/v2/info", "/api/trevalin/v2/info", std::nullopt},
      {"/api/trevalin/v2/info?", "/api/trevalin/v2/info", ""},
      {"/api/trevalin/v2/upload?sessionId=a&token=b", "/api/trevalin/v2/upload",
       "sessionId=a&token=b"},
      {"/api%2Ftrevalin", "/api%2Ftrevalin", std::nullopt},
      {"http://host:3333", "/", std::nullopt},
      {"http://host:3333?pin=1", "/", "pin=1"},
      {"https://host/api/trevalin/v1/info?x", "/api/trevalin/v1/info", "x"},
      {"*", "*", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parts = trevalin::http::server::split_target(c.target);
    EXPECT_EQ(parts.path, c.path) << c.target;
    EXPECT_EQ(parts.query, c.query) << c.target;
  }
}

// No normalising takes place: another letter case, a trailing slash or another method finds no
// route, and HEAD is not answered through the GET entry.
TEST(ServerRouting, MatchesMethodAndPathExactly) {
  using trevalin::http::server::find_route;
  EXPECT_NE(find_route("GET", "/api/trevalin/v1/info"), nullptr);
  EXPECT_EQ(find_route("GET", "/api/trevalin/v1/info"), find_route("GET", "/api/trevalin/v1/info"));
  // Versions 1 and 2 of the info path are separate entries that share one handler, so a change to
  // that handler affects both.
  EXPECT_EQ(find_route("GET", "/api/trevalin/v1/info")->handler,
            find_route("GET", "/api/trevalin/v2/info")->handler);
  EXPECT_EQ(find_route("HEAD", "/"), nullptr);
  EXPECT_EQ(find_route("get", "/"), nullptr);
  EXPECT_EQ(find_route("GET", "/api/trevalin/v2/prepare-upload"), nullptr);
  EXPECT_EQ(find_route("POST", "/api/trevalin/v2/info"), nullptr);
  EXPECT_EQ(find_route("GET", "/api/trevalin/v2/info/"), nullptr);
  EXPECT_EQ(find_route("GET", "/API/trevalin/v2/info"), nullptr);
  // The number is fixed on purpose: whoever adds or removes a route has to change it here too.
  EXPECT_EQ(trevalin::http::server::route_table().size(), 13u);
}

// The request has a valid route but nothing that a connection would have attached to it. The
// handler has to turn that into an ordinary error answer and not dereference what is absent.
TEST(ServerRouting, AnswersARequestWithoutItsContextWith500) {
  trevalin::http::server::Request request;
  request.method = "GET";
  request.path = "/api/trevalin/v2/info";
  auto response = trevalin::util::block_on(trevalin::http::server::handle_request(request));
  EXPECT_EQ(response.status, 500);
  // as_full gives null when the body is not held as one complete text, so this is asserted before
  // the bytes are read.
  ASSERT_NE(response.body.as_full(), nullptr);
  EXPECT_EQ(response.body.as_full()->bytes,
            R"({"message":"Status code: 500 Internal Server Error"})");
}

TEST(ServerAppError, AnswersWithItsStatusAndMessage) {
  struct Case {
    AppError error;
    std::uint16_t status;
    const char* body;
    const char* debug;
  };
  // The text of a transport error appears in the debug form only; the client gets a general
  // sentence. Errors built from a bare status get the reason phrase of that status, and the other
  // two kinds send their message as it is.
  const std::vector<Case> cases{
      {AppError::transport("broken pipe"), 500, R"({"message":"Internal server error"})",
       R"(Transport("broken pipe"))"},
      {AppError::status(404), 404, R"({"message":"Status code: 404 Not Found"})", "Status(404)"},
      {AppError::status(500), 500, R"({"message":"Status code: 500 Internal Server Error"})",
       "Status(500)"},
      {AppError::status(413), 413, R"({"message":"Status code: 413 Payload Too Large"})",
       "Status(413)"},
      {AppError::bad_request("Invalid JSON body"), 400, R"({"message":"Invalid JSON body"})",
       R"(BadRequest("Invalid JSON body"))"},
      {AppError::message(403, "Invalid token or IP address"), 403,
       R"({"message":"Invalid token or IP address"})",
       R"(Message(403, "Invalid token or IP address"))"},
  };
  for (const auto& c : cases) {
    const auto response = c.error.to_response();
    EXPECT_EQ(response.status, c.status);
    ASSERT_NE(response.body.as_full(), nullptr);
    EXPECT_EQ(response.body.as_full()->bytes, c.body);
    ASSERT_NE(response.header("Content-Type"), nullptr);
    // The header is asked for in two spellings, since header names do not depend on letter case.
    EXPECT_EQ(*response.header("content-type"), "application/json");
    EXPECT_EQ(c.error.debug_text(), c.debug);
  }
}

TEST(ServerAccept, ClassifiesErrorsByName) {
  using trevalin::http::server::is_resource_accept_error;
  using trevalin::http::server::is_transient_accept_error;
  // Wraps a plain errno value the way the socket layer reports it, so no real failure has to be
  // provoked.
  const auto code = [](int value) {
    return boost::system::error_code(value, boost::system::system_category());
  };
  // The two classes exclude each other, so each value is put to both functions. These four say
  // that the system has run out of memory, buffers or file descriptors.
  for (int resource : {ENOMEM, ENFILE, EMFILE, ENOBUFS}) {
    EXPECT_TRUE(is_resource_accept_error(code(resource))) << resource;
    EXPECT_FALSE(is_transient_accept_error(code(resource))) << resource;
  }
  // Errors that concern a single connection or a passing condition, and not the listening socket
  // itself.
  for (int transient : {ECONNRESET, ECONNABORTED, EINTR, EPROTO, ENETUNREACH}) {
    EXPECT_TRUE(is_transient_accept_error(code(transient))) << transient;
    EXPECT_FALSE(is_resource_accept_error(code(transient))) << transient;
  }
  // In these cases the socket itself is unusable. Neither function claims them, which is how a
  // caller can tell that trying again is pointless.
  for (int fatal : {EBADF, EINVAL, ENOTSOCK}) {
    EXPECT_FALSE(is_transient_accept_error(code(fatal))) << fatal;
    EXPECT_FALSE(is_resource_accept_error(code(fatal))) << fatal;
  }
}

TEST(ServerLocalAddresses, LeavesOutLoopbackAndLinkLocal) {
  using trevalin::http::server::select_local_addresses;
  const std::vector<net::ip::address> only_local{
      net::ip::make_address("127.0.0.1"), net::ip::make_address("::1"),
      net::ip::make_address("fe80::1"), net::ip::make_address("127.0.1.1")};
  EXPECT_TRUE(select_local_addresses(only_local, 3333, true).empty());

  const std::vector<net::ip::address> mixed{
      net::ip::make_address("2001:db8::2"), net::ip::make_address("192.168.1.9"),
      net::ip::make_address("10.0.0.5"),    net::ip::make_address("192.168.1.9"),
      net::ip::make_address("fe80::7"),     net::ip::make_address("2001:db8::1")};
  const auto with_ipv6 = select_local_addresses(mixed, 3333, true);
  // Asserted because the lines below index into the list.
  ASSERT_EQ(with_ipv6.size(), 4u);
  EXPECT_EQ(with_ipv6[0].address().to_string(), "10.0.0.5");
  EXPECT_EQ(with_ipv6[1].address().to_string(), "192.168.1.9");
  EXPECT_EQ(with_ipv6[2].address().to_string(), "2001:db8::1");
  EXPECT_EQ(with_ipv6[3].address().to_string(), "2001:db8::2");
  EXPECT_EQ(with_ipv6[3].port(), 3333);

  const auto without_ipv6 = select_local_addresses(mixed, 3333, false);
  ASSERT_EQ(without_ipv6.size(), 2u);
  // The last entry is checked because IPv6 addresses sort to the end, so one that slipped through
  // would show up here.
  EXPECT_TRUE(without_ipv6[1].address().is_v4());
}

}  // namespace

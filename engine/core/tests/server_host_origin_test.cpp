// Which requests the server serves by their Host and Origin: the parts on
// their own, then a real server asked by curl under every kind of Host and
// Origin a peer, the share page or another site's page sends.

#include "server_test_support.hpp"

#include <trevalin/http/server/common/host_check.hpp>
#include <trevalin/util/interface.hpp>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace server_test;
namespace host_check = trevalin::http::server::common::host_check;
namespace ip = boost::asio::ip;

// Checks how a Host and an Origin are judged, first through the parsing and matching functions,
// then through a running server. The text of a Host is parsed into an address or a name with an
// optional port; that result is matched against the names of this machine, and an Origin is
// matched against the Host it came with. The fixed names built here keep the unit tests
// independent of the machine they run on. The last test uses the real machine instead, and expects
// 421 for a foreign Host and 403 for a foreign Origin.
host_check::OwnNames own_names() {
  host_check::OwnNames own;
  own.local = ip::make_address("192.168.1.20");
  own.alias = "Desk-Box";
  own.host_name = "workstation";
  // The addresses are supplied by a function, here with a fixed list. The link-local fe80::1234 in
  // it is what the scoped name fe80--1234s3 has to match further down.
  own.interface_addresses = [] {
    return std::vector<ip::address>{ip::make_address("127.0.0.1"), ip::make_address("::1"),
                                    ip::make_address("192.168.1.20"),
                                    ip::make_address("fe80::1234"),
                                    ip::make_address("2001:db8::20")};
  };
  return own;
}

TEST(HostCheck, ReadsAuthorities) {
  struct Case {
    const char* text;
    // Empty means the text must be refused as a whole, not read in part.
    std::optional<host_check::Authority> expected;
  };
  const auto at = [](const char* address, std::optional<std::uint16_t> port) {
    return host_check::Authority{ip::make_address(address), "", port};
  };
  const auto named = [](const char* name, std::optional<std::uint16_t> port) {
    return host_check::Authority{std::nullopt, name, port};
  };
  const std::vector<Case> cases{
      {"192.168.1.20", at("192.168.1.20", std::nullopt)},
      {"192.168.1.20:53317", at("192.168.1.20", 53317)},
      {"[::1]:8080", at("::1", 8080)},
      {"[::1]", at("::1", std::nullopt)},
      {"[fe80::1%25eth0]:1", at("fe80::1", 1)},
      {"[::ffff:10.0.0.1]:2", at("10.0.0.1", 2)},
      {"LocalHost:80", named("localhost", 80)},
      {"evil.example", named("evil.example", std::nullopt)},
      {"", std::nullopt},
      {"::1", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"host:", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:8x", std::nullopt},
      {"user@host", std::nullopt},
      {"host/path", std::nullopt},
      {"two words", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_check::parse_authority(c.text), c.expected) << c.text;
  }
}

TEST(HostCheck, KnowsWhatThisMachineAnswersTo) {
  struct Case {
    const char* host;
    bool own;
  };
  // The port plays no part here: the own address matches with port 53317 and, in its mapped form,
  // with port 1. Names must match whole, so localhost.evil.example gains nothing from how it
  // begins.
  const std::vector<Case> cases{
      {"192.168.1.20:53317", true},                         // the connection's own address
      {"127.0.0.1:53317", true},                            // an interface's address
      {"[::1]:53317", true},
      {"[2001:db8::20]", true},
      {"[::ffff:192.168.1.20]:1", true},
      {"localhost:53317", true},
      {"desk-box:53317", true},                             // the alias, any case
      {"WorkStation:53317", true},                          // the host name
      {"workstation.local", true},                          // and its multicast DNS name
      {"workstation.example", false},
      {"fe80--1234s3.scoped.trevalin.internal:53317", true},  // the peer client's link-local name
      {"fe80--99s3.scoped.trevalin.internal:53317", false},
      {"192.168.1.21:53317", false},
      {"evil.example:53317", false},
      {"desk-box.evil.example", false},
      {"localhost.evil.example", false},
  };
  const auto own = own_names();
  for (const auto& c : cases) {
    const auto host = host_check::parse_authority(c.host);
    // The foreign hosts must parse as well, so that a false below comes from the matching and not
    // from a parse failure.
    ASSERT_TRUE(host) << c.host;
    EXPECT_EQ(host_check::is_own_host(*host, own), c.own) << c.host;
  }
}

TEST(HostCheck, ServesAnOriginOnlyWhenItIsThisServersOwn) {
  struct Case {
    const char* origin;
    const char* host;
    bool tls;
    bool own;
  };
  const std::vector<Case> cases{
      {"http://192.168.1.20:53317", "192.168.1.20:53317", false, true},
      {"HTTP://LOCALHOST:53317", "localhost:53317", false, true},
      {"https://[::1]:53317", "[::1]:53317", true, true},
      {"http://192.168.1.20", "192.168.1.20:80", false, true},
      {"https://192.168.1.20", "192.168.1.20", true, true},
      {"https://192.168.1.20:53317", "192.168.1.20:53317", false, false},  // scheme
      {"http://192.168.1.20:53318", "192.168.1.20:53317", false, false},   // port
      {"http://127.0.0.1:53317", "192.168.1.20:53317", false, false},      // host
      {"http://evil.example:53317", "192.168.1.20:53317", false, false},
      {"null", "192.168.1.20:53317", false, false},
      {"", "192.168.1.20:53317", false, false},
      {"http://192.168.1.20:53317/", "192.168.1.20:53317", false, false},
  };
  for (const auto& c : cases) {
    const auto host = host_check::parse_authority(c.host);
    ASSERT_TRUE(host) << c.host;
    // The call gets no OwnNames, so it only compares the Origin with the given Host. Whether that
    // Host belongs to this machine is for is_own_host to decide.
    EXPECT_EQ(host_check::is_own_origin(c.origin, *host, c.tls), c.own) << c.origin;
  }
}

// The first address of this machine that is neither loopback nor link-local.
std::optional<std::string> lan_address() {
  auto listed = trevalin::util::interface::enumerate_interface_addresses();
  if (!listed) return std::nullopt;
  for (const auto& item : *listed) {
    if (item.address.is_loopback()) continue;
    if (item.address.is_v6() && item.address.to_v6().is_link_local()) continue;
    if (item.address.is_v4()) return item.address.to_string();
    // The brackets let the caller append a port: 2001:db8::20 becomes [2001:db8::20]:53317.
    return "[" + item.address.to_string() + "]";
  }
  return std::nullopt;
}

TEST(HostCheck, ARealServerAnswersOnlyItsOwnHostsAndOrigin) {
  ServerSetup setup;
  // Mixed case on purpose: a case below asks for test-device and must still be served.
  setup.alias = "Test-Device";
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  const std::string port = ":" + std::to_string(server.port());
  const std::string info = "/api/trevalin/v2/info";

  struct Case {
    std::string name;
    bool ipv6;
    std::optional<std::string> host;  // none: the one curl writes from the URL
    std::optional<std::string> origin;
    int status;
    std::string message;  // of the refusal
  };
  const std::string kForeignHost = "This server does not serve that host";
  const std::string kCrossOrigin = "Cross-origin request refused";
  // Each refused Origin is sent with the Host curl writes itself, which is an own one, so the 403
  // can only come from the Origin check.
  std::vector<Case> cases{
      {"IPv4 literal", false, std::nullopt, std::nullopt, 200, ""},
      {"IPv6 literal", true, std::nullopt, std::nullopt, 200, ""},
      {"no port", false, "127.0.0.1", std::nullopt, 200, ""},
      {"localhost", false, "localhost" + port, std::nullopt, 200, ""},
      {"the alias", false, "test-device" + port, std::nullopt, 200, ""},
      {"own origin", false, std::nullopt, "http://127.0.0.1" + port, 200, ""},
      {"own origin by name", false, "localhost" + port, "http://localhost" + port, 200, ""},
      {"foreign name (rebinding)", false, "evil.example" + port, std::nullopt, 421, kForeignHost},
      {"foreign address", false, "203.0.113.9" + port, std::nullopt, 421, kForeignHost},
      {"no Host at all", false, "", std::nullopt, 421, kForeignHost},
      {"foreign origin", false, std::nullopt, "http://evil.example", 403, kCrossOrigin},
      {"opaque origin", false, std::nullopt, "null", 403, kCrossOrigin},
      {"origin of another port", false, std::nullopt, "http://127.0.0.1:1", 403, kCrossOrigin},
      {"origin of another scheme", false, std::nullopt, "https://127.0.0.1" + port, 403,
       kCrossOrigin},
  };
  std::array<char, 256> host_name{};
  // One byte less than the array is offered, so the zero at the end survives even a cut name. A
  // host name that does not parse as an authority is skipped, since the server could not accept it
  // either.
  if (::gethostname(host_name.data(), host_name.size() - 1) == 0 &&
      host_check::parse_authority(host_name.data())) {
    cases.push_back(
        {"this machine's host name", false, std::string(host_name.data()) + port, std::nullopt, 200,
         ""});
  }
  // A machine may have only loopback and link-local addresses; the case is then left out. The
  // request itself still goes to server.url, and only its Host names the LAN address.
  if (const auto lan = lan_address()) {
    cases.push_back({"this machine's LAN address", false, *lan + port, std::nullopt, 200, ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    // An empty value makes curl leave the field out.
    if (c.host) args.insert(args.end(), {"-H", c.host->empty() ? "Host:" : "Host: " + *c.host});
    if (c.origin) args.insert(args.end(), {"-H", "Origin: " + *c.origin});
    const auto result = curl(server.url(info, c.ipv6), args);
    EXPECT_EQ(result.status, c.status) << result.body;
    if (c.status != 200) {
      EXPECT_EQ(result.body, R"({"message":")" + c.message + R"("})");
    }
  }

  // A cross-site form post never reaches the route behind it.
  const auto posted =
      curl(server.url("/api/trevalin/v2/register"),
           {"-X", "POST", "-H", "Origin: http://evil.example", "-H", "Content-Type: text/plain",
            "--data-binary", R"({"alias":"x","version":"2.1","fingerprint":"F","port":1,)"
                             R"("protocol":"http","download":false})"});
  // A browser may send a text/plain post to another site without asking that site first, so the
  // server has to refuse it by its Origin.
  EXPECT_EQ(posted.status, 403);
  // The route raises its event before it answers: none is queued.
  EXPECT_FALSE(server.events().try_recv());
}

}  // namespace

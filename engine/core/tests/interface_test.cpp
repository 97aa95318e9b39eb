/*
 * Checks how address patterns are matched as plain text and how a flat list of interface addresses
 * is sorted into one IPv4 and one IPv6 list. The filter tests call the two matchers directly. The
 * selection tests build their input with item() and pass it to select_interfaces, so their results
 * do not depend on the host. The last test alone reads the real machine, and asks for little more
 * than that the reading succeeds.
 */
#include <trevalin/util/interface.hpp>

#include <gtest/gtest.h>
#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace trevalin::util::interface;
using boost::asio::ip::make_address;

// A null index stands for an address listed without an interface number. make_address throws on
// malformed text, so a typing error in a test shows up as an exception.
InterfaceAddress item(std::string name, const char* address, std::optional<std::uint32_t> index) {
  return InterfaceAddress{std::move(name), make_address(address), index};
}

TEST(InterfaceFilter, PatternTable) {
  struct Case {
    const char* pattern;
    const char* address;
    bool matches;
  };
  // Dots split both texts into parts, and a star stands for one or more characters inside its
  // part. In 1*3 against 123 the star takes the 2; against 13 nothing is left for it, so the match
  // fails. A lone star refuses the empty text for the same reason, while the empty pattern equals
  // it.
  const Case cases[] = {
      {"192.168.*.*", "192.168.1.20", true},
      {"192.168.1.*", "192.168.1.20", true},
      {"10.*", "10.0.0.1", false},  // the star covers one part only
      {"10.*.*.*", "10.0.0.1", true},
      {"192.168.1.2*", "192.168.1.25", true},
      {"192.168.1.2*", "192.168.1.2", false},  // a star needs one character
      {"192.168.1.5*", "192.168.1.5", false},
      {"*", "192.168.1.5", false},  // three dots left over
      {"*", "fe80::1", true},       // no dots: the star spans the colons
      {"*", "2001:db8::1", true},
      {"fe80::*", "fe80::1", true},
      {"fe80::*", "fd00::1", false},
      {"192.168.1.05", "192.168.1.5", false},  // without a star: exact text
      {"192.168.1.5", "192.168.1.5", true},
      {"*.*.*.*", "1.2.3.4", true},
      {"1*3.0.0.1", "123.0.0.1", true},
      {"1*3.0.0.1", "13.0.0.1", false},
      {"", "", true},
      {"*", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_ip_filter(c.pattern, c.address), c.matches)
        << "pattern " << c.pattern << " address " << c.address;
  }
}

TEST(InterfaceFilter, AnyAddressUsesStandardTextForms) {
  // The second address is written long and in capitals, but its standard text is fe80::1, and
  // patterns are compared with that text.
  const std::vector addresses{make_address("10.0.0.2"), make_address("FE80:0:0:0:0:0:0:1")};
  EXPECT_TRUE(any_address_matches(addresses, {"fe80::1"}));
  EXPECT_TRUE(any_address_matches(addresses, {"nothing", "10.0.0.*"}));
  EXPECT_FALSE(any_address_matches(addresses, {"10.0.0.20"}));
  EXPECT_FALSE(any_address_matches(addresses, {}));
  EXPECT_FALSE(any_address_matches({}, {"*"}));
}

TEST(LocalInterfaces, LoopbackAddressesAreDroppedButNotLoopbackInterfaces) {
  // fe80::1 is link-local, not loopback, so lo0 stays; lo loses both of its addresses and
  // disappears.
  const auto local = select_interfaces(
      {item("lo", "127.0.0.1", 1), item("lo", "::1", 1), item("lo0", "fe80::1", 1)}, {});
  EXPECT_TRUE(local.ipv4.empty());
  ASSERT_EQ(local.ipv6.size(), 1u);
  EXPECT_EQ(local.ipv6[0], (LocalInterfaceV6{"lo0", 1}));

  EXPECT_TRUE(
      select_interfaces({item("lo", "127.0.0.1", 1), item("lo", "::1", 1)}, {}).ipv4.empty());
  EXPECT_TRUE(
      select_interfaces({item("lo", "127.0.0.1", 1), item("lo", "::1", 1)}, {}).ipv6.empty());
}

TEST(LocalInterfaces, GroupsByNameKeepsOrderAndFillsTheIndex) {
  // eth2 has an IPv6 address but no index in either item, so it is expected under IPv4 only.
  const auto local = select_interfaces(
      {item("eth0", "192.168.1.5", std::nullopt), item("eth1", "10.0.0.2", 3),
       item("eth0", "fe80::1", 2), item("eth0", "192.168.1.6", 7),
       item("eth2", "fe80::2", std::nullopt), item("eth2", "172.16.0.1", std::nullopt)},
      {});
  // Both eth0 addresses stand together at eth0's first place, although eth1 came between them in
  // the input.
  EXPECT_EQ(local.ipv4, (std::vector<LocalInterfaceV4>{
                            {"eth0", make_address("192.168.1.5").to_v4()},
                            {"eth0", make_address("192.168.1.6").to_v4()},
                            {"eth1", make_address("10.0.0.2").to_v4()},
                            {"eth2", make_address("172.16.0.1").to_v4()},
                        }));
  // eth0's index comes from its first item that has one; eth2 has none.
  EXPECT_EQ(local.ipv6, (std::vector<LocalInterfaceV6>{{"eth0", 2}}));
}

TEST(LocalInterfaces, FilterJudgesWholeInterfaces) {
  const std::vector items{item("wlan0", "192.168.1.5", 2), item("wlan0", "fe80::1", 2),
                          item("eth0", "10.0.0.2", 3), item("eth0", "fe80::2", 3)};
  struct Case {
    // The first list admits and the second refuses, and one matching address of either family
    // decides for the whole interface. fe80::2 in the second list therefore also costs eth0 its
    // 10.0.0.2. In the last case the star admits both interfaces through their IPv6 addresses,
    // then 10.*.*.* takes eth0 out.
    InterfaceFilter filter;
    std::vector<std::string> kept_v4;
    std::vector<std::string> kept_v6;
  };
  const Case cases[] = {
      {{}, {"wlan0", "eth0"}, {"wlan0", "eth0"}},
      {{std::vector<std::string>{"192.168.*.*"}, std::nullopt}, {"wlan0"}, {"wlan0"}},
      {{std::vector<std::string>{}, std::nullopt}, {}, {}},  // present but empty: nothing
      {{std::nullopt, std::vector<std::string>{}}, {"wlan0", "eth0"}, {"wlan0", "eth0"}},
      {{std::nullopt, std::vector<std::string>{"fe80::*"}}, {}, {}},
      {{std::nullopt, std::vector<std::string>{"fe80::2"}}, {"wlan0"}, {"wlan0"}},
      {{std::vector<std::string>{"*"}, std::vector<std::string>{"10.*.*.*"}}, {"wlan0"}, {"wlan0"}},
  };
  for (const auto& c : cases) {
    const auto local = select_interfaces(items, c.filter);
    std::vector<std::string> v4, v6;
    for (const auto& e : local.ipv4) v4.push_back(e.name);
    for (const auto& e : local.ipv6) v6.push_back(e.name);
    EXPECT_EQ(v4, c.kept_v4);
    EXPECT_EQ(v6, c.kept_v6);
  }
}

TEST(LocalInterfaces, HostEnumerationWorks) {
  // Reading the host's list touches nothing; it only has to succeed.
  auto items = enumerate_interface_addresses();
  ASSERT_TRUE(items.has_value()) << items.error().message;
  // A first list that is present but empty admits nothing, so this holds whatever interfaces the
  // host has.
  EXPECT_TRUE(
      local_interfaces(InterfaceFilter{std::vector<std::string>{}, std::nullopt})->ipv4.empty());
}

}  // namespace

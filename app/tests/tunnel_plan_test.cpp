// The checks of the server's profile, the plan they derive, the refresh's rule, socket addresses
// and the statistics taken from the driver's report.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keys.h"
#include "tunnel/tunnel_plan.h"
#include "tunnel/tunnel_statistics.h"

namespace vornik {
namespace {

// Two distinct, well-formed keys: one serves as the device's key and one as the server's, and
// swapping them forces a key mismatch.
const std::string own_key = "cHVibGljLWtleS1vZi10aGUtZGV2aWNlLTMyYnl0ZXM=";
const std::string server_key = "c2VydmVyLWtleS1vZi10aGUtdnBuLXNlcnZlci0zMmI=";

// Passes every check of make_tunnel_plan with own_key; each case changes one member from here.
Profile good_profile() {
  Profile profile;
  profile.address = "10.8.0.2";
  profile.public_key = own_key;
  profile.server.public_key = server_key;
  profile.server.endpoint = "203.0.113.1:51820";
  profile.server.allowed_ips = {"10.1.0.0/16"};
  profile.dns = {"10.1.0.53"};
  profile.mtu = 1420;
  return profile;
}

// change is a captureless lambda turned into a function pointer.
struct CheckCase {
  const char* what;
  void (*change)(Profile&);
  std::string error;  // empty: the plan is made
};

// The plan of the good profile changed as the case says: made, or refused with the case's sentence.
void expect_plan_outcome(const CheckCase& c) {
  SCOPED_TRACE(c.what);
  Profile profile = good_profile();
  c.change(profile);
  // The second argument is the key the device expects; a profile naming any other public_key is
  // refused.
  const auto plan = make_tunnel_plan(profile, own_key);
  if (c.error.empty()) {
    EXPECT_TRUE(plan.has_value()) << plan.error();
  } else {
    // ASSERT, so error() is read only when the plan failed.
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), c.error);
  }
}

// The cases test each refusal's sentence and which check wins when two fail: an empty key together
// with a bad address gives the key's sentence.
TEST(TunnelPlan, EachCheckHasItsSentenceInOrder) {
  const CheckCase cases[] = {
      {"a good profile", [](Profile&) {}, ""},
      {"another key", [](Profile& p) { p.public_key = server_key; }, "the server's profile is for another key; sign in again"},
      {"the key's check comes first", [](Profile& p) { p.public_key = ""; p.address = "x"; },
       "the server's profile is for another key; sign in again"},
      {"an address that is no prefix", [](Profile& p) { p.address = "10.8.0"; },
       "the profile's address: 10.8.0 is not an IPv4 prefix"},
      {"an address of a network", [](Profile& p) { p.address = "10.8.0.2/24"; },
       "the profile's address 10.8.0.2/24 is not a single address"},
      {"an address written as /32", [](Profile& p) { p.address = "10.8.0.2/32"; }, ""},
      {"an endpoint without a port", [](Profile& p) { p.server.endpoint = "203.0.113.1"; },
       "the server endpoint 203.0.113.1 is not address:port"},
      {"an endpoint with a name", [](Profile& p) { p.server.endpoint = "vpn.example.com:51820"; },
       "the server endpoint vpn.example.com:51820 is not address:port"},
      {"an IPv6 endpoint without brackets", [](Profile& p) { p.server.endpoint = "2001:db8::1:51820"; },
       "the server endpoint 2001:db8::1:51820 is not address:port"},
      {"an IPv6 endpoint", [](Profile& p) { p.server.endpoint = "[2001:db8::1]:51820"; }, ""},
      {"a server key of 31 bytes", [](Profile& p) { p.server.public_key = "c2VydmVyLWtleS1vZi10aGUtdnBuLXNlcnZlci0zMg=="; },
       "the server's key is not a WireGuard key"},
      {"a route to everything", [](Profile& p) { p.server.allowed_ips = {"10.1.0.0/16", "nonsense", "0.0.0.0/0"}; },
       "the profile routes 0.0.0.0/0, the whole internet; refused"},
      {"a route to everything with host bits", [](Profile& p) { p.server.allowed_ips = {"10.0.0.0/0"}; },
       "the profile routes 0.0.0.0/0, the whole internet; refused"},
  };
  for (const auto& c : cases) expect_plan_outcome(c);
}

TEST(TunnelPlan, AServerTextHoldingANulIsRefusedAsOneThatDoesNotParse) {
  using namespace std::string_literals;
  // The system's parsers stop at a NUL: "[::1" and a NUL would otherwise pass as [::1].
  const CheckCase cases[] = {
      {"an IPv6 endpoint with a NUL inside", [](Profile& p) { p.server.endpoint = "[::1\0junk]:51820"s; },
       "the server endpoint [::1\0junk]:51820 is not address:port"s},
      {"an IPv4 endpoint with a NUL after the port", [](Profile& p) { p.server.endpoint = "203.0.113.1:51820\0"s; },
       "the server endpoint 203.0.113.1:51820\0 is not address:port"s},
      {"an address with a NUL", [](Profile& p) { p.address = "10.8.0.2\0/24"s; },
       "the profile's address: 10.8.0.2\0/24 is not an IPv4 prefix"s},
      {"a server key with a NUL", [](Profile& p) { p.server.public_key = server_key + "\0"s; },
       "the server's key is not a WireGuard key"},
  };
  // Each refusal quotes the whole text, the NUL and what follows it included.
  for (const auto& c : cases) expect_plan_outcome(c);

  // The lists drop such an entry like any other that does not parse.
  Profile profile = good_profile();
  // The entries holding a NUL are dropped and the clean ones stay. The path coordinator with a NUL
  // does not parse, so no path_api is planned even though direct is on.
  profile.server.allowed_ips = {"10.1.0.0/16\0junk"s, "10.2.0.0/16"};
  profile.dns = {"10.1.0.53\0"s, "10.1.0.54"};
  profile.direct = true;
  profile.path_api = "[::1\0junk]:7000"s;
  const auto plan = make_tunnel_plan(profile, own_key);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->networks, (std::vector<Ipv4Net>{{{10, 2, 0, 0}, 16}}));
  EXPECT_EQ(plan->dns, (std::vector<Ipv4Address>{{10, 1, 0, 54}}));
  EXPECT_FALSE(plan->path_api.has_value());
}

TEST(TunnelPlan, TheServersTextsAreQuotedInItsSentencesUpToAHundredCharacters) {
  // Quoted texts are cut to their first 100 characters plus "...": 120 characters give 60 ones, 40
  // twos and the ellipsis.
  const std::string quoted = std::string(60, '1') + std::string(40, '2') + "...";
  const CheckCase cases[] = {
      {"an endpoint", [](Profile& p) { p.server.endpoint = std::string(60, '1') + std::string(60, '2'); },
       "the server endpoint " + quoted + " is not address:port"},
      {"an address that does not parse, trimmed first",
       [](Profile& p) { p.address = "  " + std::string(60, '1') + std::string(60, '2') + " "; },
       "the profile's address: " + quoted + " is not an IPv4 prefix"},
      {"a length that does not parse",
       [](Profile& p) { p.address = "10.8.0.2/" + std::string(60, '1') + std::string(60, '2'); },
       "the profile's address: 10.8.0.2/" + std::string(60, '1') + std::string(31, '2') + "... is not a prefix"},
  };
  for (const auto& c : cases) expect_plan_outcome(c);
}

TEST(TunnelPlan, DerivesNetworksDnsMtuKeepaliveAndThePathCoordinator) {
  Profile profile = good_profile();
  profile.server.allowed_ips = {"10.1.0.0/16", "not a prefix", "10.2.3.4/24", "10.1.0.0/16"};
  profile.dns = {"10.1.0.53", "resolver.example", "10.1.0.54"};
  profile.server.persistent_keepalive = 0;
  profile.mtu = 500;
  profile.direct = true;
  profile.path_api = "198.51.100.7:7000";
  auto plan = make_tunnel_plan(profile, own_key);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->networks, (std::vector<Ipv4Net>{{{10, 1, 0, 0}, 16}, {{10, 2, 3, 0}, 24}, {{10, 1, 0, 0}, 16}}));
  EXPECT_EQ(plan->dns, (std::vector<Ipv4Address>{{10, 1, 0, 53}, {10, 1, 0, 54}}));
  EXPECT_EQ(plan->address, (Ipv4Address{10, 8, 0, 2}));
  EXPECT_EQ(plan->endpoint, SocketAddress(SocketAddressV4{{203, 0, 113, 1}, 51820}));
  EXPECT_EQ(plan->server_key, decode_key(server_key).value());
  // An MTU of 500 is raised to 1280. In the table below, any value under 576 (0 included) becomes
  // 1280, while 576 and above are kept.
  EXPECT_EQ(plan->mtu, 1280);
  // A keepalive of 0 is planned as 25, and a non-zero one (10 below) is kept.
  EXPECT_EQ(plan->keepalive, 25);
  EXPECT_EQ(plan->path_api, std::optional<SocketAddress>(SocketAddressV4{{198, 51, 100, 7}, 7000}));

  struct MtuCase {
    std::uint16_t given, planned;
  };
  for (const MtuCase c : {MtuCase{0, 1280}, {575, 1280}, {576, 576}, {1420, 1420}}) {
    profile.mtu = c.given;
    EXPECT_EQ(make_tunnel_plan(profile, own_key)->mtu, c.planned) << c.given;
  }
  profile.server.persistent_keepalive = 10;
  EXPECT_EQ(make_tunnel_plan(profile, own_key)->keepalive, 10);

  // Direct paths only when switched on and the coordinator's address reads as one.
  struct PathCase {
    bool direct;
    const char* path_api;
    bool planned;
  };
  // Only direct on with a coordinator that parses, IPv4 or bracketed IPv6, gives a path_api; a
  // host name, an empty text or direct off give none.
  for (const PathCase c : {PathCase{false, "198.51.100.7:7000", false}, {true, "", false}, {true, "coordinator:7000", false},
                           {true, "[2001:db8::7]:7000", true}}) {
    profile.direct = c.direct;
    profile.path_api = c.path_api;
    EXPECT_EQ(make_tunnel_plan(profile, own_key)->path_api.has_value(), c.planned) << c.path_api;
  }
}

TEST(SocketAddressText, ReadsAndWritesBothFamilies) {
  struct Case {
    const char* text;
    const char* written;  // null: not a socket address
  };
  // The rules: the port is 0 to 65535 in plain digits only, IPv6 needs brackets and IPv4 must not
  // have them, and a scope is numeric only. IPv6 is written back lowercase and compressed, and a
  // leading space is refused.
  const Case cases[] = {
      {"192.0.2.1:51820", "192.0.2.1:51820"},
      {"192.0.2.1:0", "192.0.2.1:0"},
      {"192.0.2.1:65535", "192.0.2.1:65535"},
      {"[2001:db8::1]:443", "[2001:db8::1]:443"},
      {"[2001:DB8:0::1]:443", "[2001:db8::1]:443"},
      {"[fe80::1%3]:51820", "[fe80::1%3]:51820"},
      {"192.0.2.1:65536", nullptr},
      {"192.0.2.1:", nullptr},
      {"192.0.2.1:+1", nullptr},
      {"192.0.2.1", nullptr},
      {":51820", nullptr},
      {"[192.0.2.1]:51820", nullptr},
      {"[fe80::1%eth0]:51820", nullptr},
      {"2001:db8::1", nullptr},
      {" 192.0.2.1:51820", nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_socket_address(c.text);
    if (c.written == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(format_socket_address(*parsed), c.written);
    }
  }
}

TEST(SocketAddressText, ATextHoldingANulIsNoSocketAddress) {
  using namespace std::string_literals;
  // A NUL in every position: leading, inside the address, between the parts, inside the port and
  // trailing.
  const std::string texts[] = {
      "[::1\0junk]:51820"s, "[::1\0]:51820"s,       "[::1]\0:51820"s,      "[::1]:51820\0"s,
      "[::1]:5\01820"s,     "\0[::1]:51820"s,       "[fe80::1%3\0]:51820"s, "192.0.2.1\0:51820"s,
      "192.0.2.1:51820\0"s, "192.0.2.1\0junk:51820"s,
  };
  for (const std::string& text : texts) {
    const auto parsed = parse_socket_address(text);
    // The message is built only when the expectation fails, so *parsed is read only when a value
    // exists. The text is shown up to its NUL.
    EXPECT_FALSE(parsed.has_value()) << text.substr(0, text.find('\0')) << " read as " << format_socket_address(*parsed);
  }
}

TEST(TunnelProfileChanged, OnlyTheMembersTheTunnelIsBuiltFromCount) {
  struct Case {
    const char* what;
    void (*change)(Profile&);
    bool rebuild;
  };
  // Order does not count but multiplicity does: reordered dns or networks keep the tunnel, while a
  // repeated dns server rebuilds it. So does "/32" on the same address, because the text differs.
  const Case cases[] = {
      {"nothing", [](Profile&) {}, false},
      {"dns in another order", [](Profile& p) { p.dns = {"10.1.0.54", "10.1.0.53"}; }, false},
      {"networks in another order", [](Profile& p) { p.server.allowed_ips = {"10.2.0.0/16", "10.1.0.0/16"}; }, false},
      {"sites", [](Profile& p) { p.sites = {Site{"s9", "New", "up", "d9", {"10.9.0.0/16"}}}; }, false},
      {"keepalive", [](Profile& p) { p.server.persistent_keepalive = 5; }, false},
      {"direct paths and names", [](Profile& p) { p.direct = true; p.path_api = "198.51.100.7:7000"; p.username = "x"; p.label = "y"; }, false},
      {"a dns server more", [](Profile& p) { p.dns.push_back("10.1.0.55"); }, true},
      {"a repeated dns server", [](Profile& p) { p.dns.push_back("10.1.0.53"); }, true},
      {"a network less", [](Profile& p) { p.server.allowed_ips.pop_back(); }, true},
      {"the address", [](Profile& p) { p.address = "10.8.0.3"; }, true},
      {"the same address written as /32", [](Profile& p) { p.address = "10.8.0.2/32"; }, true},
      {"the endpoint", [](Profile& p) { p.server.endpoint = "203.0.113.2:51820"; }, true},
      {"the server's key", [](Profile& p) { p.server.public_key = own_key; }, true},
      {"the mtu", [](Profile& p) { p.mtu = 1380; }, true},
  };
  // Two dns servers and two networks, so the cases can reorder them and drop one.
  Profile running = good_profile();
  running.dns = {"10.1.0.53", "10.1.0.54"};
  running.server.allowed_ips = {"10.1.0.0/16", "10.2.0.0/16"};
  for (const auto& c : cases) {
    Profile fetched = running;
    c.change(fetched);
    EXPECT_EQ(tunnel_profile_changed(running, fetched), c.rebuild) << c.what;
  }
}

TEST(TunnelStatistics, TakesTheServersHandshakeAndSumsEveryPeer) {
  Tunnel tunnel;
  tunnel.plan.server_key = decode_key(server_key).value();
  const KeyBytes direct = decode_key(own_key).value();

  // Traffic is summed over every peer (tx 100+5=105, rx 200+6=206), while the handshake age, 7,
  // comes only from the server's peer.
  tunnel_statistics(tunnel, DriverReport{0, {{tunnel.plan.server_key, std::nullopt, 7, 100, 200}, {direct, std::nullopt, 1, 5, 6}}});
  EXPECT_EQ(tunnel.server_handshake_age, std::optional<std::uint64_t>(7));
  EXPECT_EQ(tunnel.tx_bytes, 105u);
  EXPECT_EQ(tunnel.rx_bytes, 206u);

  // Without the server's peer the handshake stays; the totals are of what is reported.
  tunnel_statistics(tunnel, DriverReport{0, {{direct, std::nullopt, 2, 1, 1}}});
  EXPECT_EQ(tunnel.server_handshake_age, std::optional<std::uint64_t>(7));
  EXPECT_EQ(tunnel.tx_bytes, 1u);

  // The server's peer without a handshake clears it; no peers at all is zero traffic.
  tunnel_statistics(tunnel, DriverReport{0, {{tunnel.plan.server_key, std::nullopt, std::nullopt, 0, 0}}});
  EXPECT_EQ(tunnel.server_handshake_age, std::nullopt);
  // An empty report sets both totals to zero.
  tunnel_statistics(tunnel, DriverReport{});
  EXPECT_EQ(tunnel.rx_bytes, 0u);
  EXPECT_EQ(tunnel.tx_bytes, 0u);
}

}  // namespace
}  // namespace vornik

// Which tunnel networks are routed and which collide with the PC's own, and the PC's own networks
// as the system lists its addresses.

#include <gtest/gtest.h>

#include "tunnel/route_plan.h"
#include "tunnel/tunnel_interface.h"

namespace vornik {
namespace {

// The text is expected to parse; the network is unwrapped with value() and not checked further.
Ipv4Net net(const char* text) { return parse_ipv4_net(text).value(); }

// Keeps the given order, which matters because results are compared as whole vectors, element by
// element.
std::vector<Ipv4Net> nets(std::initializer_list<const char*> texts) {
  std::vector<Ipv4Net> out;
  for (const char* text : texts) out.push_back(net(text));
  return out;
}

// One row: the plan's networks, the PC's own networks and the server's endpoint go in, and the
// expected routes and named collisions come out. The "what" field labels the row in failure
// traces.
struct PlanCase {
  const char* what;
  std::vector<Ipv4Net> networks;
  std::vector<Ipv4Net> local;
  const char* endpoint;
  std::vector<Ipv4Net> routes;
  std::vector<RouteCollision> collisions;
};

TEST(PlanRoutes, CollisionsWithThePcsNetworksAndTheServerAreNotRouted) {
  const PlanCase cases[] = {
      {"nothing local overlaps", nets({"10.1.0.0/16", "10.2.0.0/16"}), nets({"192.168.1.0/24"}), "203.0.113.1:51820",
       nets({"10.1.0.0/16", "10.2.0.0/16"}), {}},
      {"the PC's LAN is a site's network", nets({"192.168.1.0/24", "10.1.0.0/16"}), nets({"192.168.1.0/24"}),
       "203.0.113.1:51820", nets({"10.1.0.0/16"}), {{net("192.168.1.0/24"), "Home"}}},
      {"a /32 inside the LAN is routed all the same", nets({"192.168.1.7/32"}), nets({"192.168.1.0/24"}),
       "203.0.113.1:51820", nets({"192.168.1.7/32"}), {}},
      {"a larger local network covers a tunnel network", nets({"10.1.2.0/24"}), nets({"10.0.0.0/8"}),
       "203.0.113.1:51820", {}, {{net("10.1.2.0/24"), "10.1.2.0/24"}}},
      {"a tunnel network covers a local one", nets({"10.0.0.0/8"}), nets({"10.1.2.0/24"}), "203.0.113.1:51820", {},
       {{net("10.0.0.0/8"), "10.0.0.0/8"}}},
      {"a local prefix of 0 collides with everything but /32", nets({"10.1.0.0/16", "10.9.9.9/32"}), nets({"0.0.0.0/0"}),
       "203.0.113.1:51820", nets({"10.9.9.9/32"}), {{net("10.1.0.0/16"), "Office"}}},
      {"the network holding the server", nets({"203.0.113.0/24", "10.1.0.0/16"}), {}, "203.0.113.1:51820",
       nets({"10.1.0.0/16"}), {{net("203.0.113.0/24"), "the VPN server itself"}}},
      {"the server's own address as /32", nets({"203.0.113.1/32"}), {}, "203.0.113.1:51820", {},
       {{net("203.0.113.1/32"), "the VPN server itself"}}},
      {"an IPv6 server holds no IPv4 network", nets({"203.0.113.0/24"}), {}, "[2001:db8::1]:51820",
       nets({"203.0.113.0/24"}), {}},
      {"repeats give one route, sorted", nets({"10.2.0.0/16", "10.1.0.0/16", "10.2.0.0/16", "10.1.0.0/24"}), {},
       "203.0.113.1:51820", nets({"10.1.0.0/16", "10.1.0.0/24", "10.2.0.0/16"}), {}},
  };
  // One profile serves every row. Routes come only from each row's networks: the third row routes
  // just its /32, though the sites list more.
  Profile profile;
  profile.sites = {Site{"s1", "Office", "up", "d1", {"not a network", "10.1.0.0/16"}},
                   Site{"s2", "Home", "up", "d2", {"192.168.1.5/24"}},
                   Site{"s3", "Home again", "up", "d3", {"192.168.1.0/24"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TunnelPlan plan;
    plan.networks = c.networks;
    // An IPv6 endpoint, as in the ninth row, collides with no IPv4 network.
    plan.endpoint = parse_socket_address(c.endpoint).value();
    const RoutePlan planned = plan_routes(plan, profile, c.local);
    EXPECT_EQ(planned.routes, c.routes);
    EXPECT_EQ(planned.collisions, c.collisions);
  }
}

TEST(PlanRoutes, ManyCollisionsAgainstManySitesTakeTheFirstSitesName) {
  // 200 sites of a /16 each, a later site listing one of them again, and a PC whose 10.0.0.0/8
  // covers them all: every network is a collision, named as the hand-checked rows below say.
  Profile profile;
  TunnelPlan plan;
  plan.endpoint = parse_socket_address("203.0.113.1:51820").value();
  // Site i lists 10.i.0.0/16 and is named "Site i", so collisions 0 to 199 line up with the site
  // numbers.
  for (int i = 0; i < 200; ++i) {
    const std::string network = "10." + std::to_string(i) + ".0.0/16";
    profile.sites.push_back(Site{"s" + std::to_string(i), "Site " + std::to_string(i), "up", "", {network}});
    plan.networks.push_back(net(network.c_str()));
  }
  profile.sites.push_back(Site{"again", "Again", "up", "", {"10.7.0.0/16", "10.250.1.2/16"}});
  // These come after the 200 in planning order, so they land at collisions 200 to 202. The /32 is
  // routed, as a /32 is in the table above.
  plan.networks.push_back(net("10.250.0.0/16"));
  plan.networks.push_back(net("10.251.0.0/16"));
  plan.networks.push_back(net("10.7.0.0/16"));
  plan.networks.push_back(net("10.9.9.9/32"));

  const RoutePlan planned = plan_routes(plan, profile, nets({"10.0.0.0/8"}));
  EXPECT_EQ(planned.routes, nets({"10.9.9.9/32"}));
  // 200 plus 10.250, 10.251 and the repeated 10.7 makes 203: unlike routes, collisions are not
  // deduplicated.
  ASSERT_EQ(planned.collisions.size(), 203u);
  EXPECT_EQ(planned.collisions[0], (RouteCollision{net("10.0.0.0/16"), "Site 0"}));
  EXPECT_EQ(planned.collisions[7], (RouteCollision{net("10.7.0.0/16"), "Site 7"})) << "the first site wins";
  EXPECT_EQ(planned.collisions[199], (RouteCollision{net("10.199.0.0/16"), "Site 199"}));
  EXPECT_EQ(planned.collisions[200], (RouteCollision{net("10.250.0.0/16"), "Again"})) << "a site's text with host bits";
  EXPECT_EQ(planned.collisions[201], (RouteCollision{net("10.251.0.0/16"), "10.251.0.0/16"})) << "no site lists it";
  EXPECT_EQ(planned.collisions[202], (RouteCollision{net("10.7.0.0/16"), "Site 7"})) << "a repeat, in planning order";
}

// A name over 100 characters is cut to its first 100 and followed by "...", so 5000 'H' gives 100
// 'H' then "...".
TEST(PlanRoutes, TheCollisionSentenceNamesTheNetworkAndItsName) {
  EXPECT_EQ(collision_sentence({net("192.168.1.0/24"), "Home"}),
            "192.168.1.0/24 (Home) is also the network this PC is on, so it is reached directly and not through the VPN");
  // A site's name is the control server's text: the sentence quotes its first 100 characters.
  EXPECT_EQ(collision_sentence({net("192.168.1.0/24"), std::string(5000, 'H')}),
            "192.168.1.0/24 (" + std::string(100, 'H') +
                "...) is also the network this PC is on, so it is reached directly and not through the VPN");
}

TEST(LocalNetworks, LeavesOutTheTunnelLoopbackAndLinkLocalAndMasksSortsAndDedupes) {
  // The first field is compared with the tunnel's index passed below (9), and the third is the
  // prefix length.
  const std::vector<os::InterfaceAddress> rows = {
      {2, {192, 168, 1, 20}, 24},
      {1, {127, 0, 0, 1}, 8},
      {9, {198, 51, 100, 2}, 32},  // the tunnel's own
      {3, {169, 254, 7, 7}, 16},
      {3, {10, 0, 0, 5}, 8},
      {4, {192, 168, 1, 21}, 24},
      {5, {172, 16, 0, 1}, 33},  // no network for a prefix past 32
  };
  const LocalNetworks local = local_networks_from(rows, 9);
  EXPECT_EQ(local.networks, nets({"10.0.0.0/8", "192.168.1.0/24"}));
  EXPECT_EQ(local.addresses, nets({"192.168.1.20/32", "10.0.0.5/32", "192.168.1.21/32", "172.16.0.1/32"}));
}

// 0 and EEXIST, a setting already in place, both count as success. Any other errno becomes
// "<what>: <system text> (os error <n>)".
TEST(CheckIpHelperResult, AnExistingSettingIsSuccess) {
  EXPECT_TRUE(check_ip_helper_result("routing 10.1.0.0/16", 0).has_value());
  EXPECT_TRUE(check_ip_helper_result("routing 10.1.0.0/16", EEXIST).has_value());
  const auto failed = check_ip_helper_result("routing 10.1.0.0/16", ENETUNREACH);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "routing 10.1.0.0/16: Network is unreachable (os error 101)");
}

}  // namespace
}  // namespace vornik

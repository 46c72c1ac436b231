// The direct paths' bookkeeping: the server's networks, the withdraw rule, the report, and the
// driver's form of each change.
#include <gtest/gtest.h>

#include "path_test_keys.h"
#include "tunnel/path_records.h"
#include "tunnel/path_state.h"
#include "tunnel/peer_changes.h"
#include "tunnel/withdraw_rule.h"

namespace vornik {
namespace {

using testing::key_bytes;
using testing::key_text;
using testing::net;
using testing::reported_peer;

TEST(NetworksNotIn, KeepsTheFirstListsOrderAndMatchesExactly) {
  const std::vector<Ipv4Net> all = {net("10.2.0.0/16"), net("10.1.0.0/16"), net("10.1.0.0/16"), net("10.1.2.0/24")};
  EXPECT_EQ(networks_not_in(all, {}), all);
  EXPECT_EQ(networks_not_in(all, {net("10.1.0.0/16")}), (std::vector<Ipv4Net>{net("10.2.0.0/16"), net("10.1.2.0/24")}));
  EXPECT_EQ(networks_not_in(all, {net("10.1.0.0/24"), net("10.0.0.0/8")}), all) << "no containment, only equality";
  EXPECT_TRUE(networks_not_in({}, all).empty());
}

TEST(NetworksNotIn, TheSortedSearchGivesTheHandCheckedAnswers) {
  // The lists as the route check and the direct paths hand them in: the second one in any order,
  // with repeats, and long.
  const struct Case {
    const char* what;
    std::vector<Ipv4Net> all, taken, left;
  } cases[] = {
      {"a taken list out of order", {net("10.3.0.0/16"), net("10.1.0.0/16"), net("10.2.0.0/16")},
       {net("10.3.0.0/16"), net("10.0.0.0/8"), net("10.1.0.0/16")}, {net("10.2.0.0/16")}},
      {"repeats on both sides", {net("10.1.0.0/16"), net("10.2.0.0/16"), net("10.1.0.0/16"), net("10.2.0.0/16")},
       {net("10.2.0.0/16"), net("10.2.0.0/16")}, {net("10.1.0.0/16"), net("10.1.0.0/16")}},
      {"the same address with another length is another network",
       {net("10.1.0.0/16"), net("10.1.0.0/24"), net("10.1.0.0/32")}, {net("10.1.0.0/24")},
       {net("10.1.0.0/16"), net("10.1.0.0/32")}},
      {"the first list's order, not the sorted one", {net("203.0.113.0/24"), net("10.9.0.0/16"), net("192.0.2.7/32")},
       {net("192.0.2.0/24")}, {net("203.0.113.0/24"), net("10.9.0.0/16"), net("192.0.2.7/32")}},
      {"everything taken", {net("10.1.0.0/16"), net("10.2.0.0/16")}, {net("10.2.0.0/16"), net("10.1.0.0/16")}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(networks_not_in(c.all, c.taken), c.left) << c.what;

  // 100,000 networks, every thousandth of them taken, the taken list backwards.
  std::vector<Ipv4Net> all;
  std::vector<Ipv4Net> taken;
  // Each i gives its own /30: the low six bits times four make the last octet, the next eight bits
  // the third octet and the rest the second, so i = 999 is 10.0.15.156. The multiples of 1000 from
  // 0 to 99,000 are 100 networks, each pushed to the front, so the taken list ends up reversed.
  for (unsigned i = 0; i < 100'000; ++i) {
    all.push_back(Ipv4Net{{10, static_cast<std::uint8_t>(i >> 14), static_cast<std::uint8_t>((i >> 6) & 0xFF),
                           static_cast<std::uint8_t>((i & 0x3F) << 2)},
                          30});
    if (i % 1000 == 0) taken.insert(taken.begin(), all.back());
  }
  const std::vector<Ipv4Net> left = networks_not_in(all, taken);
  // That is 100,000 less the 100 taken. With index 0 gone, left[k] is index k + 1 up to left[998],
  // and after that one more index is skipped at each thousandth.
  ASSERT_EQ(left.size(), 99'900u);
  EXPECT_EQ(left.front(), net("10.0.0.4/30")) << "the first is taken";
  EXPECT_EQ(left[998], net("10.0.15.156/30")) << "index 999";
  EXPECT_EQ(left[999], net("10.0.15.164/30")) << "index 1001, after the taken 1000";
  // 99,999 is 6·16384 + 26·64 + 31, so its octets are 6, 26 and 31·4 = 124.
  EXPECT_EQ(left.back(), net("10.6.26.124/30")) << "index 99,999";
}

TEST(DirectNetworks, GivesAChangeOnlyWhenTheServersNetworksMove) {
  PathState state = new_path_state(key_text(1), {net("203.0.113.0/24"), net("10.1.0.0/16"), net("10.1.0.0/16")});
  EXPECT_EQ(state.networks, (std::vector<Ipv4Net>{net("10.1.0.0/16"), net("10.1.0.0/16"), net("203.0.113.0/24")}));
  EXPECT_EQ(state.server_networks, state.networks);
  EXPECT_FALSE(direct_networks(state).has_value());

  // state.held maps a peer key to the networks that the direct path to that peer carries.
  state.held[key_text(5)] = {};  // a probe takes nothing
  EXPECT_FALSE(direct_networks(state).has_value());
  state.held[key_text(6)] = {net("10.1.0.0/16"), net("10.9.0.0/16")};
  EXPECT_EQ(direct_networks(state), std::optional<PeerChange>(ServerNetworks{{net("203.0.113.0/24")}}))
      << "both copies of a carried network leave the server";
  EXPECT_FALSE(direct_networks(state).has_value()) << "the same again is no change";
  state.held[key_text(7)] = {net("203.0.113.0/24")};
  EXPECT_EQ(direct_networks(state), std::optional<PeerChange>(ServerNetworks{{}}));
  state.held.clear();
  // With no peer holding anything, the server gets its full sorted list back, copies included.
  EXPECT_EQ(direct_networks(state), std::optional<PeerChange>(ServerNetworks{state.networks}));
}

// A state holding `key` with a keepalive, seen receiving `rx` at second 100.
PathState holding(const std::string& key, std::uint16_t keepalive, std::uint64_t rx) {
  // The peer holds the server's only network, and rx_seen pairs the last received byte count with
  // the second it was seen.
  PathState state = new_path_state(key_text(1), {net("203.0.113.0/24")});
  state.held[key] = {net("203.0.113.0/24")};
  state.keepalive[key] = keepalive;
  state.rx_seen[key] = {rx, 100};
  return state;
}

// The cases fit a limit of four times the keepalive with a floor of 20 seconds: keepalive 25 gives
// 100, 6 gives 24, and 5 and 0 both give 20. Counting from second 100, the peer is kept at exactly
// the limit and withdrawn one second after it.
TEST(WithdrawRule, APeerThatStopsReceivingIsWithdrawnAfterItsLimit) {
  const std::string key = key_text(5);
  struct Case {
    std::uint16_t keepalive;
    std::uint64_t seconds;
    bool withdrawn;
    std::uint64_t limit;
  } cases[] = {
      {25, 200, false, 100}, {25, 201, true, 100}, {0, 120, false, 20}, {0, 121, true, 20},
      {5, 121, true, 20},    {6, 124, false, 24},  {6, 125, true, 24},
  };
  for (const Case& c : cases) {
    PathState state = holding(key, c.keepalive, 500);
    std::vector<PeerChange> changes;
    // Key 5 reports the same 500 bytes recorded by holding and has a handshake 10 seconds old, so
    // only silence can withdraw it. Peer 1 is the server.
    const std::vector<DriverPeer> reported = {reported_peer(1, 9), reported_peer(5, 500, 10)};
    withdraw_silent_peers(state, reported, c.seconds, changes);
    if (c.withdrawn) {
      // The note names the peer by the first 10 characters of its key, along with the limit that
      // was used.
      EXPECT_EQ(state.notes, (std::vector<std::string>{"withdrew " + key.substr(0, 10) + " - nothing received in " +
                                                       std::to_string(c.limit) + "s"}))
          << c.keepalive << " at " << c.seconds;
      EXPECT_EQ(changes, (std::vector<PeerChange>{RemovePeer{key}}));
      // A withdrawal clears the key from held, keepalive and rx_seen together.
      EXPECT_FALSE(state.held.contains(key));
      EXPECT_FALSE(state.keepalive.contains(key));
      EXPECT_FALSE(state.rx_seen.contains(key));
    } else {
      EXPECT_TRUE(state.notes.empty()) << c.keepalive << " at " << c.seconds;
      EXPECT_TRUE(changes.empty());
      EXPECT_TRUE(state.held.contains(key));
    }
  }
}

TEST(WithdrawRule, ReceivingOrNeverHavingAHandshakeKeepsAPeer) {
  const std::string key = key_text(5);
  PathState state = holding(key, 0, 500);
  std::vector<PeerChange> changes;
  // 600 differs from the recorded 500, so the count restarts: rx_seen becomes {600, 1000} and no
  // change is given.
  withdraw_silent_peers(state, std::vector<DriverPeer>{reported_peer(5, 600, 10)}, 1000, changes);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(state.rx_seen[key], (std::pair<std::uint64_t, std::uint64_t>{600, 1000})) << "the change is recorded";

  // The byte count is the same 4000 seconds later, but this report carries no handshake.
  withdraw_silent_peers(state, std::vector<DriverPeer>{reported_peer(5, 600)}, 5000, changes);
  EXPECT_TRUE(changes.empty()) << "a peer without a handshake is never silent";

  PathState fresh = holding(key, 0, 0);
  fresh.rx_seen.clear();
  // With no rx_seen entry, the sighting is recorded at second 5000 and nothing is compared yet.
  withdraw_silent_peers(fresh, std::vector<DriverPeer>{reported_peer(5, 0, 10)}, 5000, changes);
  EXPECT_TRUE(changes.empty()) << "a first sighting starts the count";
  EXPECT_EQ(fresh.rx_seen[key], (std::pair<std::uint64_t, std::uint64_t>{0, 5000}));
}

TEST(WithdrawRule, AHandshakeOlderThan180SecondsWithdraws) {
  const std::string key = key_text(5);
  // Only one second passes and the byte count moves from 500 to 501, so the handshake's age alone
  // decides: 180 keeps the peer, and 181 withdraws it with a note of its own.
  for (const std::uint64_t age : {180u, 181u}) {
    PathState state = holding(key, 25, 500);
    std::vector<PeerChange> changes;
    withdraw_silent_peers(state, std::vector<DriverPeer>{reported_peer(5, 501, age)}, 101, changes);
    if (age == 180) {
      EXPECT_TRUE(changes.empty());
    } else {
      EXPECT_EQ(state.notes, (std::vector<std::string>{"withdrew " + key.substr(0, 10) + " - no handshake in 180s"}));
      EXPECT_EQ(changes, (std::vector<PeerChange>{RemovePeer{key}}));
    }
  }
}

TEST(WithdrawRule, PeersTheDriverNoLongerReportsAreForgottenSilently) {
  PathState state = holding(key_text(5), 25, 500);
  state.held[key_text(6)] = {};
  state.keepalive[key_text(6)] = 0;
  // Key 5 is not reported, so it leaves held, keepalive and rx_seen with no note and no change.
  // Key 6 is reported and stays, and key 1, reported but not held, adds nothing.
  forget_unreported_peers(state, std::vector<DriverPeer>{reported_peer(1), reported_peer(6)});
  EXPECT_EQ(state.held, (std::map<std::string, std::vector<Ipv4Net>>{{key_text(6), {}}}));
  EXPECT_EQ(state.keepalive, (std::map<std::string, std::uint16_t>{{key_text(6), 0}}));
  EXPECT_TRUE(state.rx_seen.empty());
  EXPECT_TRUE(state.notes.empty());
}

TEST(PathReport, IsWrittenInItsMemberOrderWithEndpointsOnlyWhereTheDriverHasThem) {
  PathState state = new_path_state(key_text(1), {net("203.0.113.0/24")});
  state.held[key_text(5)] = {};
  DriverReport report;
  report.listen_port = 51821;
  // Peer 1 is the server and is not held, so managed is false; key 5 is held, so managed is true.
  // A missing handshake is written as -1, a handshake age of the largest uint64 as the largest
  // int64, and rx_bytes in full. Peer 3 has no endpoint, so that member is left out.
  report.peers = {reported_peer(1, 7, 3), reported_peer(5, 18446744073709551615ull), reported_peer(3, 0, 18446744073709551615ull)};
  report.peers[0].endpoint = SocketAddressV4{{192, 0, 2, 1}, 51820};
  // IPv6 endpoints are written in brackets, with the address compressed.
  report.peers[1].endpoint = SocketAddressV6{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 443, 0, 0};
  const std::string text = json::write_text(build_path_report(state, key_text(2), report));
  EXPECT_EQ(text, R"({"interface":"pc","public_key":")" + key_text(2) + R"(","listen_port":51821,"peers":[)" +
                      R"({"public_key":")" + key_text(1) +
                      R"(","endpoint":"192.0.2.1:51820","handshake_age_s":3,"managed":false,"rx_bytes":7},)" +
                      R"({"public_key":")" + key_text(5) + R"(","endpoint":"[2001:db8::1]:443","handshake_age_s":-1,)" +
                      R"("managed":true,"rx_bytes":18446744073709551615},)" +
                      R"({"public_key":")" + key_text(3) +
                      R"(","handshake_age_s":9223372036854775807,"managed":false,"rx_bytes":0}]})");
  // An empty report still writes every member, and peers is an empty array.
  EXPECT_EQ(json::write_text(build_path_report(state, "", DriverReport{})),
            R"({"interface":"pc","public_key":"","listen_port":0,"peers":[]})");
}

TEST(PeerChanges, EachKindBecomesItsDriverChange) {
  const std::string server = key_text(1);
  const SocketAddress endpoint = SocketAddressV4{{203, 0, 113, 9}, 51820};
  // SetPeer's members here are key, endpoint, networks and keepalive. A keepalive of 0 still
  // becomes a set value rather than an absent one.
  auto set = peer_spec_of(SetPeer{key_text(5), endpoint, {net("203.0.113.64/26")}, 0}, server);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->public_key, key_bytes(5));
  EXPECT_EQ(set->endpoint, std::optional<SocketAddress>(endpoint));
  EXPECT_EQ(set->allowed_ips, std::optional<std::vector<Ipv4Net>>({net("203.0.113.64/26")}));
  EXPECT_EQ(set->keepalive, std::optional<std::uint16_t>(0)) << "a keepalive of 0 is set, switching it off";
  EXPECT_FALSE(set->remove);

  auto probe = peer_spec_of(SetPeer{key_text(5), endpoint, {}, 25}, server);
  ASSERT_TRUE(probe.has_value());
  // An empty network list is sent as an empty list, which sets the peer's allowed networks to none
  // instead of leaving them as they are.
  EXPECT_EQ(probe->allowed_ips, std::optional<std::vector<Ipv4Net>>(std::vector<Ipv4Net>{}));

  // A peer set again with the networks it has: the driver keeps its own, the rest is set again.
  auto again = peer_spec_of(SetPeer{key_text(5), endpoint, {net("203.0.113.64/26")}, 25, true}, server);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->allowed_ips, std::nullopt);
  EXPECT_EQ(again->endpoint, std::optional<SocketAddress>(endpoint));
  EXPECT_EQ(again->keepalive, std::optional<std::uint16_t>(25));

  auto remove = peer_spec_of(RemovePeer{key_text(5)}, server);
  ASSERT_TRUE(remove.has_value());
  EXPECT_TRUE(remove->remove);
  EXPECT_EQ(remove->public_key, key_bytes(5));
  EXPECT_FALSE(remove->endpoint || remove->allowed_ips || remove->keepalive);
  EXPECT_FALSE(peer_spec_of(RemovePeer{server}, server).has_value()) << "the server peer is never removed";
  EXPECT_FALSE(peer_spec_of(RemovePeer{"bm90IGEga2V5"}, server).has_value());

  // A ServerNetworks change is addressed to the server's key and carries only allowed_ips.
  auto networks = peer_spec_of(ServerNetworks{{net("10.1.0.0/16")}}, server);
  ASSERT_TRUE(networks.has_value());
  EXPECT_EQ(networks->public_key, key_bytes(1));
  EXPECT_EQ(networks->allowed_ips, std::optional<std::vector<Ipv4Net>>({net("10.1.0.0/16")}));
  EXPECT_FALSE(networks->endpoint || networks->keepalive || networks->remove);
}

TEST(PeerChanges, TheFirstRefusalEndsTheRound) {
  const std::string server = key_text(1);
  const SocketAddress endpoint = SocketAddressV4{{203, 0, 113, 9}, 51820};
  // The remove of the server gives no spec and is skipped rather than refused. The refusal of key
  // 6 stops the round, so key 7 is never handed over and the error comes back as the driver wrote
  // it.
  const std::vector<PeerChange> changes = {SetPeer{key_text(5), endpoint, {}, 0}, RemovePeer{server},
                                           SetPeer{key_text(6), endpoint, {}, 0}, RemovePeer{key_text(7)}};
  std::vector<KeyBytes> given;
  auto applied = apply_peer_changes(changes, server, [&](const PeerSpec& spec) -> std::expected<void, std::string> {
    given.push_back(spec.public_key);
    if (spec.public_key == key_bytes(6)) return std::unexpected(std::string("the driver refused the configuration: x"));
    return {};
  });
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), "the driver refused the configuration: x");
  EXPECT_EQ(given, (std::vector<KeyBytes>{key_bytes(5), key_bytes(6)}));
}

}  // namespace
}  // namespace vornik

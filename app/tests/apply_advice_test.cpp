// The coordinator's advice against the bookkeeping: what is taken, what is refused with which
// note, and what the server peer is left to carry.
#include "tunnel/apply_advice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <variant>

#include "path_test_keys.h"
#include "tunnel/withdraw_rule.h"

namespace vornik {
namespace {

using testing::key_text;
using testing::net;
using testing::reported_peer;

// The tunnel's own server peer; new_path_state below gives it all of the tunnel's networks.
const std::string server_key = key_text(1);
// Passed to apply_advice as this PC's own key, which advice may never touch.
const std::string pc_key = key_text(2);
const std::string stranger_key = key_text(3);  // a live peer the tunnel did not add
// The peer every test expects to be accepted.
const std::string good_key = key_text(9);

// The PC's LAN, its own address on it, and the tunnel's own address.
const std::vector<Ipv4Net> own_networks = {net("192.0.2.0/24"), net("192.0.2.10/32"), net("198.51.100.7/32")};
// The driver's live peers: the server and the stranger. good_key is missing, so a peer taken
// against this report is noted as newly held ("holding ... at direct") rather than as changed.
const std::vector<DriverPeer> reported = {reported_peer(1), reported_peer(3)};

PathState fresh_state() {
  return new_path_state(server_key, {net("203.0.113.0/24"), net("203.0.113.64/26"), net("198.51.100.0/24")});
}

std::string good_peer() {
  return R"({"public_key":")" + good_key + R"(","endpoint":"203.0.113.9:51820","keepalive":25,)"
         R"("allowed_ips":["203.0.113.64/26"]})";
}

// The change expected for good_peer(): endpoint text parsed to address and port, the one network,
// keepalive 25.
const SetPeer good_set{good_key, SocketAddressV4{{203, 0, 113, 9}, 51820}, {net("203.0.113.64/26")}, 25};
// The server's networks once good_peer() has taken its /26, sorted, with the enclosing /24 still
// there.
const ServerNetworks server_without_good{{net("198.51.100.0/24"), net("203.0.113.0/24")}};

// Notes quote a key by its first 10 characters.
std::string k10(const std::string& key) { return key.substr(0, 10); }

TEST(ApplyAdvice, UnsafeAdviceIsRefusedWithItsNoteAndTheRestStillApplies) {
  struct Case {
    std::string peer;
    std::string note;
  } cases[] = {
      {R"({"public_key":"bm90IGEga2V5","endpoint":"203.0.113.5:1"})", "refused advice for bm90IGEga2V5: not a key"},
      {R"({"public_key":")" + server_key + R"(","endpoint":"203.0.113.5:1","allowed_ips":["203.0.113.0/24"]})",
       "refused to touch " + k10(server_key) + ", the tunnel itself"},
      {R"({"public_key":")" + pc_key + R"(","endpoint":"203.0.113.5:1"})",
       "refused to touch " + k10(pc_key) + ", the tunnel itself"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5"})",
       "refused " + k10(key_text(4)) + " at 203.0.113.5"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"host.example:51820"})",
       "refused " + k10(key_text(4)) + " at host.example:51820"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:65536"})",
       "refused " + k10(key_text(4)) + " at 203.0.113.5:65536"},
      {R"({"public_key":")" + stranger_key + R"(","endpoint":"203.0.113.5:1","allowed_ips":["203.0.113.0/26"]})",
       "refused to touch " + k10(stranger_key) + ", which we did not add"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1","allowed_ips":["0.0.0.0/0"]})",
       "refused " + k10(key_text(4)) + " - a default route"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1","allowed_ips":["192.0.2.128/25"]})",
       "refused " + k10(key_text(4)) + " - 192.0.2.128/25 overlaps this PC's own 192.0.2.0/24"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1","allowed_ips":["192.0.0.0/8"]})",
       "refused " + k10(key_text(4)) + " - 192.0.0.0/8 overlaps this PC's own 192.0.2.0/24"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1","allowed_ips":["198.51.100.0/25"]})",
       "refused " + k10(key_text(4)) + " - 198.51.100.0/25 overlaps this PC's own 198.51.100.7/32"},
      {R"({"public_key":")" + key_text(4) +
           R"(","endpoint":"203.0.113.5:1","allowed_ips":["203.0.113.0/26","203.0.113.300/32"]})",
       "refused " + k10(key_text(4)) + " - 203.0.113.300/32 is not an IPv4 prefix"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1","allowed_ips":["fd00::/8"]})",
       "refused " + k10(key_text(4)) + " - fd00::/8 is not an IPv4 prefix"},
      // Texts holding a NUL: the system's parsers would stop at it and read what comes before.
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"[::1\u0000junk]:51820"})",
       "refused " + k10(key_text(4)) + " at " + std::string("[::1\0junk]:51820", 16)},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1\u0000"})",
       "refused " + k10(key_text(4)) + " at " + std::string("203.0.113.5:1\0", 14)},
      {R"({"public_key":")" + key_text(4) + R"(\u0000","endpoint":"203.0.113.5:1"})",
       "refused advice for " + key_text(4) + std::string("\0", 1) + ": not a key"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1","allowed_ips":["203.0.113.0/26\u0000x"]})",
       "refused " + k10(key_text(4)) + " - " + std::string("203.0.113.0/26\0x", 16) + " is not an IPv4 prefix"},
      // Only networks inside the tunnel's own: the coordinator cannot let other sources in.
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1","allowed_ips":["8.8.8.0/24"]})",
       "refused " + k10(key_text(4)) + " - 8.8.8.0/24 is not one of the tunnel's networks"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1","allowed_ips":["203.0.113.64/27","1.0.0.0/8"]})",
       "refused " + k10(key_text(4)) + " - 1.0.0.0/8 is not one of the tunnel's networks"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1","allowed_ips":["203.0.112.0/23"]})",
       "refused " + k10(key_text(4)) + " - 203.0.112.0/23 is not one of the tunnel's networks"},
      {R"({"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1","allowed_ips":["198.51.101.0/24"]})",
       "refused " + k10(key_text(4)) + " - 198.51.101.0/24 is not one of the tunnel's networks"},
  };
  // Each bad peer comes first in an answer with good_peer() after it, on a fresh state, so each
  // case must yield exactly its own note and leave the good peer's outcome as if the bad one were
  // absent.
  for (const Case& c : cases) {
    PathState state = fresh_state();
    const std::string body = R"({"peers":[)" + c.peer + "," + good_peer() + "]}";
    // A refused peer is not an error of the whole answer: outcome still has a value and the
    // refusal is only a note.
    auto outcome = apply_advice(state, body, own_networks, pc_key, reported);
    ASSERT_TRUE(outcome.has_value()) << c.peer << ": " << outcome.error();
    EXPECT_EQ(state.notes, (std::vector<std::string>{c.note, "holding " + k10(good_key) + " at direct"})) << c.peer;
    EXPECT_EQ(outcome->changes, (std::vector<PeerChange>{good_set, server_without_good})) << c.peer;
    // Only the good key is held: no refused advice, the server key, the PC key or the stranger
    // gets an entry.
    EXPECT_EQ(state.held, (std::map<std::string, std::vector<Ipv4Net>>{{good_key, {net("203.0.113.64/26")}}}))
        << c.peer;
  }
}

TEST(ApplyAdvice, ADirectPeerCarriesNetworksInsideTheTunnelsOwn) {
  PathState state = fresh_state();
  const std::string body = R"({"peers":[{"public_key":")" + good_key +
                           R"(","endpoint":"203.0.113.9:1","allowed_ips":["203.0.113.96/28","198.51.100.128/25",)"
                           R"("203.0.113.64/26","203.0.113.77/32"]}]})";
  auto outcome = apply_advice(state, body, own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(state.notes, (std::vector<std::string>{"holding " + k10(good_key) + " at direct"}));
  const std::vector<Ipv4Net> carried = {net("198.51.100.128/25"), net("203.0.113.64/26"), net("203.0.113.77/32"),
                                        net("203.0.113.96/28")};
  // Held networks come back sorted, and nested ones are kept as separate entries.
  EXPECT_EQ(state.held.at(good_key), carried);
  // Only the exact match leaves the server.
  EXPECT_EQ(outcome->changes.back(), PeerChange(server_without_good));
}

// `count` probes with keys made from the numbers first, first + 1, ...; none of them is reported.
std::string probes(int first, int count, const std::string& endpoint = "203.0.113.9:51820") {
  // Builds the JSON advice text; peers after the first are joined with a comma.
  std::string peers;
  for (int i = first; i < first + count; ++i) {
    KeyBytes key{};
    // Byte 0 and byte 1 hold i's low and high byte, so every i below 65536 gives a different key;
    // byte 31 is fixed at 0x77.
    key[0] = static_cast<std::uint8_t>(i & 0xFF);
    key[1] = static_cast<std::uint8_t>(i >> 8);
    key[31] = 0x77;
    // No allowed_ips, so each probe carries no network and only the endpoint decides acceptance.
    peers += (peers.empty() ? "" : ",") + std::string(R"({"public_key":")") + encode_key(key) +
             R"(","endpoint":")" + endpoint + R"("})";
  }
  return R"({"peers":[)" + peers + "]}";
}

TEST(ApplyAdvice, NoMoreThan256PeersAreHeldAndTheRestAreRefusedWithOneNote) {
  PathState state = fresh_state();
  // 10,000 probes in one answer: the first 256 are held and the remaining 9,744 (10,000 - 256) are
  // counted into one closing note.
  auto outcome = apply_advice(state, probes(0, 10'000), own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(state.held.size(), most_held_peers);
  // Refused peers add no change, so the driver hears only of the 256 taken.
  EXPECT_EQ(outcome->changes.size(), most_held_peers) << "one change per peer taken, nothing for the rest";
  ASSERT_EQ(state.notes.size(), most_held_peers + 1);
  EXPECT_EQ(state.notes.back(), "refused 9744 more advised peer(s) - at most 256 are held at once");

  // Full: the held peers are still advised again, new ones are refused, and a release makes room.
  state.notes.clear();
  // probes 200..299 against a held set of 0..255: 200..255 are held already (56) and 256..299 are
  // new (44), and a full set refuses only the new ones.
  std::string again = probes(200, 100);  // 56 held, 44 new
  outcome = apply_advice(state, again, own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value());
  // A held peer advised again still yields one change each.
  EXPECT_EQ(outcome->changes.size(), 56u);
  EXPECT_EQ(state.notes, (std::vector<std::string>{"refused 44 more advised peer(s) - at most 256 are held at once"}));

  state.notes.clear();
  // Any held key serves; this one is the first in the held map's order.
  const std::string first_key = state.held.begin()->first;
  outcome = apply_advice(state, R"({"remove":[")" + first_key + R"("]})", own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value());
  // One place was freed by the remove, so of two new probes the first is taken and the second
  // refused, leaving the set at 256 again.
  outcome = apply_advice(state, probes(1000, 2), own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(state.held.size(), most_held_peers);
  EXPECT_EQ(state.notes.back(), "refused 1 more advised peer(s) - at most 256 are held at once");
}

TEST(ApplyAdvice, OneAnswerIsLookedAtForNoMoreThan256Peers) {
  // Peers that are each refused still count: a flood of bad advice makes at most 256 notes and one more.
  PathState state = fresh_state();
  // Every probe here names the endpoint "nowhere" and is refused, yet only the first 256 are
  // looked at: 256 single notes, then one note counting the other 4,744.
  auto outcome = apply_advice(state, probes(0, 5'000, "nowhere"), own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(state.held.empty());
  EXPECT_TRUE(outcome->changes.empty());
  ASSERT_EQ(state.notes.size(), most_held_peers + 1);
  // The first note is the refusal of the first probe for its endpoint.
  EXPECT_TRUE(state.notes.front().ends_with(" at nowhere")) << state.notes.front();
  EXPECT_EQ(state.notes.back(), "refused 4744 more advised peer(s) - at most 256 are held at once");
}

TEST(ApplyAdvice, TextsOfTheAnswerAreQuotedUpToAHundredCharacters) {
  // One mebibyte of 'A': the notes and the reader's error must quote it cut to 100 characters plus
  // "...".
  const std::string megabyte(1'048'576, 'A');
  const std::string first100(100, 'A');
  const std::string long_endpoint = "203.0.113.5:" + std::string(200, '5');
  struct Case {
    std::string body;
    std::string note;
  } cases[] = {
      {R"({"peers":[{"public_key":")" + megabyte + R"(","endpoint":"203.0.113.5:1"}]})",
       "refused advice for " + first100 + "...: not a key"},
      {R"({"peers":[{"public_key":")" + key_text(4) + R"(","endpoint":")" + long_endpoint + R"("}]})",
       "refused " + k10(key_text(4)) + " at " + long_endpoint.substr(0, 100) + "..."},
      {R"({"peers":[{"public_key":")" + key_text(4) + R"(","endpoint":"203.0.113.5:1","allowed_ips":[")" + megabyte +
           R"("]}]})",
       "refused " + k10(key_text(4)) + " - " + first100 + "... is not an IPv4 prefix"},
      // Characters, not bytes: 100 euro signs are 300 bytes, and none is cut in two.
      {R"({"peers":[{"public_key":")" + std::string(50, 'x') + std::string(30, 'x') + [] {
         // 80 'x' then 150 euro signs: the cut falls after 80 + 20 = 100 characters, in the middle
         // of the euro signs, which take 3 bytes each.
         std::string euros;
         for (int i = 0; i < 150; ++i) euros += "\u20AC";
         return euros;
       }() + R"(","endpoint":"203.0.113.5:1"}]})",
       "refused advice for " + std::string(80, 'x') + [] {
         std::string euros;
         for (int i = 0; i < 20; ++i) euros += "\u20AC";
         return euros;
       }() + "...: not a key"},
  };
  for (const Case& c : cases) {
    PathState state = fresh_state();
    auto outcome = apply_advice(state, c.body, own_networks, pc_key, reported);
    // The error is cut for the test's own message, in case a megabyte text is returned.
    ASSERT_TRUE(outcome.has_value()) << outcome.error().substr(0, 200);
    EXPECT_EQ(state.notes, std::vector<std::string>{c.note});
  }

  // The reader's own description quotes no more of a string it found.
  PathState state = fresh_state();
  // poll_after_ms must be a number, so the whole answer fails to read; its error quotes the string
  // cut to 100 characters.
  auto outcome = apply_advice(state, R"({"poll_after_ms":")" + megabyte + R"("})", own_networks, pc_key, reported);
  ASSERT_FALSE(outcome.has_value());
  // Column 1048595 is the end of the string: 18 characters of {"poll_after_ms":" before it,
  // 1,048,576 'A's and the closing quote.
  EXPECT_EQ(outcome.error(), "the coordinator's answer: invalid type: string \"" + first100 +
                                 "...\", expected u64 at line 1 column 1048595");
}

TEST(ApplyAdvice, AnAnswerThatIsNoAdviceIsRefusedWholeAndChangesNothing) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"", "the coordinator's answer: EOF while parsing a value at line 1 column 0"},
      {"[1]", "the coordinator's answer: invalid type: integer `1`, expected a sequence at line 1 column 2"},
      {"7", "the coordinator's answer: invalid type: integer `7`, expected struct Advice at line 1 column 1"},
      {R"({"peers":[{"endpoint":"203.0.113.5:1"}]})",
       "the coordinator's answer: missing field `public_key` at line 1 column 38"},
      {R"({"peers":[{"public_key":")" + good_key + R"("}]})",
       "the coordinator's answer: missing field `endpoint` at line 1 column 71"},
      {R"({"peers":[[")" + good_key + R"("]]})",
       "the coordinator's answer: invalid length 1, expected struct AdvisedPeer with 4 elements at line 1 column 58"},
      {R"({"peers":[5]})", "the coordinator's answer: invalid type: integer `5`, expected struct AdvisedPeer at line 1 column 11"},
      {R"({"remove":[],"remove":[]})", "the coordinator's answer: duplicate field `remove` at line 1 column 21"},
      {R"({"peers":[{"public_key":")" + good_key + R"(","endpoint":"203.0.113.9:1","keepalive":1,"keepalive":2}]})",
       "the coordinator's answer: duplicate field `keepalive` at line 1 column 123"},
      {R"({"peers":[)" + good_peer() + R"(],"poll_after_ms":-1})",
       "the coordinator's answer: invalid value: integer `-1`, expected u64 at line 1 column 171"},
  };
  // Answers that cannot be read as advice fail whole, with the reader's position in the error:
  // nothing is held and no note is written, so no partial advice takes effect.
  for (const Case& c : cases) {
    PathState state = fresh_state();
    auto outcome = apply_advice(state, c.body, own_networks, pc_key, reported);
    ASSERT_FALSE(outcome.has_value()) << c.body;
    EXPECT_EQ(outcome.error(), c.error) << c.body;
    EXPECT_TRUE(state.held.empty()) << c.body;
    EXPECT_TRUE(state.notes.empty()) << c.body;
  }
}

TEST(ApplyAdvice, TheArrayFormsAndUnknownMembersAreRead) {
  PathState state = fresh_state();
  // The array form of an answer: peers, poll_after_ms and then remove, with each peer as [key,
  // endpoint, keepalive, networks]; here a fifth element follows the peer's four.
  const std::string body = R"([[[")" + good_key + R"(","203.0.113.9:51820",25,["203.0.113.64/26"],"extra"]],1500,[]])";
  auto outcome = apply_advice(state, body, own_networks, pc_key, reported);
  // An array longer than the record is refused like any other trailing value.
  ASSERT_FALSE(outcome.has_value());

  state = fresh_state();
  // The same peer with exactly four elements, and remove left out of the outer array.
  outcome = apply_advice(state,
                         R"([[[")" + good_key + R"(","203.0.113.9:51820",25,["203.0.113.64/26"]]],1500])",
                         own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->changes, (std::vector<PeerChange>{good_set, server_without_good}));
  // The second element of the array form is the poll delay in milliseconds.
  EXPECT_EQ(outcome->delay, std::chrono::milliseconds(1500));

  state = fresh_state();
  // An unknown member, here "coordinator", is read past and does not stop the answer.
  outcome = apply_advice(state, R"({"coordinator":{"v":[1,2]},"peers":[)" + good_peer() + "]}", own_networks, pc_key,
                         reported);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->changes.size(), 2u);
}

TEST(ApplyAdvice, AnEmptyAdviceChangesNothingAndAsksAgainIn30Seconds) {
  PathState state = fresh_state();
  // No peers and no remove: nothing changes and the next poll falls back to 30 seconds.
  auto outcome = apply_advice(state, "{}", own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->changes.empty());
  EXPECT_EQ(outcome->delay, std::chrono::seconds(30));
  EXPECT_TRUE(state.notes.empty());

  // The largest u64 in milliseconds is cut to longest_poll_delay.
  outcome = apply_advice(state, R"({"poll_after_ms":18446744073709551615})", own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->delay, longest_poll_delay) << "a delay past any clock is cut to one that can be counted";
}

TEST(ApplyAdvice, AProbeCarriesNothingAndTurnsDirectAndBackWithItsNotes) {
  PathState state = fresh_state();
  // A probe: an endpoint and no allowed_ips.
  const std::string probe = R"({"peers":[{"public_key":")" + good_key + R"(","endpoint":"203.0.113.9:51820"}]})";
  auto outcome = apply_advice(state, probe, own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value());
  // A probe is set with no networks and a keepalive of 0, and there is no ServerNetworks change
  // because it took none.
  const SetPeer probe_set{good_key, SocketAddressV4{{203, 0, 113, 9}, 51820}, {}, 0};
  EXPECT_EQ(outcome->changes, (std::vector<PeerChange>{probe_set})) << "the server keeps every network";
  EXPECT_EQ(state.notes, (std::vector<std::string>{"holding " + k10(good_key) + " at probe"}));

  // Held peers are in the driver's report from the next turn on.
  std::vector<DriverPeer> live = reported;
  // From here good_key is among the peers the driver reports, so it is no longer new and its notes
  // speak of a change of role.
  live.push_back(testing::reported_peer(9));
  state.notes.clear();
  outcome = apply_advice(state, R"({"peers":[)" + good_peer() + "]}", own_networks, pc_key, live);
  ASSERT_TRUE(outcome.has_value());
  // Turned direct: the peer gets its network and the server gives it up in the same list of
  // changes.
  EXPECT_EQ(outcome->changes, (std::vector<PeerChange>{good_set, server_without_good}));
  EXPECT_EQ(state.notes, (std::vector<std::string>{k10(good_key) + " is now direct"}));

  // Advised again unchanged: the set is repeated, without a note or a server change, and says
  // that the driver already has its networks.
  state.notes.clear();
  outcome = apply_advice(state, R"({"peers":[)" + good_peer() + "]}", own_networks, pc_key, live);
  ASSERT_TRUE(outcome.has_value());
  SetPeer good_again = good_set;
  // networks_unchanged tells the driver to leave the peer's networks as they are.
  good_again.networks_unchanged = true;
  EXPECT_EQ(outcome->changes, (std::vector<PeerChange>{good_again}));
  EXPECT_TRUE(state.notes.empty());

  // Back to a probe: the peer is set with none and the server gets its full list, all three
  // networks, back.
  outcome = apply_advice(state, probe, own_networks, pc_key, live);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->changes, (std::vector<PeerChange>{probe_set, ServerNetworks{state.networks}}));
  EXPECT_EQ(state.notes, (std::vector<std::string>{k10(good_key) + " is now a probe"}));
}

TEST(ApplyAdvice, RemoveLetsGoOfHeldPeersOnlyAndGivesTheirNetworksBack) {
  PathState state = fresh_state();
  ASSERT_TRUE(apply_advice(state, R"({"peers":[)" + good_peer() + "]}", own_networks, pc_key, reported));
  state.notes.clear();
  // The server, the stranger, good_key and good_key again: only a held key is released, and a
  // second mention of it does nothing more.
  const std::string body = R"({"remove":[")" + server_key + R"(",")" + stranger_key + R"(",")" + good_key +
                           R"(",")" + good_key + R"("]})";
  auto outcome = apply_advice(state, body, own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->changes, (std::vector<PeerChange>{RemovePeer{good_key}, ServerNetworks{state.networks}}));
  EXPECT_EQ(state.notes, (std::vector<std::string>{"released " + k10(good_key)}));
  EXPECT_TRUE(state.held.empty());
  // Releasing a peer also drops its keepalive entry.
  EXPECT_TRUE(state.keepalive.empty());
}

TEST(ApplyAdvice, AKeyAdvisedAndRemovedInOneAnswerEndsUpReleased) {
  PathState state = fresh_state();
  // Advised and removed in one answer: the advice is taken, then released within the same answer.
  const std::string body = R"({"peers":[)" + good_peer() + R"(],"remove":[")" + good_key + R"("]})";
  auto outcome = apply_advice(state, body, own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value());
  // Set first, it would have taken 203.0.113.64/26 from the server peer, which the bookkeeping
  // still gives it, and the remove would have left that network with no peer at all.
  EXPECT_EQ(outcome->changes, (std::vector<PeerChange>{RemovePeer{good_key}}));
  EXPECT_EQ(state.notes,
            (std::vector<std::string>{"holding " + k10(good_key) + " at direct", "released " + k10(good_key)}));
  EXPECT_TRUE(state.held.empty());
}

TEST(ApplyAdvice, OnlyExactNetworksAreTakenOffTheServer) {
  PathState state = new_path_state(server_key, {net("10.1.0.0/16"), net("203.0.113.0/24")});
  const std::string body = R"({"peers":[{"public_key":")" + good_key +
                           R"(","endpoint":"203.0.113.9:1","allowed_ips":["10.1.2.0/24"]},)"
                           R"({"public_key":")" + key_text(8) +
                           R"(","endpoint":"203.0.113.8:1","allowed_ips":["203.0.113.0/24","10.1.0.0/16"]}]})";
  auto outcome = apply_advice(state, body, own_networks, pc_key, reported);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->changes.size(), 3u);
  EXPECT_EQ(outcome->changes[2], PeerChange(ServerNetworks{{}})) << "every network carried directly";
  // changes[1] is key 8's SetPeer; its two networks come back sorted, though advised the other way
  // round.
  EXPECT_EQ(std::get<SetPeer>(outcome->changes[1]).networks,
            (std::vector<Ipv4Net>{net("10.1.0.0/16"), net("203.0.113.0/24")}))
      << "a peer's networks are sorted";
}

// An advice of one peer at 203.0.113.9:1 with these allowed IPs (each a quoted text).
std::string peer_with(const std::vector<std::string>& allowed_ips) {
  // Each address becomes a quoted item, with commas between all but the first.
  std::string list;
  for (const std::string& ip : allowed_ips) list += (list.empty() ? "\"" : ",\"") + ip + "\"";
  // poll_after_ms is 1 so the delay is plainly read from the answer.
  return R"({"poll_after_ms":1,"peers":[{"public_key":")" + good_key + R"(","endpoint":"203.0.113.9:1","allowed_ips":[)" +
         list + "]}]}";
}

// `count` distinct /32 networks inside 203.0.113.0/24 and 198.51.100.0/24 (the /32s of the
// PC's own 198.51.100.7 left out).
std::vector<std::string> distinct_hosts(std::size_t count) {
  std::vector<std::string> hosts;
  for (int third : {113, 100}) {
    const std::string prefix = third == 113 ? "203.0.113." : "198.51.100.";
    for (int last = 0; last < 256 && hosts.size() < count; ++last) {
      if (third == 100 && last == 7) continue;
      hosts.push_back(prefix + std::to_string(last) + "/32");
    }
  }
  return hosts;
}

TEST(ApplyAdvice, OnePeerCarriesAtMost256DistinctNetworksAndRepeatsAreDroppedFirst) {
  // 400,000 copies of one network: repeats are dropped before the count, so this is one network
  // and is held.
  std::vector<std::string> copies(400'000, "203.0.113.64/26");
  std::vector<std::string> most = distinct_hosts(most_networks_per_peer);
  std::vector<std::string> most_twice = most;
  most_twice.insert(most_twice.end(), most.begin(), most.end());
  // 257 distinct networks are one over most_networks_per_peer and the peer is refused whole.
  std::vector<std::string> one_too_many = distinct_hosts(most_networks_per_peer + 1);
  struct Case {
    const char* name;
    std::vector<std::string> allowed_ips;
    std::size_t carried;  // 0: refused
    std::string note;
  } cases[] = {
      {"one network 400,000 times", copies, 1, "holding " + k10(good_key) + " at direct"},
      {"256 networks", most, most_networks_per_peer, "holding " + k10(good_key) + " at direct"},
      {"256 networks twice each", most_twice, most_networks_per_peer, "holding " + k10(good_key) + " at direct"},
      {"257 networks", one_too_many, 0, "refused " + k10(good_key) + " - 257 networks, at most 256 for one peer"},
  };
  for (const Case& c : cases) {
    PathState state = fresh_state();
    auto outcome = apply_advice(state, peer_with(c.allowed_ips), own_networks, pc_key, reported);
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
    EXPECT_EQ(state.notes, (std::vector<std::string>{c.note})) << c.name;
    if (c.carried == 0) {
      EXPECT_TRUE(state.held.empty()) << c.name;
      EXPECT_TRUE(outcome->changes.empty()) << c.name << ": nothing reaches the driver";
      continue;
    }
    ASSERT_EQ(state.held.count(good_key), 1u) << c.name;
    const std::vector<Ipv4Net>& held = state.held.at(good_key);
    EXPECT_EQ(held.size(), c.carried) << c.name;
    // held is sorted, so adjacent_find finding no equal neighbours means no network appears twice.
    EXPECT_TRUE(std::adjacent_find(held.begin(), held.end()) == held.end()) << c.name << ": each network once";
    ASSERT_FALSE(outcome->changes.empty()) << c.name;
    // The driver is handed exactly the held list, after sorting and dropping repeats.
    EXPECT_EQ(std::get<SetPeer>(outcome->changes[0]).networks, held) << c.name;
  }
}

TEST(ApplyAdvice, APeerAdvisedAgainWithTheSameNetworksLeavesThemToTheDriver) {
  std::vector<DriverPeer> live = reported;
  // The second advice is read against a report that includes good_key, so the peer is a known one
  // being advised again.
  live.push_back(testing::reported_peer(9));
  struct Case {
    const char* name;
    std::vector<std::string> again;
    bool doubt;  // the driver refused a change since the peer was taken
    bool unchanged;
  } cases[] = {
      {"the same", {"203.0.113.64/26", "203.0.113.0/24"}, false, true},
      {"the same in another order, with a repeat", {"203.0.113.0/24", "203.0.113.64/26", "203.0.113.0/24"}, false,
       true},
      {"one less", {"203.0.113.64/26"}, false, false},
      {"one more", {"203.0.113.64/26", "203.0.113.0/24", "198.51.100.128/25"}, false, false},
      {"the same after a refusal", {"203.0.113.64/26", "203.0.113.0/24"}, true, false},
  };
  for (const Case& c : cases) {
    PathState state = fresh_state();
    ASSERT_TRUE(apply_advice(state, peer_with({"203.0.113.64/26", "203.0.113.0/24"}), own_networks, pc_key, reported));
    // networks_in_doubt forces the full list even for the same networks, since the driver may not
    // hold what the bookkeeping says; any taken advice clears it.
    state.networks_in_doubt = c.doubt;
    auto outcome = apply_advice(state, peer_with(c.again), own_networks, pc_key, live);
    ASSERT_TRUE(outcome.has_value()) << c.name;
    ASSERT_FALSE(outcome->changes.empty()) << c.name;
    const SetPeer& set = std::get<SetPeer>(outcome->changes[0]);
    EXPECT_EQ(set.networks_unchanged, c.unchanged) << c.name;
    // Whether or not unchanged is set, the SetPeer carries the held list in full.
    EXPECT_EQ(set.networks, state.held.at(good_key)) << c.name;
    EXPECT_FALSE(state.networks_in_doubt) << c.name << ": every advised peer was handed its networks";
  }
}

// One network, one peer: the engine carries a network on one peer only, so a network a held peer
// carries is refused for any other until the holder lets it go.
const std::string holder_key = good_key;    // advised first, carries 203.0.113.64/26
// key_text(8) is not among the reported peers, so it is always new here.
const std::string other_key = key_text(8);  // advised the same network after it

// One advised peer at 203.0.113.9:51820 with these allowed IPs (each a quoted text).
std::string advised_peer(const std::string& key, const std::string& allowed_ips) {
  // allowed_ips is the ready JSON inside the brackets: quoted items joined by commas, or empty for
  // a probe.
  return R"({"public_key":")" + key + R"(","endpoint":"203.0.113.9:51820","allowed_ips":[)" + allowed_ips + "]}";
}

std::string advice_of(const std::vector<std::string>& peers, const std::string& remove = "") {
  std::string list;
  for (const std::string& peer : peers) list += (list.empty() ? "" : ",") + peer;
  // remove is likewise the ready JSON of quoted keys, empty by default.
  return R"({"peers":[)" + list + R"(],"remove":[)" + remove + "]}";
}

const std::string the_lab = R"("203.0.113.64/26")";
// The note for other_key refused because holder_key carries the lab network.
const std::string refused_other =
    "refused " + k10(other_key) + " - 203.0.113.64/26 is carried by " + k10(holder_key);

TEST(ApplyAdvice, OneNetworkAdvisedToTwoPeersInOneAnswerGoesToTheFirstAndTheOtherIsRefusedWhole) {
  // Neither set has a keepalive, as advised_peer names none.
  const SetPeer holder_set{holder_key, SocketAddressV4{{203, 0, 113, 9}, 51820}, {net("203.0.113.64/26")}, 0};
  const SetPeer other_set{other_key, SocketAddressV4{{203, 0, 113, 9}, 51820}, {net("203.0.113.64/26")}, 0};
  struct Case {
    const char* name;
    std::vector<std::string> peers;
    std::string holder;  // the one that carries 203.0.113.64/26 afterwards
    std::string refused;  // the other
  } cases[] = {
      {"holder first", {advised_peer(holder_key, the_lab), advised_peer(other_key, the_lab)}, holder_key, other_key},
      {"other first", {advised_peer(other_key, the_lab), advised_peer(holder_key, the_lab)}, other_key, holder_key},
      // The second names a free network besides: nothing of it is taken, that network included.
      {"other with a free network too",
       {advised_peer(holder_key, the_lab), advised_peer(other_key, R"("198.51.100.128/25",)" + the_lab)}, holder_key,
       other_key},
  };
  for (const Case& c : cases) {
    PathState state = fresh_state();
    // Both peers are new in one answer: the first advised takes the network, whichever key it is.
    auto outcome = apply_advice(state, advice_of(c.peers), own_networks, pc_key, reported);
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
    EXPECT_EQ(state.notes, (std::vector<std::string>{"holding " + k10(c.holder) + " at direct",
                                                     "refused " + k10(c.refused) + " - 203.0.113.64/26 is carried by " +
                                                         k10(c.holder)}))
        << c.name;
    EXPECT_EQ(state.held, (std::map<std::string, std::vector<Ipv4Net>>{{c.holder, {net("203.0.113.64/26")}}}))
        << c.name;
    // A refused peer leaves no keepalive entry behind.
    EXPECT_FALSE(state.keepalive.contains(c.refused)) << c.name;
    EXPECT_EQ(outcome->changes,
              (std::vector<PeerChange>{c.holder == holder_key ? holder_set : other_set, server_without_good}))
        << c.name << ": nothing of the refused peer reaches the driver";
  }
}

TEST(ApplyAdvice, ANetworkAHeldPeerCarriesIsRefusedInLaterAnswersAndTheHolderKeepsItUnchanged) {
  std::vector<DriverPeer> live = reported;
  live.push_back(reported_peer(9));
  PathState state = fresh_state();
  // holder_key is held with the lab network before the loop.
  ASSERT_TRUE(apply_advice(state, advice_of({advised_peer(holder_key, the_lab)}), own_networks, pc_key, reported));

  // Poll after poll the two are advised the network: the holder is left with it, unchanged, and
  // the driver is handed no network for either, so what it carries is what the bookkeeping says.
  SetPeer holder_again{holder_key, SocketAddressV4{{203, 0, 113, 9}, 51820}, {net("203.0.113.64/26")}, 0};
  holder_again.networks_unchanged = true;
  const std::string holder = advised_peer(holder_key, the_lab);
  const std::string other = advised_peer(other_key, the_lab);
  // Both orders are tried for three polls each: a peer already held keeps the network whatever
  // order the answer lists them in.
  for (const std::vector<std::string>& peers : {std::vector<std::string>{holder, other}, {other, holder}}) {
    for (int poll = 0; poll < 3; ++poll) {
      state.notes.clear();
      auto outcome = apply_advice(state, advice_of(peers), own_networks, pc_key, live);
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      EXPECT_EQ(state.notes, std::vector<std::string>{refused_other}) << "poll " << poll;
      // Only the holder's unchanged set reaches the driver; the refused other adds nothing.
      EXPECT_EQ(outcome->changes, std::vector<PeerChange>{holder_again}) << "poll " << poll;
      EXPECT_EQ(state.held, (std::map<std::string, std::vector<Ipv4Net>>{{holder_key, {net("203.0.113.64/26")}}}));
    }
  }

  // The holder itself advised with more networks, the held one among them, is not refused.
  state.notes.clear();
  auto outcome = apply_advice(state, advice_of({advised_peer(holder_key, the_lab + R"(,"203.0.113.0/24")")}),
                              own_networks, pc_key, live);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(state.notes.empty());
  // The new list is sorted, the /24 first.
  EXPECT_EQ(state.held.at(holder_key), (std::vector<Ipv4Net>{net("203.0.113.0/24"), net("203.0.113.64/26")}));
  ASSERT_FALSE(outcome->changes.empty());
  EXPECT_FALSE(std::get<SetPeer>(outcome->changes[0]).networks_unchanged) << "its list changed";
}

TEST(ApplyAdvice, ANetworkInsideAnotherPeersWiderNetworkIsNotRefused) {
  struct Case {
    const char* name;
    const char* other;  // what the other peer is advised besides the holder's 203.0.113.64/26
  } cases[] = {
      {"a /27 inside the holder's /26", "203.0.113.64/27"},
      {"a /32 inside it", "203.0.113.70/32"},
      {"the /24 around it", "203.0.113.0/24"},
  };
  for (const Case& c : cases) {
    PathState state = fresh_state();
    const std::string other = advised_peer(other_key, "\"" + std::string(c.other) + "\"");
    auto outcome =
        apply_advice(state, advice_of({advised_peer(holder_key, the_lab), other}), own_networks, pc_key, reported);
    ASSERT_TRUE(outcome.has_value()) << c.name;
    // Only an identical network counts as carried, so both peers are held and each keeps its own.
    EXPECT_EQ(state.notes, (std::vector<std::string>{"holding " + k10(holder_key) + " at direct",
                                                     "holding " + k10(other_key) + " at direct"}))
        << c.name;
    EXPECT_EQ(state.held.at(holder_key), std::vector<Ipv4Net>{net("203.0.113.64/26")}) << c.name;
    EXPECT_EQ(state.held.at(other_key), std::vector<Ipv4Net>{net(c.other)}) << c.name;
  }
}

TEST(ApplyAdvice, ANetworkIsFreeForAnotherPeerOnceItsHolderLetsItGo) {
  // The report includes holder_key (9), so in the cases without a turn the holder is a known peer.
  const std::vector<DriverPeer> live = {reported_peer(1), reported_peer(3), reported_peer(9)};
  const std::string probe = advised_peer(holder_key, "");
  const std::string other_wants = advised_peer(other_key, the_lab);
  // All three of the tunnel's networks, which the server has again once the holder is gone.
  const std::vector<Ipv4Net> server_all = fresh_state().networks;
  struct Case {
    const char* name;
    // What lets the holder go: what the turn does before its poll, and the poll's answer.
    std::string answer;
    void (*turn)(PathState&, std::vector<PeerChange>&);
  } cases[] = {
      {"released in the same answer", advice_of({other_wants}, "\"" + holder_key + "\""), nullptr},
      {"advised without it after the other", advice_of({other_wants, probe}), nullptr},
      {"advised without it before the other", advice_of({probe, other_wants}), nullptr},
      {"withdrawn", advice_of({other_wants}),
       [](PathState& state, std::vector<PeerChange>& changes) {
         // Its handshake is older than the rule allows.
         withdraw_silent_peers(state, std::vector<DriverPeer>{reported_peer(9, 0, 200)}, 1000, changes);
         if (auto change = direct_networks(state)) changes.push_back(std::move(*change));
       }},
      {"forgotten when the driver no longer reports it", advice_of({other_wants}),
       [](PathState& state, std::vector<PeerChange>& changes) {
         // reported lacks key 9, so the holder is dropped from the bookkeeping.
         forget_unreported_peers(state, reported);
         if (auto change = direct_networks(state)) changes.push_back(std::move(*change));
       }},
  };
  for (const Case& c : cases) {
    PathState state = fresh_state();
    // Sets the holder up with the lab network before the case acts.
    ASSERT_TRUE(apply_advice(state, advice_of({advised_peer(holder_key, the_lab)}), own_networks, pc_key, reported));
    state.notes.clear();
    std::vector<PeerChange> turn_changes;
    if (c.turn != nullptr) {
      c.turn(state, turn_changes);
      // The turn must hand the network back to the server before the poll: the last change is the
      // server's full list.
      ASSERT_FALSE(turn_changes.empty()) << c.name;
      EXPECT_EQ(turn_changes.back(), PeerChange(ServerNetworks{server_all})) << c.name << ": back on the server";
    }
    // After a turn the holder is gone from the driver, so the poll is read against the report
    // without it.
    auto outcome = apply_advice(state, c.answer, own_networks, pc_key, c.turn != nullptr ? reported : live);
    ASSERT_TRUE(outcome.has_value()) << c.name;
    EXPECT_EQ(std::find(state.notes.begin(), state.notes.end(), refused_other), state.notes.end()) << c.name;
    EXPECT_EQ(state.held.at(other_key), std::vector<Ipv4Net>{net("203.0.113.64/26")}) << c.name;
    const auto set = std::find_if(outcome->changes.begin(), outcome->changes.end(), [&](const PeerChange& change) {
      return std::holds_alternative<SetPeer>(change) && std::get<SetPeer>(change).key == other_key;
    });
    ASSERT_NE(set, outcome->changes.end()) << c.name;
    EXPECT_FALSE(std::get<SetPeer>(*set).networks_unchanged) << c.name << ": handed its network in full";
    // The lab has left the server again, now for other_key.
    EXPECT_EQ(state.server_networks, server_without_good.networks) << c.name;
  }
}

// What WireGuard makes of a turn's changes, told in order: a network is carried by one peer only;
// a peer handed a list of networks gives up the rest of its own and takes each listed one from
// whoever had it; a peer handed none keeps its own; a removed peer's networks go with it.
using EngineNetworks = std::map<Ipv4Net, std::string>;  // network -> the peer that carries it

void let_go_of(EngineNetworks& engine, const std::string& key) {
  // Takes from the engine every network that key carries.
  std::erase_if(engine, [&](const auto& entry) { return entry.second == key; });
}

// Applies a list of changes in order, so a later SetPeer taking a network overrides an earlier
// holder, as the engine does.
void tell_engine(EngineNetworks& engine, const std::vector<PeerChange>& changes) {
  for (const PeerChange& change : changes) {
    if (const auto* set = std::get_if<SetPeer>(&change)) {
      // An unchanged set keeps whatever the peer already carries in the engine.
      if (set->networks_unchanged) continue;
      let_go_of(engine, set->key);
      for (const Ipv4Net& carried : set->networks) engine[carried] = set->key;
    } else if (const auto* remove = std::get_if<RemovePeer>(&change)) {
      let_go_of(engine, remove->key);
    } else {
      // ServerNetworks replaces the server's whole list.
      let_go_of(engine, server_key);
      for (const Ipv4Net& carried : std::get<ServerNetworks>(change).networks) engine[carried] = server_key;
    }
  }
}

// Who carries each network as the bookkeeping has it: the held peers, the server the rest.
EngineNetworks carried_as_kept(const PathState& state) {
  // Server networks first, then held ones written over them, so a network that is both stays with
  // its held peer.
  EngineNetworks carried;
  for (const Ipv4Net& rest : state.server_networks) carried[rest] = server_key;
  for (const auto& [key, networks] : state.held) {
    for (const Ipv4Net& held : networks) carried[held] = key;
  }
  return carried;
}

TEST(ApplyAdvice, NetworksMoveBetweenHeldPeersInOneAnswerAndTheEngineAgreesWithTheBookkeeping) {
  // a, b and c are held before the answer in most cases; n is a newcomer.
  const std::string a = key_text(9), b = key_text(8), c = key_text(7), n = key_text(6);
  const std::string x = R"("203.0.113.64/27")", y = R"("203.0.113.96/27")", z = R"("203.0.113.128/27")";
  const Ipv4Net net_x = net("203.0.113.64/27"), net_y = net("203.0.113.96/27"), net_z = net("203.0.113.128/27");
  // A peer asking for x at an endpoint that is always refused.
  const auto nowhere_of = [&](const std::string& key) {
    return R"({"public_key":")" + key + R"(","endpoint":"nowhere","allowed_ips":[)" + x + "]}";
  };
  const std::string nowhere = nowhere_of(b), nowhere_a = nowhere_of(a), nowhere_n = nowhere_of(n);
  using Held = std::map<std::string, std::vector<Ipv4Net>>;
  struct Case {
    const char* name;
    std::vector<std::string> before;  // the peers of the answer that made them held
    std::string answer;
    Held after;
    std::vector<std::string> notes;
  } cases[] = {
      {"a swap", {advised_peer(a, x), advised_peer(b, y)}, advice_of({advised_peer(a, y), advised_peer(b, x)}),
       {{a, {net_y}}, {b, {net_x}}}, {}},
      {"a swap told the other way round", {advised_peer(a, x), advised_peer(b, y)},
       advice_of({advised_peer(b, x), advised_peer(a, y)}), {{a, {net_y}}, {b, {net_x}}}, {}},
      {"a three-way cycle", {advised_peer(a, x), advised_peer(b, y), advised_peer(c, z)},
       advice_of({advised_peer(a, y), advised_peer(b, z), advised_peer(c, x)}),
       {{a, {net_y}}, {b, {net_z}}, {c, {net_x}}}, {}},
      {"a handover with the new peer first", {advised_peer(a, x)},
       advice_of({advised_peer(n, x), advised_peer(a, "")}), {{a, {}}, {n, {net_x}}},
       {"holding " + k10(n) + " at direct", k10(a) + " is now a probe"}},
      {"a handover through remove", {advised_peer(a, x)}, advice_of({advised_peer(n, x)}, "\"" + a + "\""),
       {{n, {net_x}}}, {"holding " + k10(n) + " at direct", "released " + k10(a)}},
      {"a holder advised with it and released too", {advised_peer(a, x)},
       advice_of({advised_peer(n, x), advised_peer(a, x + "," + y)}, "\"" + a + "\""), {{n, {net_x}}},
       {"holding " + k10(n) + " at direct", "released " + k10(a)}},
      {"a swap undone: the holder refused for its endpoint", {advised_peer(a, x), advised_peer(b, y)},
       advice_of({advised_peer(a, y), nowhere}), {{a, {net_x}}, {b, {net_y}}},
       {"refused " + k10(a) + " - 203.0.113.96/27 is carried by " + k10(b), "refused " + k10(b) + " at nowhere"}},
      {"a chain undone from its end", {advised_peer(a, x), advised_peer(b, y)},
       advice_of({advised_peer(n, y), advised_peer(b, x), advised_peer(a, R"("203.0.113.999/32")")}),
       {{a, {net_x}}, {b, {net_y}}},
       {"refused " + k10(n) + " - 203.0.113.96/27 is carried by " + k10(b),
        "refused " + k10(b) + " - 203.0.113.64/27 is carried by " + k10(a),
        "refused " + k10(a) + " - 203.0.113.999/32 is not an IPv4 prefix"}},
      {"contested by a holder that keeps it", {advised_peer(a, x)},
       advice_of({advised_peer(n, x), advised_peer(a, x)}), {{a, {net_x}}},
       {"refused " + k10(n) + " - 203.0.113.64/27 is carried by " + k10(a)}},
      {"contested by a holder left out of the answer", {advised_peer(a, x)}, advice_of({advised_peer(n, x)}),
       {{a, {net_x}}}, {"refused " + k10(n) + " - 203.0.113.64/27 is carried by " + k10(a)}},
      {"contested by two newcomers", {}, advice_of({advised_peer(n, x), advised_peer(c, x + "," + z)}),
       {{n, {net_x}}},
       {"holding " + k10(n) + " at direct", "refused " + k10(c) + " - 203.0.113.64/27 is carried by " + k10(n)}},
      {"a newcomer refused for a kept network names the other's first", {advised_peer(a, y)},
       advice_of({advised_peer(c, x + "," + y), advised_peer(n, x)}), {{a, {net_y}}, {n, {net_x}}},
       {"refused " + k10(c) + " - 203.0.113.96/27 is carried by " + k10(a), "holding " + k10(n) + " at direct"}},
      {"a newcomer advised and released", {}, advice_of({advised_peer(n, x)}, "\"" + n + "\""), {},
       {"holding " + k10(n) + " at direct", "released " + k10(n)}},
      // A key advised twice is taken as its last advice says, even when that one is refused.
      {"a holder advised twice", {advised_peer(a, x)}, advice_of({advised_peer(a, y), advised_peer(a, z)}),
       {{a, {net_z}}}, {}},
      {"a holder advised twice, the last refused", {advised_peer(a, x), advised_peer(b, y)},
       advice_of({advised_peer(a, z), advised_peer(b, x), nowhere_a}), {{a, {net_x}}, {b, {net_y}}},
       {"refused " + k10(b) + " - 203.0.113.64/27 is carried by " + k10(a), "refused " + k10(a) + " at nowhere"}},
      {"a newcomer advised twice, the last refused", {}, advice_of({advised_peer(n, x), nowhere_n}), {},
       {"refused " + k10(n) + " at nowhere"}},
      {"a newcomer refused, then advised again", {}, advice_of({nowhere_n, advised_peer(n, x)}), {{n, {net_x}}},
       {"refused " + k10(n) + " at nowhere", "holding " + k10(n) + " at direct"}},
  };
  for (const Case& test : cases) {
    PathState state = fresh_state();
    // The engine starts as the fresh bookkeeping has it and is then only told the changes.
    EngineNetworks engine = carried_as_kept(state);
    auto outcome = apply_advice(state, advice_of(test.before), own_networks, pc_key, reported);
    ASSERT_TRUE(outcome.has_value()) << test.name;
    tell_engine(engine, outcome->changes);
    // After the setup answer the engine and the bookkeeping must already agree, so any
    // disagreement later comes from the answer under test.
    ASSERT_EQ(engine, carried_as_kept(state)) << test.name << ": before";
    state.notes.clear();

    outcome = apply_advice(state, test.answer, own_networks, pc_key, reported);
    ASSERT_TRUE(outcome.has_value()) << test.name;
    EXPECT_EQ(state.held, test.after) << test.name;
    EXPECT_EQ(state.notes, test.notes) << test.name;
    // Applying the answer's changes in their order must give the engine exactly the owner the
    // bookkeeping names for each network, whether networks were swapped, handed over or the move
    // was undone.
    tell_engine(engine, outcome->changes);
    EXPECT_EQ(engine, carried_as_kept(state)) << test.name << ": every network with the peer the bookkeeping names";
    // The shortcut for unchanged advice stays: a peer whose networks changed gets its full list.
    for (const PeerChange& change : outcome->changes) {
      if (const auto* set = std::get_if<SetPeer>(&change)) {
        const auto held = state.held.find(set->key);
        ASSERT_NE(held, state.held.end()) << test.name << ": a peer told to the engine is held";
        // Every SetPeer carries the full held list, including those marked unchanged.
        EXPECT_EQ(set->networks, held->second) << test.name;
      }
    }

    // Asked again, the same answer moves nothing more, and the engine still agrees.
    const Held settled = state.held;
    state.notes.clear();
    // Replaying the same answer must move no network.
    outcome = apply_advice(state, test.answer, own_networks, pc_key, reported);
    ASSERT_TRUE(outcome.has_value()) << test.name;
    EXPECT_EQ(state.held, settled) << test.name << ": again";
    tell_engine(engine, outcome->changes);
    EXPECT_EQ(engine, carried_as_kept(state)) << test.name << ": again";
  }
}

// With one place left among the held peers, a key advised twice takes that place at most once,
// and only while its last advice stands.
TEST(ApplyAdvice, AKeyAdvisedTwiceInOneAnswerNeedsOnePlaceAndOnlyWhileItsLastAdviceStands) {
  const std::string x = key_text(20), y = key_text(21);
  // Advice for x with an endpoint that is always refused.
  const std::string x_nowhere = R"({"public_key":")" + x + R"(","endpoint":"nowhere"})";
  // The overflow note for one peer refused for lack of room.
  const std::string one_more = "refused 1 more advised peer(s) - at most 256 are held at once";
  struct Case {
    const char* name;
    std::vector<std::string> peers;
    std::string taken;  // the key that takes the last place
    std::vector<std::string> notes;
  } cases[] = {
      {"advised twice", {advised_peer(x, ""), advised_peer(x, "")}, x, {"holding " + k10(x) + " at probe"}},
      {"its last advice refused leaves the place to the next",
       {advised_peer(x, ""), x_nowhere, advised_peer(y, "")}, y,
       {"refused " + k10(x) + " at nowhere", "holding " + k10(y) + " at probe"}},
      {"a refused advice takes no place", {x_nowhere, advised_peer(y, ""), advised_peer(x, "")}, y,
       {"refused " + k10(x) + " at nowhere", "holding " + k10(y) + " at probe", one_more}},
  };
  for (const Case& c : cases) {
    PathState state = fresh_state();
    // 255 probes are held, leaving one of the 256 places for the case's peers.
    ASSERT_TRUE(apply_advice(state, probes(0, static_cast<int>(most_held_peers) - 1), own_networks, pc_key, reported));
    state.notes.clear();
    auto outcome = apply_advice(state, advice_of(c.peers), own_networks, pc_key, reported);
    ASSERT_TRUE(outcome.has_value()) << c.name;
    EXPECT_EQ(state.held.size(), most_held_peers) << c.name;
    // Only the peer whose last advice in the answer stands takes the last place; a refused advice
    // does not hold it.
    EXPECT_TRUE(state.held.contains(c.taken)) << c.name;
    EXPECT_EQ(state.notes, c.notes) << c.name;
  }
}

}  // namespace
}  // namespace vornik

// The status each caller sees, built from an engine value made in memory.

#include "service/status_snapshot.h"

#include <gtest/gtest.h>

#include "door_fixtures.h"

namespace vornik {
namespace {

using testing::admin;
using testing::alice;
using testing::bob;
using testing::owned_profile;
using testing::unidentified;

// A fixed Unix time in seconds. The last_used_at and last_connected_at values below are set
// relative to it.
constexpr std::uint64_t now = 1'800'000'000;
constexpr std::uint64_t day = 86'400;

// An empty handshake_age means no server handshake yet. Its status then shows handshake_age -1.
Tunnel tunnel_for(const std::string& id, std::optional<std::uint64_t> handshake_age) {
  Tunnel tunnel;
  tunnel.profile_id = id;
  tunnel.server_handshake_age = handshake_age;
  return tunnel;
}

// Lists the ids in their shown order, with a star on the one marked current, so one vector checks
// both visibility and the current mark.
std::vector<std::string> ids_of(const Status& status) {
  std::vector<std::string> ids;
  for (const auto& p : status.profiles) ids.push_back(p.id + (p.current ? "*" : ""));
  return ids;
}

// Alice's, Bob's and an unowned profile; Bob's is the state's current one.
Engine three_users() {
  // The order matters. A caller who cannot see the state's current profile is shown the first
  // profile they can see, so Alice gets aaaa0001 rather than aaaa0002.
  Engine engine;
  engine.state.profiles = {owned_profile("aaaa0001", alice.sid), owned_profile("bbbb0001", bob.sid),
                           owned_profile("0000open", ""), owned_profile("aaaa0002", alice.sid)};
  engine.state.current = "bbbb0001";
  return engine;
}

// A caller sees the profiles owned by their SID plus unowned ones, while the admin sees all. When
// the current profile is hidden from a caller, their first visible profile is marked current for
// that snapshot only.
TEST(StatusSnapshot, EachCallerSeesOnlyTheProfilesTheyMayChange) {
  struct Case {
    const char* who;
    Caller caller;
    std::vector<std::string> profiles;  // "*" marks the one shown as current
    std::string current;
  };
  const std::vector<Case> cases = {
      {"alice", alice, {"aaaa0001*", "0000open", "aaaa0002"}, "aaaa0001"},
      {"bob", bob, {"bbbb0001*", "0000open"}, "bbbb0001"},
      {"admin", admin, {"aaaa0001", "bbbb0001*", "0000open", "aaaa0002"}, "bbbb0001"},
      {"unidentified", unidentified, {"0000open*"}, "0000open"},
      {"another user", Caller{"S-1-22-1-4242", false}, {"0000open*"}, "0000open"},
      // SIDs that differ only in case are different users.
      {"alice in capitals", Caller{"s-1-22-1-1001", false}, {"0000open*"}, "0000open"},
  };
  const Engine engine = three_users();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const Status status = status_snapshot(engine, c.caller, now);
    EXPECT_EQ(ids_of(status), c.profiles);
    EXPECT_EQ(status.current, c.current);
    // Looks up the profile shown as current, so the top-level label, username and server can be
    // compared with its members.
    const ProfileState* shown = find_profile(engine.state.profiles, c.current);
    EXPECT_EQ(status.label, shown->label);
    EXPECT_EQ(status.username, shown->username);
    EXPECT_EQ(status.server, shown->server);
    EXPECT_TRUE(status.signed_in);
  }
  // The state itself is not changed by what a caller is shown.
  EXPECT_EQ(engine.state.current, "bbbb0001");
}

// Alice sees no profile while Bob's tunnel is up. Her status is disconnected with handshake_age -1
// and carries none of Bob's byte counts or his message. Only auto_connect, the version text and
// other_account are filled in.
TEST(StatusSnapshot, ACallerWhoSeesNoProfileWhileAnotherUsersTunnelIsUp) {
  Engine engine;
  engine.state.profiles = {owned_profile("bbbb0001", bob.sid)};
  engine.state.current = "bbbb0001";
  engine.state.auto_connect = true;
  engine.tunnel = tunnel_for("bbbb0001", 3);
  engine.tunnel->rx_bytes = 10;
  engine.shown_message = ShownMessage{"bbbb0001", said_from_str("about bob")};

  const Status status = status_snapshot(engine, alice, now);
  Status expected;
  expected.state = "disconnected";
  expected.handshake_age = -1;
  expected.auto_connect = true;
  expected.version = "0.9.2 (81bd5a66)";
  expected.other_account = true;
  EXPECT_EQ(status, expected);

  // Bob sees his own tunnel and no other account.
  const Status bobs = status_snapshot(engine, bob, now);
  EXPECT_EQ(bobs.state, "connected");
  EXPECT_FALSE(bobs.other_account);
  EXPECT_EQ(bobs.message, "about bob");
  // A tunnel of a profile that was deleted is nobody's other account.
  engine.state.profiles.clear();
  EXPECT_FALSE(status_snapshot(engine, alice, now).other_account);
}

// The word is connected while the handshake age is below 180 and connecting from 180 on or with no
// handshake. For example, 179 gives connected and 180 gives connecting. The largest uint64 age is
// shown as the largest int64.
TEST(StatusSnapshot, TunnelStateWordFollowsTheServerHandshake) {
  struct Case {
    std::optional<std::uint64_t> age;
    std::string word;
    std::int64_t shown_age;
  };
  const std::vector<Case> cases = {
      {0, "connected", 0},
      {179, "connected", 179},
      {180, "connecting", 180},
      {std::nullopt, "connecting", -1},
      {std::numeric_limits<std::uint64_t>::max(), "connecting", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word + " " + std::to_string(c.shown_age));
    Engine engine = three_users();
    engine.tunnel = tunnel_for("aaaa0001", c.age);
    const Status status = status_snapshot(engine, alice, now);
    EXPECT_EQ(status.state, c.word);
    EXPECT_EQ(status.handshake_age, c.shown_age);
    // profiles[0] is aaaa0001, Alice's first visible profile and the one holding the tunnel.
    EXPECT_EQ(status.profiles[0].word, c.word);
    // Bob's shown profile has no tunnel; the word of Alice's profile is for her to see only.
    const Status bobs = status_snapshot(engine, bob, now);
    EXPECT_EQ(bobs.state, "disconnected");
    EXPECT_EQ(bobs.handshake_age, -1);
    // An administrator sees the word on the tunnel's profile though another profile is shown.
    const Status admins = status_snapshot(engine, admin, now);
    // The admin is shown bbbb0001, which has no tunnel, so the top-level state is disconnected.
    // The list entry for aaaa0001 still carries the tunnel's word.
    EXPECT_EQ(admins.state, "disconnected");
    EXPECT_EQ(admins.profiles[0].word, c.word);
  }
}

// A pending retry_at shows connecting only when the profile shown is the state's current one. With
// no profiles at all, a pending retry still shows disconnected.
TEST(StatusSnapshot, APendingRetryShowsConnectingForTheCurrentProfileOnly) {
  Engine engine = three_users();
  engine.retry_at = MonotonicClock::now() + std::chrono::seconds(30);
  EXPECT_EQ(status_snapshot(engine, bob, now).state, "connecting");
  EXPECT_EQ(status_snapshot(engine, admin, now).state, "connecting");
  // Alice is shown her own first profile, which is not the current one.
  EXPECT_EQ(status_snapshot(engine, alice, now).state, "disconnected");
  engine.retry_at.reset();
  EXPECT_EQ(status_snapshot(engine, bob, now).state, "disconnected");
  // No profile to show at all.
  engine.state.profiles.clear();
  engine.retry_at = MonotonicClock::now();
  EXPECT_EQ(status_snapshot(engine, bob, now).state, "disconnected");
}

TEST(StatusSnapshot, TheShownMessageOnlyForItsProfileOrForEveryone) {
  // Fills the English text of delete_unreachable with ws set to acme. A status that carries it
  // holds the filled text, the code and the arguments.
  const Said said = said_with(english_of("delete_unreachable"), {{"ws", "acme"}});
  struct Case {
    std::string message_profile;
    Caller caller;
    bool carried;
  };
  // A message reaches a caller when it is tied to the profile that caller is shown, or when its
  // profile id is empty. Bob and the admin are both shown bbbb0001, and Alice is shown aaaa0001.
  const std::vector<Case> cases = {
      {"bbbb0001", bob, true},
      {"bbbb0001", alice, false},  // held back: Alice is shown another profile
      {"bbbb0001", admin, true},
      {"", alice, true},
      {"", unidentified, true},
      {"aaaa0001", alice, true},
      {"aaaa0001", bob, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message_profile + " to " + c.caller.sid);
    Engine engine = three_users();
    engine.shown_message = ShownMessage{c.message_profile, said};
    const Status status = status_snapshot(engine, c.caller, now);
    if (c.carried) {
      EXPECT_EQ(status.message, "The server could not be reached, so this PC is still listed in the workspace acme.");
      EXPECT_EQ(status.message_code, "delete_unreachable");
      EXPECT_EQ(status.message_args, (Args{{"ws", "acme"}}));
    } else {
      EXPECT_EQ(status.message, "");
      EXPECT_EQ(status.message_code, "");
      EXPECT_TRUE(status.message_args.empty());
    }
    // Reading never clears it.
    EXPECT_TRUE(engine.shown_message.has_value());
  }
}

// While saving fails every caller is told, in place of the shown message, which the engine keeps:
// once a save works, the shown message is carried again to those it concerns.
TEST(StatusSnapshot, AFailedSaveIsToldToEveryCallerAndTheShownMessageComesBackAfterIt) {
  const std::string reason = "/var/lib/vornik-vpn/state.bin.new: No space left on device (os error 28)";
  const Said about_bob = said_with(english_of("delete_unreachable"), {{"ws", "acme"}});
  struct Case {
    const char* who;
    Caller caller;
    std::string message_after;  // once the save works again
  };
  const std::vector<Case> cases = {
      {"bob, whom the shown message concerns", bob, about_bob.text},
      {"alice, shown another profile", alice, ""},
      {"admin", admin, about_bob.text},
      {"a caller who sees no profile", Caller{"S-1-22-1-4242", false}, ""},
  };
  Engine engine;
  engine.state.profiles = {owned_profile("aaaa0001", alice.sid), owned_profile("bbbb0001", bob.sid)};
  engine.state.current = "bbbb0001";
  engine.shown_message = ShownMessage{"bbbb0001", about_bob};
  engine.save_failure = reason;
  // Each caller, even one who sees no profile, gets code state_not_saved with the failure text as
  // its single reason argument.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const Status failing = status_snapshot(engine, c.caller, now);
    EXPECT_EQ(failing.message, "This PC could not save your profiles: " + reason + ". It keeps trying.");
    EXPECT_EQ(failing.message_code, "state_not_saved");
    EXPECT_EQ(failing.message_args, (Args{{"reason", reason}}));
  }
  // The snapshot neither clears nor replaces the shown message, so it is still there once saving
  // works.
  ASSERT_TRUE(engine.shown_message.has_value());
  EXPECT_EQ(engine.shown_message->said, about_bob);

  // With the failure cleared, the ordinary rule applies again. Bob and the admin are shown
  // bbbb0001 and get the message, while Alice and the unknown caller get none.
  engine.save_failure.reset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const Status saved = status_snapshot(engine, c.caller, now);
    EXPECT_EQ(saved.message, c.message_after);
    EXPECT_EQ(saved.message_code, c.message_after.empty() ? "" : "delete_unreachable");
  }
}

// Shows the precedence among words for a profile without a tunnel. disabled wins over a missing
// token, and limit counts only while a token is held. A stale last_used_at wins over
// must_change_password, and a stored needs_signin verdict is ignored while a token remains. 30
// days before now is stale and 29 is not. A future last_used_at or 0 is never stale.
TEST(StatusSnapshot, ProfileWordsInTheirOrder) {
  struct Case {
    const char* what;
    std::function<void(ProfileState&)> change;
    std::string word;
  };
  const std::vector<Case> cases = {
      {"fresh", [](ProfileState&) {}, "never_used"},
      {"connected once", [](ProfileState& p) { p.last_connected_at = now - day; }, "idle"},
      {"disabled beats everything after it",
       [](ProfileState& p) {
         p.last_state = LastState::disabled;
         p.token.clear();
       },
       "disabled"},
      {"removed", [](ProfileState& p) { p.last_state = LastState::removed; }, "removed"},
      {"limit while signed in", [](ProfileState& p) { p.last_state = LastState::limit; }, "limit"},
      {"limit signed out",
       [](ProfileState& p) {
         p.last_state = LastState::limit;
         p.token.clear();
       },
       "needs_signin"},
      {"signed out", [](ProfileState& p) { p.token.clear(); }, "needs_signin"},
      {"needs_signin verdict while still holding a token", [](ProfileState& p) { p.last_state = LastState::needs_signin; },
       "never_used"},
      {"used 30 days ago", [](ProfileState& p) { p.last_used_at = now - 30 * day; }, "needs_signin"},
      {"used 29 days ago", [](ProfileState& p) { p.last_used_at = now - 29 * day; }, "never_used"},
      {"used 29 days ago and connected",
       [](ProfileState& p) {
         p.last_used_at = now - 29 * day;
         p.last_connected_at = 5;
       },
       "idle"},
      {"used in the future", [](ProfileState& p) { p.last_used_at = now + 365 * day; }, "never_used"},
      {"never used at all (0)", [](ProfileState& p) { p.last_used_at = 0; }, "never_used"},
      {"stale beats the password change",
       [](ProfileState& p) {
         p.last_used_at = now - 31 * day;
         p.must_change_password = true;
       },
       "needs_signin"},
      {"password change", [](ProfileState& p) { p.must_change_password = true; }, "change_password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine;
    engine.state.profiles = {owned_profile("aaaa0001", alice.sid)};
    // Baseline before each change: used one day ago, which is recent enough not to be stale.
    engine.state.profiles[0].last_used_at = now - day;
    c.change(engine.state.profiles[0]);
    const Status status = status_snapshot(engine, alice, now);
    ASSERT_EQ(status.profiles.size(), 1u);
    EXPECT_EQ(status.profiles[0].word, c.word);
  }
}

// A tunnel on the profile makes its word connected, even over a stored disabled verdict.
TEST(StatusSnapshot, ATunnelOverridesTheStoredVerdictInTheWord) {
  Engine engine;
  engine.state.profiles = {owned_profile("aaaa0001", alice.sid)};
  engine.state.profiles[0].last_state = LastState::disabled;
  engine.tunnel = tunnel_for("aaaa0001", 10);
  EXPECT_EQ(status_snapshot(engine, alice, now).profiles[0].word, "connected");
}

// The fifth summary value is the server with scheme and trailing slash removed. It is not a stored
// member. The word is idle because last_connected_at is set, and the last two flags are both true
// for this signed-in current profile.
TEST(StatusSnapshot, SummariesCarryTheStoredMembers) {
  Engine engine;
  ProfileState p = owned_profile("aaaa0001", "");
  p.label = "Work";
  p.typed = "vpn.example.com/";
  p.server = "https://vpn.example.com/";
  p.username = "ana";
  p.last_sites = 7;
  p.last_connected_at = 1234;
  engine.state.profiles = {p};
  engine.state.current = "aaaa0001";
  engine.state.profiles.push_back(owned_profile("aaaa0002", "", ""));
  const Status status = status_snapshot(engine, alice, now);
  ASSERT_EQ(status.profiles.size(), 2u);
  EXPECT_EQ(status.profiles[0],
            (ProfileSummary{"aaaa0001", "Work", "vpn.example.com/", "https://vpn.example.com/", "vpn.example.com", "ana",
                            "idle", 7, 1234, true, true}));
  // The second profile reads as neither signed in nor current.
  EXPECT_FALSE(status.profiles[1].signed_in);
  EXPECT_FALSE(status.profiles[1].current);
  // The top-level must_change_password follows the shown profile, which here does not need a
  // change.
  EXPECT_FALSE(status_snapshot(engine, alice, now).must_change_password);
}

// The top-level signed_in, must_change_password, label and username come from the profile the
// caller is shown, not from the state's current profile.
TEST(StatusSnapshot, TheShownProfilesOwnMembers) {
  struct Case {
    const char* what;
    Caller caller;
    bool signed_in;
    bool must_change_password;
    std::string current;
  };
  // Bob's current profile is signed out and must change its password; Alice's first is fine.
  const std::vector<Case> cases = {
      {"bob is shown his own", bob, false, true, "bbbb0001"},
      {"an administrator is shown the current one", admin, false, true, "bbbb0001"},
      {"alice is shown hers, not bob's", alice, true, false, "aaaa0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine = three_users();
    ProfileState* bobs = find_profile(engine.state.profiles, "bbbb0001");
    bobs->token.clear();
    bobs->must_change_password = true;
    const Status status = status_snapshot(engine, c.caller, now);
    EXPECT_EQ(status.signed_in, c.signed_in);
    EXPECT_EQ(status.must_change_password, c.must_change_password);
    EXPECT_EQ(status.current, c.current);
    // These checks rely on owned_profile deriving label and username from the id.
    EXPECT_EQ(status.label, "label " + c.current);
    EXPECT_EQ(status.username, "user-" + c.current);
  }
}

TEST(StatusSnapshot, TheCallersTunnelFillsAddressSitesCollisionsAndCounters) {
  Engine engine = three_users();
  Tunnel tunnel = tunnel_for("aaaa0001", 12);
  tunnel.plan.address = {10, 8, 0, 2};
  tunnel.rx_bytes = std::numeric_limits<std::uint64_t>::max();
  tunnel.tx_bytes = 77;
  tunnel.collisions = {"10.1.0.0/16 collides with this PC's network"};
  tunnel.collided = {Collided{"10.1.0.0/16", "Office"}};
  tunnel.profile.sites = {
      Site{"s1", "Office", "up", "d1", {"10.1.0.0/16", "10.2.0.0/16"}},
      Site{"s2", "Lab", "down", "d2", {"10.3.0.0/16", "not a network"}},
      Site{"s3", "Empty", "up", "d3", {}},
      Site{"s4", "Loose", "up", "d4", {"10.4.0.9/16"}},  // read as 10.4.0.0/16
  };
  tunnel.path_state = PathState{};
  tunnel.path_state->held = {{"peer1=", {parse_ipv4_net("10.2.0.0/16").value()}},
                             {"peer2=", {parse_ipv4_net("10.3.2.0/24").value(), parse_ipv4_net("10.4.0.0/16").value()}}};
  // Copies are taken because the tunnel is moved into the engine next.
  const std::vector<std::string> collisions = tunnel.collisions;
  const std::vector<Collided> collided = tunnel.collided;
  engine.tunnel = std::move(tunnel);

  const Status status = status_snapshot(engine, alice, now);
  EXPECT_EQ(status.address, "10.8.0.2");
  EXPECT_EQ(status.rx_bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(status.tx_bytes, 77u);
  EXPECT_EQ(status.handshake_age, 12);
  EXPECT_EQ(status.collisions, collisions);
  EXPECT_EQ(status.collided, collided);
  EXPECT_EQ(status.sites, (std::vector<SiteStatus>{
                              {"Office", "s1", "up", "direct", {"10.1.0.0/16", "10.2.0.0/16"}},
                              {"Lab", "s2", "down", "relay", {"10.3.0.0/16", "not a network"}},  // only a /24 inside
                              {"Empty", "s3", "up", "relay", {}},
                              {"Loose", "s4", "up", "direct", {"10.4.0.9/16"}},
                          }));

  // Without direct paths every site goes by the relay.
  engine.tunnel->path_state.reset();
  for (const auto& site : status_snapshot(engine, alice, now).sites) EXPECT_EQ(site.path, "relay");

  // Another caller who is shown another profile gets none of it.
  const Status bobs = status_snapshot(engine, bob, now);
  EXPECT_EQ(bobs.address, "");
  EXPECT_TRUE(bobs.sites.empty());
  EXPECT_TRUE(bobs.collisions.empty());
  EXPECT_TRUE(bobs.collided.empty());
  EXPECT_EQ(bobs.rx_bytes, 0u);
  EXPECT_EQ(bobs.tx_bytes, 0u);
  EXPECT_TRUE(bobs.other_account);
}

}  // namespace
}  // namespace vornik

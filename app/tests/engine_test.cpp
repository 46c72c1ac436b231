/*
 * Tests the engine's lookup and snapshot helpers, then its work on an Engine held in memory:
 * dropping a tunnel, a loop turn that makes a due connect attempt and schedules its retry, quiet
 * saving again after a failed save, and stopping. The fixture points STATE_DIRECTORY at a
 * temporary folder and opens a log file there. Each test judges effects by the log's text, by
 * whether state.bin exists, and by the engine's fields.
 */
#include "service/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/file.h"
#include "service/run_engine.h"
#include "service/state_file.h"
#include "service/unix_time.h"
#include "test_support.h"

namespace vornik {
namespace {

using ::testing::HasSubstr;
using testing::read_text;
using testing::TempDir;

// Builds a signed-in profile with a token and two managed peers; tests read a managed size of 2 as
// "peers not forgotten".
ProfileState stored_profile(const std::string& id, const std::string& token = "tok") {
  ProfileState p;
  p.id = id;
  p.label = "label " + id;
  p.server = "https://vpn.example.com";
  p.username = "user";
  p.token = Secret(token);
  p.managed = {"peer-a=", "peer-b="};
  return p;
}

TEST(FindProfile, FirstExactMatchInListOrder) {
  std::vector<ProfileState> profiles = {stored_profile("abc"), stored_profile("abcd"),
                                        stored_profile("abcd")};
  // The duplicate now differs in content, so returning the third entry could not pass as equal to
  // the second.
  profiles[2].label = "second abcd";
  // Among duplicate ids, the first in list order wins; matching is exact and case-sensitive, so a
  // prefix, another case or an empty id gives null.
  EXPECT_EQ(find_profile(profiles, "abcd"), &profiles[1]);
  EXPECT_EQ(find_profile(profiles, "abc"), &profiles[0]);
  EXPECT_EQ(find_profile(profiles, "ab"), nullptr);
  EXPECT_EQ(find_profile(profiles, "ABC"), nullptr);
  EXPECT_EQ(find_profile(profiles, ""), nullptr);
  // The const overload must return the same element as the mutable one.
  const auto& read_only = profiles;
  EXPECT_EQ(find_profile(read_only, "abcd"), &profiles[1]);
}

TEST(SnapshotProfiles, RecordsInListOrderWithTheCurrentId) {
  State state;
  state.profiles = {stored_profile("22222222"), stored_profile("11111111")};
  // A non-default field on the first profile shows that the record copies the stored values, not
  // defaults.
  state.profiles[0].last_sites = 4;
  state.current = "11111111";
  const ProfilesSnapshot snapshot = snapshot_profiles(state);
  ASSERT_EQ(snapshot.records.size(), 2u);
  // The records keep list order ("22222222" first, not sorted) and equal each profile's
  // ProfileRecord part.
  EXPECT_EQ(snapshot.records[0], static_cast<const ProfileRecord&>(state.profiles[0]));
  EXPECT_EQ(snapshot.records[1], static_cast<const ProfileRecord&>(state.profiles[1]));
  EXPECT_EQ(snapshot.current, "11111111");
}

class EngineWork : public ::testing::Test {
 protected:
  void SetUp() override {
    // save_state writes under dir_/state, which saved() checks for state.bin.
    testing::set_env("STATE_DIRECTORY", (dir_ / "state").string());
    engine_.log = open_log(dir_ / "test-log.txt");
    engine_.state.version = 2;
    engine_.state.profiles = {stored_profile("a0000000"), stored_profile("b0000000")};
    engine_.state.current = "a0000000";
    engine_.state.want_connected = true;
    engine_.started = MonotonicClock::now();
  }
  std::string log() const { return read_text(dir_ / "test-log.txt"); }
  bool saved() const { return std::filesystem::exists(dir_ / "state" / "state.bin"); }

  TempDir dir_;
  Engine engine_;
};

// With no tunnel, a drop logs nothing, does not save and keeps every profile's peers.
TEST_F(EngineWork, DropWithoutATunnelDoesNothing) {
  drop_tunnel(engine_, "disconnected");
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(saved());
  EXPECT_EQ(engine_.state.profiles[0].managed.size(), 2u);
}

TEST_F(EngineWork, DropLogsTheReasonForgetsPeersStampsAFreshHandshakeAndSaves) {
  const struct {
    std::optional<std::uint64_t> handshake_age;
    bool stamped;
  } cases[] = {{0, true}, {179, true}, {180, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    // The state folder is removed each round, so saved() reflects only this round's save.
    std::filesystem::remove_all(dir_ / "state");
    // Restores the tunnel's profile, with last_connected_at 0 and its two peers, before each case.
    engine_.state.profiles[1] = stored_profile("b0000000");
    engine_.tunnel = Tunnel{c.handshake_age, "b0000000"};
    // Taken before the drop, so a stamp of at least `before` proves a fresh Unix time.
    const std::uint64_t before = unix_now();
    drop_tunnel(engine_, "switching profiles");
    EXPECT_FALSE(engine_.tunnel.has_value());
    EXPECT_TRUE(log().ends_with(" switching profiles\n")) << log();
    EXPECT_TRUE(engine_.state.profiles[1].managed.empty());
    EXPECT_EQ(engine_.state.profiles[0].managed.size(), 2u) << "only the tunnel's profile";
    if (c.stamped) {
      EXPECT_GE(engine_.state.profiles[1].last_connected_at, before);
    } else {
      EXPECT_EQ(engine_.state.profiles[1].last_connected_at, 0u);
    }
    EXPECT_TRUE(saved());
  }
}

// The tunnel names a profile that is not in the list, yet the drop still logs its reason and
// saves.
TEST_F(EngineWork, DropSavesAlsoWhenTheProfileIsGone) {
  engine_.tunnel = Tunnel{5, "gone0000"};
  drop_tunnel(engine_, "ended by the server");
  EXPECT_TRUE(log().ends_with(" ended by the server\n"));
  EXPECT_TRUE(saved());
}

// A retry_at in the future is left as it is, and an absent retry_at means no attempt; neither turn
// logs.
TEST_F(EngineWork, TurnWaitsForThePendingAttempt) {
  const auto now = MonotonicClock::now();
  engine_.retry_at = now + std::chrono::seconds(5);
  engine_turn(engine_, now);
  EXPECT_EQ(engine_.retry_at, now + std::chrono::seconds(5));
  EXPECT_EQ(log(), "");
  engine_.retry_at.reset();
  engine_turn(engine_, now);
  EXPECT_EQ(log(), "");
}

TEST_F(EngineWork, ADueAttemptConnectsAndAFailureRetriesIn30Seconds) {
  const auto now = MonotonicClock::now();
  // A retry_at equal to now counts as due.
  engine_.retry_at = now;
  engine_turn(engine_, now);
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr(" connect: "));
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->profile_id, "a0000000");
  // After the line's first 30 characters, the log holds exactly the shown sentence and a line
  // feed, so the logged and shown texts match.
  EXPECT_EQ(text.substr(30), engine_.shown_message->said.text + "\n");
  ASSERT_TRUE(engine_.retry_at.has_value());
  // The two bounds bracket the retry at 30 seconds after the turn's `now`, whatever time the turn
  // took.
  EXPECT_GE(*engine_.retry_at, now + std::chrono::seconds(30));
  EXPECT_LE(*engine_.retry_at, MonotonicClock::now() + std::chrono::seconds(30));
}

// Each case makes the current profile no longer worth connecting: the failed attempt leaves no
// retry, but a message is still shown.
TEST_F(EngineWork, AFailedAttemptIsNotRetriedWhenNoLongerWanted) {
  const struct {
    const char* name;
    std::function<void(Engine&)> change;
  } cases[] = {
      {"signed out", [](Engine& e) { e.state.profiles[0].token = Secret(); }},
      {"password change", [](Engine& e) { e.state.profiles[0].must_change_password = true; }},
      {"not wanted", [](Engine& e) { e.state.want_connected = false; }},
  };
  for (const auto& c : cases) {
    // SetUp restores the two profiles, the current id and the wish to connect before each case's
    // change.
    SetUp();
    c.change(engine_);
    const auto now = MonotonicClock::now();
    engine_.retry_at = now;
    engine_turn(engine_, now);
    EXPECT_FALSE(engine_.retry_at.has_value()) << c.name;
    EXPECT_TRUE(engine_.shown_message.has_value()) << c.name;
  }
}

// With no current profile, a due attempt only clears retry_at, and the earlier message and the log
// stay untouched.
TEST_F(EngineWork, ADueAttemptWithoutACurrentProfileChangesNothingElse) {
  engine_.state.current = "";
  engine_.shown_message = ShownMessage{"b0000000", said_from_str("earlier")};
  const auto now = MonotonicClock::now();
  engine_.retry_at = now;
  engine_turn(engine_, now);
  EXPECT_FALSE(engine_.retry_at.has_value());
  EXPECT_EQ(engine_.shown_message->said.text, "earlier");
  EXPECT_EQ(log(), "");
}

// A change whose save failed reaches the disk at the first turn after the folder takes it again,
// without a request; the turns in between try quietly. Without a failed save a turn writes nothing.
TEST_F(EngineWork, ATurnSavesAgainWhileTheLastSaveFailedAndOnlyThen) {
  const auto now = MonotonicClock::now();
  // No save has failed yet, so this turn writes no state file.
  engine_turn(engine_, now);
  EXPECT_FALSE(saved());

  // A plain file where the state folder should be makes the save fail.
  testing::write_text(dir_ / "state", "a file where the folder should be");
  engine_.state.profiles[0].label = "renamed";
  save_state(engine_);
  ASSERT_TRUE(engine_.save_failure.has_value());
  const std::string failed = log();
  EXPECT_THAT(failed, HasSubstr(" saving the state: "));
  // The turns in between retry while the failure lasts, adding no log line.
  for (int turn = 1; turn <= 3; ++turn) engine_turn(engine_, now + std::chrono::seconds(turn));
  EXPECT_TRUE(engine_.save_failure.has_value());
  EXPECT_EQ(log(), failed) << "one line for the whole run";

  // With the blocking file gone, the next turn can create the folder and save.
  std::filesystem::remove(dir_ / "state");
  engine_turn(engine_, now + std::chrono::seconds(4));
  EXPECT_FALSE(engine_.save_failure.has_value());
  EXPECT_TRUE(log().ends_with(" the state was saved again\n")) << log();
  auto bytes = os::read_whole_file(dir_ / "state" / "state.bin");
  ASSERT_TRUE(bytes.has_value());
  // Unsealing the saved bytes shows that the rename made before the failure reached the disk.
  auto state = unseal_state(dir_ / "state", *bytes);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->profiles[0].label, "renamed");

  const std::string after = log();
  // After the successful save, a turn writes nothing more to the log.
  engine_turn(engine_, now + std::chrono::seconds(5));
  EXPECT_EQ(log(), after);
}

// Stop saves even when there is no tunnel, and logs nothing.
TEST_F(EngineWork, StopSavesWithoutATunnel) {
  stop_engine(engine_);
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(saved());
}

// Stop drops the tunnel with the reason "the service stopped" before saving.
TEST_F(EngineWork, StopDropsTheTunnelFirst) {
  engine_.tunnel = Tunnel{1, "a0000000"};
  stop_engine(engine_);
  EXPECT_FALSE(engine_.tunnel.has_value());
  EXPECT_TRUE(log().ends_with(" the service stopped\n"));
  EXPECT_TRUE(saved());
}

}  // namespace
}  // namespace vornik

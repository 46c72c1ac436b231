// The loop's turn with a running tunnel whose adapter is the fake driver's: the driver's report
// every turn, a profile refresh that fails while the person still wants the tunnel, and the save
// that the turn tries again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "accounts_fixture.h"
#include "fake_driver_access.h"
#include "service/run_engine.h"
#include "service/state_file.h"
#include "service/status_snapshot.h"

namespace vornik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::control_of;

// Folder that holds the fake driver builds; the fixture loads the build under `full` and steers
// its `wireguard.so` through the control block.
const std::filesystem::path fakes = FAKE_DRIVER_DIR;

// Fixture for a turn with a live tunnel: on top of the accounts fixture it stores profile aaaa0001
// for alice, makes it current and wanted, loads the fake driver and opens a tunnel on the fake's
// adapter. Each test then queues the fake's answers and the server's answers before calling
// `engine_turn`.
class TunnelTurn : public testing::AccountsTest {
 protected:
  // The order matters: the driver must be loaded and its control reset before `open_tunnel`, which
  // asks that driver for an adapter.
  void SetUp() override {
    AccountsTest::SetUp();
    add_stored("aaaa0001", "alice", testing::alice_caller);
    engine_.state.current = "aaaa0001";
    engine_.state.want_connected = true;
    auto loaded = load_driver(fakes / "full");
    // The error text of a failed load is printed with the failure, and the ASSERT stops the setup
    // there.
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    engine_.driver = *loaded;
    // The control block is reset right after it is fetched, so answers queued or calls recorded by
    // an earlier test are not seen by this one.
    fake_ = &control_of(fakes / "full" / "wireguard.so");
    *fake_ = FakeDriverControl{};
    open_tunnel();
  }

  // A running tunnel of the profile aaaa0001 on the fake's adapter.
  void open_tunnel() {
    // The ASSERT below only returns from this helper, so a failed create leaves `engine_.tunnel`
    // as it was.
    auto handle = create_adapter(*engine_.driver, "Vornik VPN", "Vornik VPN");
    ASSERT_TRUE(handle.has_value());
    Tunnel tunnel;
    tunnel.profile_id = "aaaa0001";
    tunnel.adapter = OpenAdapter(engine_.driver, handle->handle);
    // Both deadlines lie an hour ahead, so a turn at `now_` neither refreshes nor checks routes; a
    // test that wants a refresh sets `refresh_due` to `now_` itself.
    tunnel.refresh_due = now_ + std::chrono::hours(1);
    tunnel.route_check_due = now_ + std::chrono::hours(1);
    // Nonzero counters, so a test can see a read report overwrite them (the first test expects 0
    // after an empty report).
    tunnel.rx_bytes = 5;
    tunnel.tx_bytes = 6;
    engine_.tunnel = std::move(tunnel);
  }

  // A report of the interface alone: no peers.
  void answer_empty_report() { fake_->get_answers.push_back(FakeGetAnswer{0, 80, std::vector<std::uint8_t>(80, 0)}); }

  // A turn whose due refresh gets nothing readable from the server.
  void turn_with_a_failed_refresh() {
    // The server closes the connection, so the refresh reads no answer at all.
    server_.answer("GET", "/v1/client/profile", {.mode = "close"});
    engine_.tunnel->refresh_due = now_;
    // A report is queued so the turn's driver read succeeds; with none queued the fake fails with
    // EIO.
    answer_empty_report();
    engine_turn(engine_, now_);
  }

  // The tunnel stays, nothing is logged or shown, and the refresh is tried again in 30 seconds.
  void expect_refresh_retried_silently() {
    ASSERT_TRUE(engine_.tunnel.has_value());
    // The retry is set relative to the turn's own time, here `now_` plus 30 seconds.
    EXPECT_EQ(engine_.tunnel->refresh_due, now_ + std::chrono::seconds(30));
    // These two markers are what a logged tunnel failure and a tunnel ended by the server write.
    EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
    EXPECT_THAT(log(), Not(HasSubstr("ended by the server")));
    EXPECT_FALSE(engine_.shown_message.has_value());
  }

  // A report the fake fails with this errno.
  void answer_failure(int error) { fake_->get_answers.push_back(FakeGetAnswer{error, 0, {}}); }

  // Points at the control block of the loaded fake; set in SetUp and valid for the whole test.
  FakeDriverControl* fake_ = nullptr;
  // Taken once per test; every turn's time is an offset from it, so deadlines can be compared
  // exactly.
  MonotonicClock::time_point now_ = MonotonicClock::now();
};

// The first turn reads an empty report, which resets the counters from 5 and 6 to zero; the second
// has no queued answer, so the fake fails with EIO.
TEST_F(TunnelTurn, TheDriversReportIsReadEveryTurnAndItsFailureIsLoggedAndShown) {
  answer_empty_report();
  engine_turn(engine_, now_);
  EXPECT_EQ(engine_.tunnel->rx_bytes, 0u);
  EXPECT_EQ(engine_.tunnel->tx_bytes, 0u);
  EXPECT_FALSE(engine_.shown_message.has_value());

  // No answer left: the fake fails with EIO; the tunnel stays up.
  engine_turn(engine_, now_ + std::chrono::seconds(1));
  // Built as the strerror text followed by the errno; `os_text` below builds the same tail.
  const std::string sentence = "the driver would not report its configuration: Input/output error (os error 5)";
  EXPECT_THAT(log(), HasSubstr(" the tunnel: " + sentence + "\n"));
  ASSERT_TRUE(engine_.tunnel.has_value());
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->profile_id, "aaaa0001");
  EXPECT_EQ(engine_.shown_message->said.text, sentence);
  // The fake records one size per report request, so two turns give two entries, failed read
  // included.
  EXPECT_EQ(fake_->get_sizes.size(), 2u);
}

// The turn with a tunnel saves again too, before its work on the tunnel.
TEST_F(TunnelTurn, ATurnWithATunnelSavesAgainWhileTheLastSaveFailed) {
  // Writing a file where the state folder belongs makes the save below fail and leaves
  // `save_failure` set.
  const std::filesystem::path state_folder = folder_.path() / "state";
  testing::write_text(state_folder, "a file where the folder should be");
  // A change that must survive: the saved label is checked after the retry succeeds.
  stored("aaaa0001")->label = "renamed";
  save_state(engine_);
  ASSERT_TRUE(engine_.save_failure.has_value());

  // With the blocking file gone, the turn's own save can succeed.
  std::filesystem::remove(state_folder);
  answer_empty_report();
  engine_turn(engine_, now_);
  EXPECT_FALSE(engine_.save_failure.has_value());
  EXPECT_EQ(saved_profile("aaaa0001").label, "renamed");
  EXPECT_THAT(log(), HasSubstr(" the state was saved again\n"));
  EXPECT_TRUE(engine_.tunnel.has_value());
  // The save retry comes first and does not stop the turn from reading the driver's report.
  EXPECT_EQ(fake_->get_sizes.size(), 1u) << "the tunnel's own work went on";
}

TEST_F(TunnelTurn, ARefreshThatFailsWhileTheProfileIsWantedIsSilentAndTriedAgainIn30Seconds) {
  turn_with_a_failed_refresh();
  expect_refresh_retried_silently();
  // One GET: the failed refresh is not retried within the same turn.
  EXPECT_EQ(calls_of("GET", "/v1/client/profile").size(), 1u);
  // The turn went on to the driver's report.
  EXPECT_EQ(fake_->get_sizes.size(), 1u);

  // Once the person no longer wants it, the same failure ends the tunnel, shown for its profile.
  engine_.state.want_connected = false;
  // 30 seconds on, the retried refresh is due again and meets the same failure; with the tunnel no
  // longer wanted it now ends the tunnel.
  engine_turn(engine_, now_ + std::chrono::seconds(30));
  EXPECT_FALSE(engine_.tunnel.has_value());
  EXPECT_EQ(fake_->closed.size(), 1u);
  EXPECT_THAT(log(), HasSubstr(" ended by the server\n"));
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->profile_id, "aaaa0001");
}

// The retry decision is made for the tunnel's `profile_id`, not for `engine_.state.current`.
TEST_F(TunnelTurn, TheRefreshRetryLooksAtTheTunnelsProfileNotTheCurrentOne) {
  // The person has made another, signed-out profile current; the tunnel still serves a profile
  // that is signed in and wanted, so its failed refresh stays silent.
  add_stored("bbbb0002", "bob", testing::alice_caller, "");
  // The other profile becomes current while the tunnel keeps serving aaaa0001.
  engine_.state.current = "bbbb0002";
  turn_with_a_failed_refresh();
  expect_refresh_retried_silently();
}

// A refresh that changes the profile sends the turn into a rebuild; when the rebuild's connect is
// refused, the tunnel is closed and the failure is logged both as the connect's and as the
// tunnel's.
TEST_F(TunnelTurn, AFailedRebuildLeavesNoTunnelTwoLogLinesAndAMessageForItsProfile) {
  // The refreshed profile differs in a member that counts, and the rebuild's check refuses it.
  server_.answer("GET", "/v1/client/profile", {.body = testing::profile_body("dev-1")});
  engine_.tunnel->refresh_due = now_;
  engine_turn(engine_, now_);
  const std::string sentence = "the server's profile is for another key; sign in again";
  EXPECT_FALSE(engine_.tunnel.has_value());
  EXPECT_EQ(fake_->closed.size(), 1u);
  // Closing the adapter does not unload the driver.
  EXPECT_TRUE(engine_.driver) << "a loaded driver stays with the engine";
  EXPECT_THAT(log(), HasSubstr(" the profile changed; rebuilding the tunnel\n"));
  EXPECT_THAT(log(), HasSubstr(" rebuilding\n"));
  EXPECT_THAT(log(), HasSubstr(" connect: " + sentence + "\n"));
  EXPECT_THAT(log(), HasSubstr(" the tunnel: " + sentence + "\n"));
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->profile_id, "aaaa0001") << "the message concerns the profile of the tunnel";
  EXPECT_EQ(engine_.shown_message->said.text, sentence);
  // The profile is still signed in and wanted, so a retry is armed.
  EXPECT_TRUE(engine_.retry_at.has_value()) << "signed in and wanted: a later turn tries again";
  // No report was requested: the turn stops after the failed rebuild.
  EXPECT_TRUE(fake_->get_sizes.empty()) << "the turn ends after the rebuild";
}


// For each way a tunnel ends, the shown message must reach the owner and an admin, but not another
// user or a caller with no profile.
TEST_F(TunnelTurn, NewsOfATunnelThatEndedReachesOnlyThoseWhoSeeItsProfile) {
  add_stored("bbbb0001", "bob", testing::bob_caller);
  struct Ending {
    const char* what;
    std::function<void()> arrange;
  };
  const std::vector<Ending> endings = {
      {"the server refuses the refresh",
       [&] {
         // A 401 answer is the server refusing the refresh.
         server_.answer("GET", "/v1/client/profile", {.status = 401});
         engine_.tunnel->refresh_due = now_;
       }},
      {"the rebuild fails",
       [&] {
         server_.answer("GET", "/v1/client/profile", {.body = testing::profile_body("dev-1")});
         engine_.tunnel->refresh_due = now_;
       }},
      {"the adapter is gone", [&] { answer_failure(ENODEV); }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.what);
    // The first pass uses the fixture's tunnel; each later pass reopens it, since the ending
    // before closed it.
    if (!engine_.tunnel) open_tunnel();
    // Drops the server answers arranged by the previous ending.
    server_.reset();
    engine_.shown_message.reset();
    // A token is restored before each ending, so every case starts from a signed-in profile.
    stored("aaaa0001")->token = Secret(std::string("tok"));
    ending.arrange();
    engine_turn(engine_, now_);
    ASSERT_FALSE(engine_.tunnel.has_value());
    ASSERT_TRUE(engine_.shown_message.has_value());
    const std::string news = engine_.shown_message->said.text;
    // alice owns aaaa0001; the admin caller sees the message too.
    EXPECT_EQ(status_snapshot(engine_, testing::alice_caller).message, news) << "the tunnel's owner";
    EXPECT_EQ(status_snapshot(engine_, testing::admin_caller).message, news);
    EXPECT_EQ(status_snapshot(engine_, testing::bob_caller).message, "") << "another user with a profile of his own";
    // A caller identity that no stored profile belongs to.
    EXPECT_EQ(status_snapshot(engine_, Caller{"S-1-22-1-2003", false}).message, "") << "a user with no profile";
  }
}

// How often `text` holds `part`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  // Counts every start position; the search resumes one byte after the last match, so overlapping
  // matches count, e.g. "aa" occurs twice in "aaa".
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Formats an errno as the service's messages do, e.g. EIO gives "Input/output error (os error 5)"
// as the first test expects.
std::string os_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// Each of these errnos counts as the adapter being gone: the tunnel closes and the retry is armed.
TEST_F(TunnelTurn, AReportThatShowsTheAdapterGoneClosesTheTunnelWithOneLineAndArmsTheRetry) {
  for (const int error : {ENODEV, ENOENT, ECONNREFUSED}) {
    SCOPED_TRACE(os_text(error));
    if (!engine_.tunnel) open_tunnel();
    // A non-empty list, so the test can see losing the tunnel clear it in memory and on disk.
    stored("aaaa0001")->managed = {"direct-peer-key"};
    // Snapshots taken before the turn, so the checks only look at what this pass added.
    const std::size_t closed_before = fake_->closed.size();
    const std::string before = log();
    // Cleared so the check below sees a retry armed by this turn.
    engine_.retry_at.reset();
    answer_failure(error);
    engine_turn(engine_, now_);

    const std::string lost = "the tunnel was lost: the driver would not report its configuration: " + os_text(error);
    EXPECT_FALSE(engine_.tunnel.has_value());
    EXPECT_EQ(fake_->closed.size(), closed_before + 1) << "the adapter is closed";
    const std::string added = log().substr(before.size());
    // Exactly one new line: the loss is logged once, not also as a plain report failure.
    EXPECT_EQ(occurrences(added, "\n"), 1u) << added;
    EXPECT_THAT(added, HasSubstr(" " + lost + "\n"));
    ASSERT_TRUE(engine_.shown_message.has_value());
    EXPECT_EQ(engine_.shown_message->profile_id, "aaaa0001") << "the message concerns the profile of the tunnel";
    EXPECT_EQ(engine_.shown_message->said.text, lost);
    EXPECT_TRUE(stored("aaaa0001")->managed.empty());
    EXPECT_TRUE(saved_profile("aaaa0001").managed.empty()) << "the state is saved";
    ASSERT_TRUE(engine_.retry_at.has_value());
    // Armed 30 seconds after the turn's time.
    EXPECT_EQ(*engine_.retry_at, now_ + std::chrono::seconds(30));
    // No tunnel, and a connect pending: the status shows it as being brought back.
    const Status status = status_snapshot(engine_, testing::alice_caller);
    EXPECT_EQ(status.state, "connecting");
    EXPECT_EQ(status.message, lost);
  }
}

// A lost tunnel arms a retry only when the profile is signed in, wanted and has no password change
// due; each case breaks one condition.
TEST_F(TunnelTurn, ALostTunnelIsRetriedOnlyForASignedInWantedProfileWithoutAPasswordChange) {
  struct Case {
    const char* name;
    std::function<void(Engine&, ProfileState&)> change;
    bool retried;
  };
  const Case cases[] = {
      {"signed in and wanted", [](Engine&, ProfileState&) {}, true},
      {"no longer wanted", [](Engine& engine, ProfileState&) { engine.state.want_connected = false; }, false},
      {"signed out", [](Engine&, ProfileState& profile) { profile.token = Secret(std::string()); }, false},
      {"a password change due", [](Engine&, ProfileState& profile) { profile.must_change_password = true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The baseline is restored before each case, since the previous case changed one of these.
    engine_.state.want_connected = true;
    ProfileState& profile = *stored("aaaa0001");
    profile.token = Secret(std::string("tok"));
    profile.must_change_password = false;
    c.change(engine_, profile);
    // The previous case's turn closed the tunnel, so it is opened again.
    if (!engine_.tunnel) open_tunnel();
    engine_.retry_at.reset();
    answer_failure(ENODEV);
    engine_turn(engine_, now_);
    EXPECT_FALSE(engine_.tunnel.has_value());
    // `retry_at` decides the status: armed reads as connecting, unarmed as disconnected.
    EXPECT_EQ(engine_.retry_at.has_value(), c.retried);
    EXPECT_EQ(status_snapshot(engine_, testing::alice_caller).state, c.retried ? "connecting" : "disconnected");
  }
}

// A report failure that keeps the tunnel is shown every turn, but a line is logged only when the
// failure differs from the last turn's; a read report ends the run.
TEST_F(TunnelTurn, APassingReportFailureStaysShownAndIsLoggedOncePerRunOfTheSameFailure) {
  // Each turn's report: an errno to fail with, or 0 for a report that is read.
  struct Case {
    const char* name;
    std::vector<int> reports;
    std::size_t lines;
  };
  // Line counts traced: EIO four times gives 1; EIO, EIO, read, EIO gives 2; EIO, ETIMEDOUT,
  // ETIMEDOUT, EIO gives 3.
  const Case cases[] = {
      {"the same failure turn after turn", {EIO, EIO, EIO, EIO}, 1},
      {"a report read in between starts a new run", {EIO, EIO, 0, EIO}, 2},
      {"another failure is logged, and the first again after it", {EIO, ETIMEDOUT, ETIMEDOUT, EIO}, 3},
      {"reports that are read log nothing", {0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tunnel for each case, so one case's run of failures does not carry into the next.
    engine_.tunnel.reset();
    open_tunnel();
    engine_.shown_message.reset();
    const std::string before = log();
    // Each turn is one second after the one before.
    int seconds = 0;
    for (const int error : c.reports) {
      if (error == 0) {
        answer_empty_report();
      } else {
        answer_failure(error);
      }
      engine_turn(engine_, now_ + std::chrono::seconds(seconds++));
      ASSERT_TRUE(engine_.tunnel.has_value()) << "a passing failure keeps the tunnel";
      if (error != 0) {
        ASSERT_TRUE(engine_.shown_message.has_value());
        EXPECT_EQ(engine_.shown_message->profile_id, "aaaa0001");
        EXPECT_EQ(engine_.shown_message->said.text, "the driver would not report its configuration: " + os_text(error));
      }
    }
    const std::string added = log().substr(before.size());
    // Checking the marker and the newlines together shows that no other line was logged.
    EXPECT_EQ(occurrences(added, " the tunnel: the driver would not report its configuration: "), c.lines) << added;
    EXPECT_EQ(occurrences(added, "\n"), c.lines) << added;
  }
}

// A report that fails with ETIMEDOUT makes the handshake unknown (-1), so a tunnel that showed as
// connected shows as connecting.
TEST_F(TunnelTurn, AnEngineThatDoesNotAnswerInTimeLeavesTheHandshakeUnknown) {
  // A recent handshake age makes the status read as connected before the turn.
  engine_.tunnel->server_handshake_age = 5;
  ASSERT_EQ(status_snapshot(engine_, testing::alice_caller).state, "connected");
  answer_failure(ETIMEDOUT);
  engine_turn(engine_, now_);
  ASSERT_TRUE(engine_.tunnel.has_value()) << "one missed answer keeps the tunnel";
  const Status status = status_snapshot(engine_, testing::alice_caller);
  EXPECT_EQ(status.state, "connecting");
  EXPECT_EQ(status.handshake_age, -1);
  EXPECT_EQ(status.message, "the driver would not report its configuration: " + os_text(ETIMEDOUT));

  // Any other passing failure says nothing about the handshake, which stays as last read.
  engine_.tunnel->server_handshake_age = 5;
  // EIO leaves the handshake age at its last value, so the state stays connected.
  answer_failure(EIO);
  engine_turn(engine_, now_ + std::chrono::seconds(1));
  EXPECT_EQ(status_snapshot(engine_, testing::alice_caller).state, "connected");
}

// A read report withdraws the shown report failure, but only while that failure is still the
// message shown.
TEST_F(TunnelTurn, AReportFailureIsTakenBackOnceAReportIsReadUnlessAnotherMessageReplacedIt) {
  const Said note{"something else to say", "", {}};
  struct Case {
    const char* name;
    bool replaced;
  };
  // Each case reuses the fixture's tunnel, and the shown message is cleared first.
  for (const Case c : {Case{"still shown", false}, Case{"replaced since", true}}) {
    SCOPED_TRACE(c.name);
    engine_.shown_message.reset();
    answer_failure(EIO);
    engine_turn(engine_, now_);
    ASSERT_TRUE(engine_.shown_message.has_value());
    // Stands in for another message shown between the two turns.
    if (c.replaced) engine_.shown_message = ShownMessage{"aaaa0001", note};
    answer_empty_report();
    engine_turn(engine_, now_ + std::chrono::seconds(1));
    // Only the replacing message survives the read report; the report failure is withdrawn.
    EXPECT_EQ(engine_.shown_message.has_value(), c.replaced);
    EXPECT_EQ(status_snapshot(engine_, testing::alice_caller).message, c.replaced ? note.text : "");
  }
}

}  // namespace
}  // namespace vornik

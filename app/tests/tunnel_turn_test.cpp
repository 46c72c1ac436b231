// The loop's turn with a running tunnel whose adapter is the fake driver's: the driver's report
// every turn, and a profile refresh that fails while the person still wants the tunnel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accounts_fixture.h"
#include "fake_driver_access.h"
#include "service/run_engine.h"

namespace vornik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::control_of;

const std::filesystem::path fakes = FAKE_DRIVER_DIR;

class TunnelTurn : public testing::AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    add_stored("aaaa0001", "alice", testing::alice_caller);
    engine_.state.current = "aaaa0001";
    engine_.state.want_connected = true;
    auto loaded = load_driver(fakes / "full");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    engine_.driver = *loaded;
    fake_ = &control_of(fakes / "full" / "wireguard.so");
    *fake_ = FakeDriverControl{};
    auto handle = create_adapter(*engine_.driver, "Vornik VPN", "Vornik VPN");
    ASSERT_TRUE(handle.has_value());
    Tunnel tunnel;
    tunnel.profile_id = "aaaa0001";
    tunnel.adapter = OpenAdapter(engine_.driver, *handle);
    tunnel.refresh_due = now_ + std::chrono::hours(1);
    tunnel.route_check_due = now_ + std::chrono::hours(1);
    tunnel.rx_bytes = 5;
    tunnel.tx_bytes = 6;
    engine_.tunnel = std::move(tunnel);
  }

  // A report of the interface alone: no peers.
  void answer_empty_report() { fake_->get_answers.push_back(FakeGetAnswer{0, 80, std::vector<std::uint8_t>(80, 0)}); }

  // A turn whose due refresh gets nothing readable from the server.
  void turn_with_a_failed_refresh() {
    server_.answer("GET", "/v1/client/profile", {.mode = "close"});
    engine_.tunnel->refresh_due = now_;
    answer_empty_report();
    engine_turn(engine_, now_);
  }

  // The tunnel stays, nothing is logged or shown, and the refresh is tried again in 30 seconds.
  void expect_refresh_retried_silently() {
    ASSERT_TRUE(engine_.tunnel.has_value());
    EXPECT_EQ(engine_.tunnel->refresh_due, now_ + std::chrono::seconds(30));
    EXPECT_THAT(log(), Not(HasSubstr("the tunnel: ")));
    EXPECT_THAT(log(), Not(HasSubstr("ended by the server")));
    EXPECT_FALSE(engine_.shown_message.has_value());
  }

  FakeDriverControl* fake_ = nullptr;
  MonotonicClock::time_point now_ = MonotonicClock::now();
};

TEST_F(TunnelTurn, TheDriversReportIsReadEveryTurnAndItsFailureIsLoggedAndShown) {
  answer_empty_report();
  engine_turn(engine_, now_);
  EXPECT_EQ(engine_.tunnel->rx_bytes, 0u);
  EXPECT_EQ(engine_.tunnel->tx_bytes, 0u);
  EXPECT_FALSE(engine_.shown_message.has_value());

  // No answer left: the fake fails with EIO; the tunnel stays up.
  engine_turn(engine_, now_ + std::chrono::seconds(1));
  const std::string sentence = "the driver would not report its configuration: Input/output error (os error 5)";
  EXPECT_THAT(log(), HasSubstr(" the tunnel: " + sentence + "\n"));
  ASSERT_TRUE(engine_.tunnel.has_value());
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->profile_id, "aaaa0001");
  EXPECT_EQ(engine_.shown_message->said.text, sentence);
  EXPECT_EQ(fake_->get_sizes.size(), 2u);
}

TEST_F(TunnelTurn, ARefreshThatFailsWhileTheProfileIsWantedIsSilentAndTriedAgainIn30Seconds) {
  turn_with_a_failed_refresh();
  expect_refresh_retried_silently();
  EXPECT_EQ(calls_of("GET", "/v1/client/profile").size(), 1u);
  // The turn went on to the driver's report.
  EXPECT_EQ(fake_->get_sizes.size(), 1u);

  // Once the person no longer wants it, the same failure ends the tunnel, shown for everyone.
  engine_.state.want_connected = false;
  engine_turn(engine_, now_ + std::chrono::seconds(30));
  EXPECT_FALSE(engine_.tunnel.has_value());
  EXPECT_EQ(fake_->closed.size(), 1u);
  EXPECT_THAT(log(), HasSubstr(" ended by the server\n"));
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->profile_id, "");
}

TEST_F(TunnelTurn, TheRefreshRetryLooksAtTheTunnelsProfileNotTheCurrentOne) {
  // The person has made another, signed-out profile current; the tunnel still serves a profile
  // that is signed in and wanted, so its failed refresh stays silent.
  add_stored("bbbb0002", "bob", testing::alice_caller, "");
  engine_.state.current = "bbbb0002";
  turn_with_a_failed_refresh();
  expect_refresh_retried_silently();
}

TEST_F(TunnelTurn, AFailedRebuildLeavesNoTunnelTwoLogLinesAndAMessageForEveryone) {
  // The refreshed profile differs in a member that counts, and the rebuild's check refuses it.
  server_.answer("GET", "/v1/client/profile", {.body = testing::profile_body("dev-1")});
  engine_.tunnel->refresh_due = now_;
  engine_turn(engine_, now_);
  const std::string sentence = "the server's profile is for another key; sign in again";
  EXPECT_FALSE(engine_.tunnel.has_value());
  EXPECT_EQ(fake_->closed.size(), 1u);
  EXPECT_TRUE(engine_.driver) << "a loaded driver stays with the engine";
  EXPECT_THAT(log(), HasSubstr(" the profile changed; rebuilding the tunnel\n"));
  EXPECT_THAT(log(), HasSubstr(" rebuilding\n"));
  EXPECT_THAT(log(), HasSubstr(" connect: " + sentence + "\n"));
  EXPECT_THAT(log(), HasSubstr(" the tunnel: " + sentence + "\n"));
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->profile_id, "") << "no tunnel is left: the message concerns no profile";
  EXPECT_EQ(engine_.shown_message->said.text, sentence);
  EXPECT_TRUE(engine_.retry_at.has_value()) << "signed in and wanted: a later turn tries again";
  EXPECT_TRUE(fake_->get_sizes.empty()) << "the turn ends after the rebuild";
}

}  // namespace
}  // namespace vornik

// A connect that fails part way leaves nothing half-built: the adapter is closed, no tunnel is
// kept, a loaded driver stays with the engine, and the failure is logged, shown for the current
// profile and retried while the person wants to be connected. The driver is the fake library.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "fake_driver_connect.h"
#include "tunnel/connect_tunnel.h"

namespace vornik {
namespace {

using ::testing::HasSubstr;

// Everything the tests use beyond connect_tunnel comes from FakeDriverConnect: engine_, server_,
// folder_, load_fake, stored, log and expect_failed_with.
class ConnectFailure : public testing::FakeDriverConnect {};

TEST_F(ConnectFailure, EachStepAfterTheAdapterClosesIt) {
  struct Case {
    const char* what;
    void (*arrange)(FakeDriverControl&);
    std::string sentence;
    bool adapter_made;
  };
  // adapter_made says whether the driver got as far as making an adapter that must be closed; with
  // EEXIST from create there is none, while the third case injects nothing and fails later, when
  // the interface takes no address.
  const Case cases[] = {
      {"the driver makes no adapter", [](FakeDriverControl& f) { f.create_error = EEXIST; },
       "the driver would not make the adapter: File exists (os error 17)", false},
      {"the driver refuses the configuration", [](FakeDriverControl& f) { f.set_configuration_error = EINVAL; },
       "the driver refused the configuration: Invalid argument (os error 22)", true},
      {"the interface takes no address", [](FakeDriverControl&) {},
       testing::no_tunnel_address, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the retry or tunnel a previous case may have left.
    engine_.retry_at.reset();
    engine_.tunnel.reset();
    FakeDriverControl& fake = load_fake();
    c.arrange(fake);
    const auto connected = connect_tunnel(engine_);
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(connected.error().text, c.sentence);
    expect_failed_with(c.sentence);
    // creates is 1 even when create failed, so the attempt is counted, but closed only grows when
    // an adapter was made.
    EXPECT_EQ(fake.creates, 1);
    EXPECT_EQ(fake.closed.size(), c.adapter_made ? 1u : 0u);
    // The driver stays loaded for the next try; no tunnel holds a reference to it.
    ASSERT_TRUE(engine_.driver != nullptr);
    // A count of 1 means engine_.driver is the only owner left.
    EXPECT_EQ(engine_.driver.use_count(), 1);
    EXPECT_EQ(fake.states.size(), 0u) << "the adapter never went up";
  }
}

TEST_F(ConnectFailure, WithoutTheLibraryNoDriverIsKept) {
  // The test folder has no wireguard.so, so loading fails; only the prefix up to the loader's own
  // reason is compared.
  engine_.exe_folder = folder_.path();
  const auto connected = connect_tunnel(engine_);
  ASSERT_FALSE(connected.has_value());
  const std::string sentence = "cannot load " + (folder_.path() / "wireguard.so").string() + ": ";
  EXPECT_EQ(connected.error().text.substr(0, sentence.size()), sentence);
  expect_failed_with(connected.error().text);
  EXPECT_EQ(engine_.driver, nullptr);
}

TEST_F(ConnectFailure, ACheckOfTheProfileFailsBeforeTheDriverIsTouchedAndRetriesOnlyWhenWanted) {
  engine_.state.want_connected = false;
  server_.reset();
  // The served profile belongs to another key, so the check fails before any driver is loaded, and
  // with want_connected false no retry is armed.
  std::string body = testing::profile_body("dev-aaaa0001");  // for another key
  server_.answer("GET", "/v1/client/profile", {.body = body});
  const auto connected = connect_tunnel(engine_);
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().text, "the server's profile is for another key; sign in again");
  EXPECT_FALSE(engine_.retry_at.has_value());
  EXPECT_EQ(engine_.driver, nullptr);
  EXPECT_THAT(log(), HasSubstr(" connect: the server's profile is for another key; sign in again\n"));
}

TEST_F(ConnectFailure, TheRetryIsArmedOnlyForASignedInWantedProfileWithoutAPasswordChange) {
  struct Case {
    const char* what;
    bool want_connected;
    bool must_change_password;
    const char* token;
    bool retries;
  };
  // Only the first case retries; each other case spoils exactly one of the three conditions.
  const Case cases[] = {
      {"signed in and wanted", true, false, "tok", true},
      {"not wanted", false, false, "tok", false},
      {"a password change is due", true, true, "tok", false},
      {"signed out", true, false, "", false},
  };
  // The mismatching profile is served once for all cases, so every connect fails the same way.
  server_.reset();
  server_.answer("GET", "/v1/client/profile", {.body = testing::profile_body("dev-aaaa0001")});  // another key
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.retry_at.reset();
    engine_.state.want_connected = c.want_connected;
    stored("aaaa0001")->must_change_password = c.must_change_password;
    // An empty token is the signed-out case.
    stored("aaaa0001")->token = Secret(std::string_view(c.token));
    const auto connected = connect_tunnel(engine_);
    ASSERT_FALSE(connected.has_value());
    // The failure is shown for the current profile in every case, whether or not a retry is armed.
    ASSERT_TRUE(engine_.shown_message.has_value());
    EXPECT_EQ(engine_.shown_message->profile_id, "aaaa0001");
    EXPECT_EQ(engine_.shown_message->said.text, connected.error().text);
    EXPECT_EQ(engine_.retry_at.has_value(), c.retries);
  }
}

TEST_F(ConnectFailure, WithoutACurrentProfileItAsksToSignInFirstAndTouchesNothing) {
  engine_.state.current.clear();
  engine_.shown_message = ShownMessage{"aaaa0001", said_from_english("an earlier failure")};
  // A retry seven seconds ahead is set so the test can see connect_tunnel leaves it exactly as it
  // was.
  const auto earlier_retry = MonotonicClock::now() + std::chrono::seconds(7);
  engine_.retry_at = earlier_retry;
  const auto connected = connect_tunnel(engine_);
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().text, "Sign in first.");
  EXPECT_EQ(connected.error().code, "sign_in_first");
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->said.text, "an earlier failure");
  EXPECT_EQ(engine_.retry_at, std::optional(earlier_retry));
  // No current profile means no log line and no call to the server.
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(ConnectFailure, WithATunnelUpItSucceedsAtOnceAndChangesNothing) {
  // A tunnel already up for the current profile makes connect_tunnel return success at once,
  // without a server call, and the earlier message is left shown.
  engine_.tunnel = Tunnel{};
  engine_.tunnel->profile_id = "aaaa0001";
  engine_.shown_message = ShownMessage{"aaaa0001", said_from_english("an earlier failure")};
  ASSERT_TRUE(connect_tunnel(engine_).has_value());
  EXPECT_TRUE(engine_.shown_message.has_value()) << "nothing was connected, so nothing is cleared";
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(server_.calls().empty());
}

}  // namespace
}  // namespace vornik

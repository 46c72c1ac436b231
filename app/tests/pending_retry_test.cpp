// A connect retry that is pending when the person lets the profile go: the loop drops it instead
// of connecting against their wish. The profile's server is a real control server, which sees
// every attempt to fetch the profile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accounts_fixture.h"
#include "service/run_engine.h"

namespace vornik {
namespace {

using testing::AccountsTest;
using testing::alice_caller;
using testing::error_of;
using testing::ok_of;

class PendingRetry : public AccountsTest {
 protected:
  // A failed connect of alice's current profile, which leaves a retry 30 seconds ahead.
  void fail_a_connect() {
    add_stored("aaaa0001", "alice", alice_caller);
    engine_.state.current = "aaaa0001";
    const Response::Error failed = error_of(run(alice_caller, Request::Connect{}));
    ASSERT_TRUE(engine_.retry_at.has_value()) << failed.message;
    failed_message_ = failed.message;
    ASSERT_EQ(connect_lines(), 1);
  }

  int connect_lines() const {
    const std::string text = log();
    int count = 0;
    for (std::size_t at = text.find(" connect: "); at != std::string::npos; at = text.find(" connect: ", at + 1)) ++count;
    return count;
  }

  std::string failed_message_;
};

TEST_F(PendingRetry, LettingTheProfileGoDropsTheRetryWhenItFallsDue) {
  fail_a_connect();
  // The same profile selected without connecting: the message and the pending retry stay.
  const Response::Ok selected = ok_of(run(alice_caller, Request::SelectProfile{"aaaa0001", false}));
  EXPECT_FALSE(engine_.state.want_connected);
  EXPECT_EQ(selected.status.message, failed_message_);
  ASSERT_TRUE(engine_.retry_at.has_value());
  const auto due = *engine_.retry_at;

  engine_turn(engine_, due);
  EXPECT_FALSE(engine_.retry_at.has_value());
  EXPECT_EQ(connect_lines(), 1) << log();
  EXPECT_TRUE(server_.calls().empty()) << "no profile fetch";
  EXPECT_FALSE(engine_.tunnel.has_value());
  ASSERT_TRUE(engine_.shown_message.has_value());
  EXPECT_EQ(engine_.shown_message->said.text, failed_message_);

  // Nothing is left to fall due later either.
  engine_turn(engine_, due + std::chrono::minutes(5));
  EXPECT_EQ(connect_lines(), 1);
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(PendingRetry, AWantedRetryStillConnectsWhenDue) {
  fail_a_connect();
  const auto due = *engine_.retry_at;
  engine_turn(engine_, due - std::chrono::seconds(1));
  EXPECT_EQ(connect_lines(), 1);
  engine_turn(engine_, due);
  EXPECT_EQ(connect_lines(), 2) << log();
}

}  // namespace
}  // namespace vornik

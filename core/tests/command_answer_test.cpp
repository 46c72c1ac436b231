/*
 * Checks that write_command_answer turns a CommandAnswer into one JSON object whose seven members
 * come in a fixed order: ok, message, code, args, ask, note and status. The note is null when
 * absent, and the status is written exactly as json::write_text writes it on its own.
 */
#include "command_answer.h"

#include <gtest/gtest.h>

#include <string>

#include "status_sample.h"

namespace vornik {
namespace {

// The default Status is written once and spliced into each expected text as the last member.
const std::string S = json::write_text(Status{});

TEST(CommandAnswer, WritesSevenMembersInOrder) {
  struct Case {
    CommandAnswer answer;
    std::string expected;
  };
  // In the third case the args are given as ws then name but expected as name then ws, so they are
  // written in key order.
  const Case cases[] = {
      // An ok answer without a note.
      {{true, "", "", {}, "", std::nullopt, Status{}},
       R"({"ok":true,"message":"","code":"","args":{},"ask":"","note":null,"status":)" + S + "}"},
      // An ok answer with news.
      {{true, "", "", {}, "", Note{"Profile Home added.", "profile_added", {{"name", "Home"}}}, Status{}},
       R"({"ok":true,"message":"","code":"","args":{},"ask":"","note":{"text":"Profile Home added.","code":"profile_added","args":{"name":"Home"}},"status":)" +
           S + "}"},
      // An error answer that asks for the password.
      {{false, "The server {ws} refused the password.", "bad_credentials", {{"ws", "acme"}, {"name", "x"}}, "password",
        std::nullopt, Status{}},
       R"({"ok":false,"message":"The server {ws} refused the password.","code":"bad_credentials","args":{"name":"x","ws":"acme"},"ask":"password","note":null,"status":)" +
           S + "}"},
      // A failure to reach the service: an all-empty status.
      {{false, "the window could not ask the service: connection refused", "", {}, "", std::nullopt, Status{}},
       R"({"ok":false,"message":"the window could not ask the service: connection refused","code":"","args":{},"ask":"","note":null,"status":)" +
           S + "}"},
  };
  for (const Case& c : cases) {
    auto text = write_command_answer(c.answer);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(CommandAnswer, CarriesTheWholeStatus) {
  const Status status = sample::busy_status();
  auto text = write_command_answer({true, "", "", {}, "", std::nullopt, status});
  ASSERT_TRUE(text.has_value());
  // Skipping the nine bytes of "status": leaves the status text and the object's closing brace, so
  // the status must be the last member.
  EXPECT_EQ(text->substr(text->find("\"status\":") + 9), json::write_text(status) + "}");
}

}  // namespace
}  // namespace vornik

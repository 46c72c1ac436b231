// A person's whole round of account and profile work, over the real socket of a running service
// (vornik-vpn --console), against a real HTTPS control server: sign in, add a profile, rename,
// move to another account, change the password, sign out and delete.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accounts_fixture.h"
#include "control_server/control_server.h"
#include "socket_test_support.h"
#include "test_support.h"
#include "window/pipe_client.h"

namespace vornik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ControlServer;
using testing::error_body;
using testing::login_body;
using testing::profile_body;

class AccountsOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<testing::Child>(
        testing::exe_path(), std::vector<std::string>{"--console"},
        testing::service_environment(run_, state_, server_.ca_file()), folder_.path());
    ASSERT_TRUE(testing::wait_for_socket(socket_)) << service_->err();
  }

  CommandAnswer ask(Request::Op op) {
    auto answer = ask_service_at(socket_, Request{std::move(op)});
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(CommandAnswer{});
  }

  std::string typed() const { return server_.base().substr(8); }
  std::string log() const { return testing::read_text(state_ / "log.txt"); }

  // Starts a step: forgets the server's calls and answers.
  void step() { server_.reset(); }

  ControlServer server_;
  testing::TempFolder folder_{"acct"};
  std::filesystem::path run_ = folder_.path() / "run";
  std::filesystem::path state_ = folder_.path() / "state";
  std::filesystem::path socket_ = run_ / "vornik-vpn.sock";
  std::unique_ptr<testing::Child> service_;
};

const ProfileSummary* summary(const Status& status, const std::string& id) {
  for (const auto& profile : status.profiles) {
    if (profile.id == id) return &profile;
  }
  return nullptr;
}

TEST_F(AccountsOverSocket, SignInAddRenameMoveChangePasswordSignOutAndDelete) {
  // Sign in: the first profile, current, with this PC registered.
  step();
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-alice", "alice")});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-a", 2)});
  CommandAnswer answer = ask(Request::SignIn{typed(), "alice", Secret(std::string("pw-alice"))});
  ASSERT_TRUE(answer.ok) << answer.message;
  ASSERT_EQ(answer.status.profiles.size(), 1u);
  const std::string first = answer.status.profiles[0].id;
  EXPECT_EQ(answer.status.current, first);
  EXPECT_TRUE(answer.status.signed_in);
  EXPECT_EQ(answer.status.profiles[0].sites, 2u);

  // Add a second profile with a label of the person's own; it becomes current.
  step();
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-bob", "bob")});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-b")});
  answer = ask(Request::AddProfile{typed(), "bob", Secret(std::string("pw-bob")), "Bob's"});
  ASSERT_TRUE(answer.ok) << answer.message;
  ASSERT_EQ(answer.status.profiles.size(), 2u);
  const std::string second = answer.status.profiles[1].id;
  EXPECT_EQ(answer.status.current, second);
  EXPECT_EQ(answer.status.label, "Bob's");

  // Rename the first.
  step();
  answer = ask(Request::RenameProfile{first, "Home"});
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_EQ(summary(answer.status, first)->label, "Home");
  EXPECT_TRUE(server_.calls().empty());

  // Move the second to another account: the old device is removed with the old token.
  step();
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-carol", "carol")});
  server_.answer("DELETE", "/v1/client/device", {.status = 200});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-c")});
  answer = ask(Request::EditIdentity{second, typed(), "carol", Secret(std::string("pw-carol")), ""});
  ASSERT_TRUE(answer.ok) << answer.message;
  ASSERT_TRUE(answer.note.has_value());
  EXPECT_EQ(answer.note->code, "edit_done");
  EXPECT_EQ(summary(answer.status, second)->username, "carol");
  EXPECT_EQ(summary(answer.status, second)->label, "Bob's");
  const auto removal = server_.calls();
  ASSERT_EQ(removal.size(), 3u);
  EXPECT_EQ(removal[1].method, "DELETE");
  EXPECT_EQ(removal[1].header("Authorization"), "Bearer tok-bob");
  EXPECT_EQ(removal[2].header("Authorization"), "Bearer tok-carol");

  // Change the current profile's password.
  step();
  server_.answer("POST", "/v1/client/password", {.body = "{}"});
  server_.answer("GET", "/v1/client/profile", {.body = profile_body("dev-c")});
  answer = ask(Request::ChangePassword{Secret(std::string("pw-carol")), Secret(std::string("pw-carol-2"))});
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_EQ(answer.note->code, "password_changed");
  EXPECT_EQ(server_.calls()[0].header("Authorization"), "Bearer tok-carol");

  // Sign the first out; deleting it then asks for the password, which signs in and removes the PC.
  step();
  answer = ask(Request::SignOutProfile{first});
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_FALSE(summary(answer.status, first)->signed_in);
  answer = ask(Request::DeleteProfile{first, false});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.code, "delete_needs_signin");
  EXPECT_EQ(answer.ask, "password");

  step();
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-alice-2", "alice")});
  server_.answer("POST", "/v1/client/device", {.status = 200, .body = profile_body("dev-a")});
  server_.answer("DELETE", "/v1/client/device", {.status = 200});
  answer = ask(Request::SignInAndDelete{first, Secret(std::string("pw-alice"))});
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_EQ(answer.note->text, "The profile Home was deleted.");
  EXPECT_EQ(answer.status.profiles.size(), 1u);

  // Delete the last one: this PC is removed from its workspace.
  step();
  server_.answer("DELETE", "/v1/client/device", {.status = 410});
  answer = ask(Request::DeleteProfile{second, false});
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_TRUE(answer.status.profiles.empty());
  EXPECT_FALSE(answer.status.signed_in);

  const std::string log_text = log();
  EXPECT_THAT(log_text, HasSubstr("profile " + first + " deleted"));
  EXPECT_THAT(log_text, HasSubstr("profile " + second + " is carol at " + server_.base() + " now\n"));
  EXPECT_THAT(log_text, Not(HasSubstr("tok-")));
  EXPECT_THAT(log_text, Not(HasSubstr("pw-")));
}

TEST_F(AccountsOverSocket, AnotherUserNeitherSeesNorCountsTheProfiles) {
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-root", "root-user")});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-r")});
  const CommandAnswer answer = ask(Request::SignIn{typed(), "root-user", Secret(std::string("pw"))});
  ASSERT_TRUE(answer.ok) << answer.message;
  const std::string id = answer.status.profiles.at(0).id;

  // Nobody sees no profile; the root profile's id does not exist for it.
  auto received = testing::exchange_as(testing::nobody_user(), socket_,
                                       "{\"op\":\"status\"}\n{\"op\":\"sign_out_profile\",\"id\":\"" + id + "\"}\n");
  ASSERT_TRUE(received.has_value());
  const auto lines = testing::split_lines(*received);
  ASSERT_EQ(lines.size(), 2u);
  const auto status = read_response(lines[0]);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(std::get<Response::Ok>(status->result).status.profiles.empty());
  const auto refused = read_response(lines[1]);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(std::get<Response::Error>(refused->result).code, "profile_not_found");
  EXPECT_TRUE(ask(Request::Status{}).status.signed_in);
}

}  // namespace
}  // namespace vornik

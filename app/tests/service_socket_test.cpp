// The running service (vornik-vpn --console) and its clients as two real processes over the real
// socket, with callers of two Unix users: root (an administrator) and nobody.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "door_fixtures.h"
#include "service/engine.h"
#include "service/state_file.h"
#include "socket_test_support.h"
#include "test_support.h"
#include "window/pipe_client.h"

namespace vornik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::owned_profile;

const std::string nobody_sid = "S-1-22-1-" + std::to_string(testing::nobody_user().uid);
const std::string nowhere = "https://127.0.0.1:1";

// The answers of one connection as nobody, each read back as a response.
std::vector<Response> nobody_asks(const std::filesystem::path& socket, const std::string& bytes) {
  auto received = testing::exchange_as(testing::nobody_user(), socket, bytes);
  EXPECT_TRUE(received.has_value());
  std::vector<Response> answers;
  for (const auto& line : testing::split_lines(received.value_or(""))) {
    auto response = read_response(line);
    EXPECT_TRUE(response.has_value()) << line;
    if (response) answers.push_back(std::move(*response));
  }
  return answers;
}

std::string message_of(const Response& response) {
  if (std::holds_alternative<Response::Ok>(response.result)) return "ok";
  return std::get<Response::Error>(response.result).message;
}

const Status& status_of(const Response& response) {
  if (auto* ok = std::get_if<Response::Ok>(&response.result)) return ok->status;
  return std::get<Response::Error>(response.result).status;
}

std::vector<std::string> ids_of(const Status& status) {
  std::vector<std::string> ids;
  for (const auto& p : status.profiles) ids.push_back(p.id + (p.current ? "*" : ""));
  return ids;
}

class ServiceOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    // Root's profile is the current one; nobody has one of its own; one belongs to no one.
    testing::set_env("STATE_DIRECTORY", state_.string());
    Engine seed;
    seed.state.version = 2;
    seed.state.profiles = {owned_profile("root0001", "S-1-22-1-0"), owned_profile("nbdy0001", nobody_sid),
                           owned_profile("open0001", "")};
    // Their server is a closed loopback port: a request that reaches for it fails at once.
    for (auto& profile : seed.state.profiles) {
      profile.typed = nowhere.substr(8);
      profile.server = nowhere;
    }
    seed.state.current = "root0001";
    save_state(seed);
    ASSERT_TRUE(std::filesystem::exists(state_ / "state.bin"));

    service_ = std::make_unique<testing::Child>(
        testing::exe_path(), std::vector<std::string>{"--console"},
        std::map<std::string, std::string>{{"RUNTIME_DIRECTORY", run_.string()}, {"STATE_DIRECTORY", state_.string()}},
        folder_.path());
    ASSERT_TRUE(testing::wait_for_socket(socket_)) << service_->err();
  }

  CommandAnswer root_asks(Request::Op op) {
    auto answer = ask_service_at(socket_, Request{std::move(op)});
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(CommandAnswer{});
  }

  std::string log() const { return testing::read_text(state_ / "log.txt"); }

  testing::TempFolder folder_{"svc"};
  std::filesystem::path run_ = folder_.path() / "run";
  std::filesystem::path state_ = folder_.path() / "state";
  std::filesystem::path socket_ = run_ / "vornik-vpn.sock";
  std::unique_ptr<testing::Child> service_;
};

TEST_F(ServiceOverSocket, TheSocketIsOpenToEveryLocalUser) {
  struct stat folder {}, socket {};
  ASSERT_EQ(::stat(run_.c_str(), &folder), 0);
  ASSERT_EQ(::lstat(socket_.c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0755u);
  EXPECT_EQ(socket.st_mode & 07777, 0666u);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
}

TEST_F(ServiceOverSocket, EachUserSeesTheirOwnProfiles) {
  const CommandAnswer root = root_asks(Request::Status{});
  EXPECT_TRUE(root.ok);
  EXPECT_EQ(ids_of(root.status), (std::vector<std::string>{"root0001*", "nbdy0001", "open0001"}));
  EXPECT_EQ(root.status.version, "0.9.2 (81bd5a66)");

  const auto answers = nobody_asks(socket_, "{\"op\":\"status\"}\n");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(message_of(answers[0]), "ok");
  // Root's current profile does not exist for nobody: its own first profile is shown instead.
  EXPECT_EQ(ids_of(status_of(answers[0])), (std::vector<std::string>{"nbdy0001*", "open0001"}));
  EXPECT_EQ(status_of(answers[0]).current, "nbdy0001");
  EXPECT_EQ(status_of(answers[0]).username, "user-nbdy0001");
}

TEST_F(ServiceOverSocket, TheAccessRuleSeenFromBothSides) {
  // Nobody may not see root's profile by its id; its connect is for its own profile, the one
  // shown to it as current (which then fails at that profile's server, a closed loopback port).
  auto answers = nobody_asks(socket_,
                             "{\"op\":\"select_profile\",\"id\":\"root0001\",\"connect\":false}\n"
                             "{\"op\":\"delete_profile\",\"id\":\"root0001\",\"local_only\":true}\n"
                             "{\"op\":\"connect\"}\n");
  ASSERT_EQ(answers.size(), 3u);
  const std::string not_found = "That profile is not on this PC any more.";
  EXPECT_EQ(message_of(answers[0]), not_found);
  EXPECT_EQ(message_of(answers[1]), not_found);
  EXPECT_THAT(message_of(answers[2]), StartsWith("cannot reach " + nowhere + ": "));
  for (const auto& answer : answers) {
    EXPECT_EQ(ids_of(status_of(answer)), (std::vector<std::string>{"nbdy0001*", "open0001"}));
  }
  EXPECT_THAT(log(), HasSubstr(" refused select-profile from " + nobody_sid + ": " + not_found + "\n"));
  EXPECT_THAT(log(), HasSubstr(" refused delete-profile from " + nobody_sid + ": " + not_found + "\n"));
  EXPECT_THAT(log(), Not(HasSubstr(" refused connect")));
  EXPECT_EQ(root_asks(Request::Status{}).status.current, "nbdy0001");

  // Its own profile nobody may select; root, an administrator, then sees that choice.
  answers = nobody_asks(socket_, "{\"op\":\"select_profile\",\"id\":\"nbdy0001\",\"connect\":false}\n");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(message_of(answers[0]), "ok");
  EXPECT_EQ(root_asks(Request::Status{}).status.current, "nbdy0001");

  // Root may act on nobody's profile.
  const CommandAnswer switched = root_asks(Request::SelectProfile{"open0001", false});
  EXPECT_TRUE(switched.ok);
  EXPECT_EQ(switched.status.current, "open0001");
  EXPECT_THAT(log(), Not(HasSubstr("refused select-profile from S-1-22-1-0")));

  // The unowned profile is open to nobody too: auto-connect concerns it now.
  answers = nobody_asks(socket_, "{\"op\":\"set_auto_connect\",\"on\":true}\n");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(message_of(answers[0]), "ok");
  EXPECT_TRUE(status_of(answers[0]).auto_connect);
  EXPECT_TRUE(root_asks(Request::Status{}).status.auto_connect);
}

TEST_F(ServiceOverSocket, SeveralRequestsOnOneConnectionAreAnsweredInOrder) {
  const auto answers = nobody_asks(socket_,
                                   "{\"op\":\"status\"}\n"
                                   "not json\n"
                                   "\n"
                                   "{\"op\":\"status\"} x\n"
                                   "  {\"op\":\"rename_profile\",\"id\":\"root0001\",\"label\":\"x\"}\r\n"
                                   "{\"op\":\"status\"}");
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(message_of(answers[0]), "ok");
  EXPECT_THAT(message_of(answers[1]), StartsWith("not a request this service knows: expected "));
  EXPECT_EQ(message_of(answers[2]), "not a request this service knows: EOF while parsing a value at line 1 column 0");
  EXPECT_THAT(message_of(answers[3]), StartsWith("not a request this service knows: trailing characters at line 1"));
  // Blanks and a carriage return around a request are trimmed; the rule then refuses it.
  EXPECT_EQ(message_of(answers[4]), "That profile is not on this PC any more.");
  EXPECT_EQ(message_of(answers[5]), "ok");
  // A line that is not a request gets an empty status, made without the engine.
  for (int i : {1, 2, 3}) {
    const auto& error = std::get<Response::Error>(answers[i].result);
    EXPECT_EQ(error.code, "");
    EXPECT_EQ(error.ask, "");
    EXPECT_EQ(error.status, Status{});
  }
}

TEST_F(ServiceOverSocket, ALongLineIsAnsweredInPiecesAndBadBytesEndTheConnection) {
  auto answers = nobody_asks(socket_, std::string(100000, 'x') + "\n{\"op\":\"status\"}\n");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_THAT(message_of(answers[0]), StartsWith("not a request this service knows: "));
  EXPECT_THAT(message_of(answers[1]), StartsWith("not a request this service knows: "));
  EXPECT_EQ(message_of(answers[2]), "ok");

  // Bytes that are not UTF-8: no answer, and nothing after them is read.
  auto received = testing::exchange_as(testing::nobody_user(), socket_, "\xff\xfe\n{\"op\":\"status\"}\n");
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, "");
  received = testing::exchange_as(testing::nobody_user(), socket_, "{\"op\":\"status\"}\n\xc3(\n{\"op\":\"status\"}\n");
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(testing::split_lines(*received).size(), 1u);

  // The service goes on serving.
  EXPECT_TRUE(root_asks(Request::Status{}).ok);
}

TEST_F(ServiceOverSocket, ManyIdleConnectionsDoNotHoldUpOthers) {
  std::vector<std::unique_ptr<testing::RawClient>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<testing::RawClient>(socket_));
    ASSERT_TRUE(idle.back()->connected());
    ASSERT_TRUE(idle.back()->send(i % 2 == 0 ? "{\"op\":" : std::string(70000, 'y')));
  }
  const auto answers = nobody_asks(socket_, "{\"op\":\"status\"}\n");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(message_of(answers[0]), "ok");
  EXPECT_TRUE(root_asks(Request::Status{}).ok);
}

TEST_F(ServiceOverSocket, TheWindowsAnswerWithoutTheService) {
  service_.reset();  // ended
  auto answer = ask_service_at(socket_, Request{Request::Status{}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "The VPN service is not running. Reinstall the app, or start the service as root with "
            "\"systemctl start vornik-vpn\".");
}

}  // namespace
}  // namespace vornik

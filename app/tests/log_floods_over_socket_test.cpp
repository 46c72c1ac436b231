// The log under floods, over the real socket of a running service (vornik-vpn --service, stopped as
// systemd stops it, so that what it writes at its stop can be read) against a
// real HTTPS control server: what one local user can make the service write again and again is
// written once and counted, the start line stays, and texts a user sends reach the log escaped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "accounts_fixture.h"
#include "json/record.h"
#include "response.h"
#include "service/line_runs.h"
#include "service/log_writer.h"
#include "status.h"
#include "text.h"
#include "control_server/control_server.h"
#include "socket_test_support.h"
#include "test_support.h"
#include "window/pipe_client.h"

namespace vornik {
namespace {

using ::testing::HasSubstr;
using testing::ControlServer;
using testing::login_body;
using testing::profile_body;

const std::string nobody_sid = "S-1-22-1-" + std::to_string(testing::nobody_user().uid);

class LogFloodsOverSocket : public ::testing::Test {
 protected:
  void SetUp() override { start_service(); }

  void start_service() {
    auto environment = testing::service_environment(run_, state_, server_.ca_file());
    environment.emplace("NOTIFY_SOCKET", notify_.path().string());
    service_ = std::make_unique<testing::Child>(testing::exe_path(), std::vector<std::string>{"--service"},
                                                std::move(environment), folder_.path());
    // The service's notices to systemd wait in the notify socket, unread.
    ASSERT_TRUE(testing::wait_for_socket(socket_, std::chrono::seconds(60))) << service_->err();
  }

  // Ends the service as systemd does and waits for it: the pending counts are written at the stop.
  void stop_service() {
    service_->signal(SIGTERM);
    ASSERT_EQ(service_->wait(std::chrono::seconds(60)), 0) << service_->err();
  }

  // The log's messages, without their time stamps.
  std::vector<std::string> messages() const {
    std::vector<std::string> lines;
    std::istringstream text(testing::read_text(state_ / "log.txt"));
    for (std::string line; std::getline(text, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  long count_of(const std::string& message) const {
    const auto lines = messages();
    return std::count(lines.begin(), lines.end(), message);
  }

  std::uintmax_t log_size() const { return std::filesystem::file_size(state_ / "log.txt"); }

  std::string typed() const { return server_.base().substr(8); }

  // Nobody's sign-in request to the test's server, as one line.
  std::string nobody_sign_in() const {
    return R"({"op":"sign_in","server":")" + typed() + R"(","username":"nobody-user","password":"pw"})" "\n";
  }

  // Nobody signs in a profile of its own, which the server registers.
  void sign_in_nobody() {
    server_.answer("POST", "/v1/client/login", {.body = login_body("tok-n", "nobody-user")});
    server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-n")});
    const auto signed_in = testing::exchange_as(testing::nobody_user(), socket_, nobody_sign_in());
    ASSERT_TRUE(signed_in.has_value());
    ASSERT_THAT(*signed_in, HasSubstr(R"("result":"ok")"));
  }

  ControlServer server_;
  testing::TempFolder folder_{"flood"};
  std::filesystem::path run_ = folder_.path() / "run";
  std::filesystem::path state_ = folder_.path() / "state";
  std::filesystem::path socket_ = run_ / "vornik-vpn.sock";
  testing::NotifySocket notify_{folder_.path() / "notify.sock"};
  std::unique_ptr<testing::Child> service_;
};

TEST_F(LogFloodsOverSocket, TenThousandRefusedRenamesFromOneUserAreOneLineAndTheirCount) {
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-root", "root-user")});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-r")});
  auto answer = ask_service_at(socket_, Request{Request::SignIn{typed(), "root-user", Secret(std::string("pw"))}});
  ASSERT_TRUE(answer.has_value() && answer->ok) << (answer ? answer->message : answer.error());
  const std::string id = answer->status.profiles.at(0).id;
  const std::uintmax_t before = log_size();

  const auto answered = testing::flood_as(testing::nobody_user(), socket_,
                                          R"({"op":"rename_profile","id":")" + id + R"(","label":"mine"})" "\n", 10'000);
  ASSERT_EQ(answered, 10'000);

  const std::string refused =
      "refused rename-profile from " + nobody_sid + ": That profile is not on this PC any more.";
  EXPECT_EQ(count_of(refused), 1);
  EXPECT_LT(log_size() - before, 200u) << "one line for ten thousand";

  stop_service();
  const auto lines = messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(lines.front(), ::testing::StartsWith("started, version "));
  EXPECT_EQ(lines[lines.size() - 2], refused + " ... and 9,999 more like it");
  EXPECT_EQ(lines.back(), "stopped");
}

TEST_F(LogFloodsOverSocket, FailingConnectsOfOneUserAreOneLineAndTheirCount) {
  // Nobody signs in a profile of its own; the server then signs it out at the first connect, and
  // every later connect fails at once. (A profile without a sign-in arms no retry of the loop's own,
  // whose failure would be the service's line, not the user's.)
  ASSERT_NO_FATAL_FAILURE(sign_in_nobody());
  server_.reset({{"GET", "/v1/client/profile", {.status = 401, .body = "{}"}}});
  const std::uintmax_t before = log_size();

  constexpr long connects = 300;
  ASSERT_EQ(testing::flood_as(testing::nobody_user(), socket_, "{\"op\":\"connect\"}\n", connects), connects);
  ASSERT_EQ(server_.calls().size(), 1u) << "the first connect asked the server";

  const auto is_failure = [](const std::string& line) { return line.starts_with("connect: "); };
  const auto lines = messages();
  const auto first = std::find_if(lines.begin(), lines.end(), is_failure);
  ASSERT_NE(first, lines.end());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_failure), 1);
  EXPECT_LT(log_size() - before, 400u);

  // At the stop the count is written (on a slow machine part of it may have been written once a
  // minute before): 299 in all.
  const std::string first_line = *first;
  stop_service();
  const std::string counted = first_line + " ... and ";
  long total = 0;
  for (const std::string& line : messages()) {
    if (line.starts_with(counted)) total += std::stol(line.substr(counted.size()));
  }
  EXPECT_EQ(total, connects - 1);
  EXPECT_EQ(messages().back(), "stopped");
}

TEST_F(LogFloodsOverSocket, ATypedServersControlsReachTheLogEscaped) {
  struct Case {
    const char* what;
    std::string server;   // as JSON text
    std::string logged;   // what the sign-in's log line holds of it
  };
  const Case cases[] = {
      {"a terminal's clear and title, and its bell", R"(127.0.0.1:1\u001b[2J\u001b]0;owned\u0007)",
       R"(127.0.0.1:1\x1b[2J\x1b]0;owned\x07)"},
      {"NUL", R"(127.0.0.1:1\u0000x)", R"(127.0.0.1:1\x00x)"},
      {"DEL", R"(127.0.0.1:1\u007f)", R"(127.0.0.1:1\x7f)"},
      {"C1 controls", R"(127.0.0.1:1\u009b31m\u0080x)", R"(127.0.0.1:1\u009b31m\u0080x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A service of its own for each case: the sign-in failures of one user are one run.
    stop_service();
    start_service();
    const auto received = testing::exchange_as(
        testing::nobody_user(), socket_,
        R"({"op":"sign_in","server":")" + c.server + R"(","username":"u","password":"p"})" "\n");
    ASSERT_TRUE(received.has_value());
    const auto lines = messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.starts_with("sign-in: ") && line.find(c.logged) != std::string::npos;
                            }))
        << testing::read_text(state_ / "log.txt");
  }
  // Nothing but printable ASCII and line feeds in the whole log.
  for (const char ch : testing::read_text(state_ / "log.txt")) {
    const auto byte = static_cast<unsigned char>(ch);
    ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte);
  }

  // Bytes that are not UTF-8 never reach the log: the connection is closed unread.
  const auto before = testing::read_text(state_ / "log.txt");
  const auto received = testing::exchange_as(testing::nobody_user(), socket_,
                                             "{\"op\":\"sign_in\",\"server\":\"127.0.0.1:1\xff\xfe\",\"username\":\"u\","
                                             "\"password\":\"p\"}\n");
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, "");
  EXPECT_EQ(testing::read_text(state_ / "log.txt"), before);
}

// No line of the log is longer than its bound allows, escapes and time stamp included, and the
// start line is still the first.
void expect_every_line_bounded(const std::vector<std::string>& messages) {
  ASSERT_FALSE(messages.empty());
  EXPECT_THAT(messages.front(), ::testing::StartsWith("started, version "));
  for (const std::string& message : messages) {
    EXPECT_LE(count_chars(message), log_message_chars + 3) << message.substr(0, 200);
  }
}

TEST_F(LogFloodsOverSocket, ASignInAnsweredWithAnOutsizedTextIsRefusedAndNothingOfItIsKept) {
  struct Case {
    const char* what;
    std::string answer;
    std::string refusal;  // how the answer's message begins
  };
  const Case cases[] = {
      {"an account name of 1.5 MB", login_body("tok-n", std::string(1'500'000, 'a')),
       "the server's answer: invalid length 1500000, expected at most 256 characters at line 1 column "},
      {"a token of 1 MB", login_body(std::string(1'000'000, 't'), "nobody-user"),
       "the server's answer: invalid length 1000000, expected at most 16384 characters at line 1 column "},
  };
  const auto state_before = testing::read_text(state_ / "state.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.reset({{"POST", "/v1/client/login", {.body = c.answer}}});
    // Three times, as a user would who tries again.
    for (int i = 0; i < 3; ++i) {
      const auto received = testing::exchange_as(testing::nobody_user(), socket_, nobody_sign_in());
      ASSERT_TRUE(received.has_value());
      const auto answer = read_response(testing::split_lines(*received).at(0));
      ASSERT_TRUE(answer.has_value()) << answer.error();
      ASSERT_TRUE(std::holds_alternative<Response::Error>(answer->result));
      const auto& error = std::get<Response::Error>(answer->result);
      EXPECT_THAT(error.message, ::testing::StartsWith(c.refusal));
      EXPECT_LT(error.message.size(), 200u);
      EXPECT_TRUE(error.status.profiles.empty());
      EXPECT_LT(received->size(), 4000u) << "the answer carries nothing of the server's text";
    }
  }
  // Root sees no profile either, and the state file is as it was.
  auto root = ask_service_at(socket_, Request{Request::Status{}});
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_TRUE(root->status.profiles.empty());
  EXPECT_EQ(testing::read_text(state_ / "state.bin"), state_before);
  expect_every_line_bounded(messages());
}

TEST_F(LogFloodsOverSocket, AConnectWhoseProfileHoldsAnOutsizedSiteNameIsRefusedAndNothingOfItIsShown) {
  ASSERT_NO_FATAL_FAILURE(sign_in_nobody());
  std::string outsized = profile_body("dev-n");
  const std::string site_name = R"("name":"Site 0")";
  outsized.replace(outsized.find(site_name), site_name.size(), R"("name":")" + std::string(1'000'000, 's') + "\"");
  server_.reset({{"GET", "/v1/client/profile", {.body = outsized}}});

  const auto received = testing::exchange_as(testing::nobody_user(), socket_, "{\"op\":\"connect\"}\n");
  ASSERT_TRUE(received.has_value());
  const auto answer = read_response(testing::split_lines(*received).at(0));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(std::holds_alternative<Response::Error>(answer->result));
  const auto& error = std::get<Response::Error>(answer->result);
  EXPECT_THAT(error.message, ::testing::StartsWith("the server's profile: invalid length 1000000, expected at most "
                                                   "256 characters at line 1 column "));
  EXPECT_TRUE(error.status.sites.empty());
  EXPECT_EQ(error.status.address, "");
  EXPECT_LT(received->size(), 4000u);
  ASSERT_EQ(server_.calls().size(), 1u) << "the profile was fetched";

  // Root's status, which holds every profile, is as small as ever.
  auto root = ask_service_at(socket_, Request{Request::Status{}});
  ASSERT_TRUE(root.has_value()) << root.error();
  ASSERT_EQ(root->status.profiles.size(), 1u);
  EXPECT_EQ(root->status.profiles.at(0).username, "nobody-user");
  EXPECT_TRUE(root->status.sites.empty());
  EXPECT_LT(json::write_text(root->status).size(), 4000u);
  const auto lines = messages();
  expect_every_line_bounded(lines);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line == "connect: " + error.message; }),
            1);
}

TEST_F(LogFloodsOverSocket, ASignInAndDeleteLoopOfOneUserWritesItsFirstFewLinesAndCountsTheRest) {
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-n", "nobody-user")});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-n")});
  server_.answer("DELETE", "/v1/client/device", {.body = "{}"});
  const std::uintmax_t before = log_size();

  constexpr long cycles = 40;
  const std::string cycle = nobody_sign_in() + R"({"op":"remove_pc"})" "\n";
  ASSERT_EQ(testing::flood_as(testing::nobody_user(), socket_, cycle, cycles), 2 * cycles);
  auto root = ask_service_at(socket_, Request{Request::Status{}});
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_TRUE(root->status.profiles.empty()) << "every profile signed in was deleted";

  // Written as they came: the first few of each kind; the rest wait to be counted.
  const auto is_sign_in = [](const std::string& line) {
    return line.find(" signed in as nobody-user at ") != std::string::npos && !line.ends_with(" more like it");
  };
  const auto is_delete = [](const std::string& line) {
    return line.starts_with("profile ") && line.ends_with(" deleted");
  };
  auto lines = messages();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_sign_in), static_cast<long>(own_event_lines));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_delete), static_cast<long>(own_event_lines));
  EXPECT_LT(log_size() - before, 2000u) << "a few lines for " << cycles << " cycles";

  // At the stop the counts are written (on a slow machine part of them once a minute before): every
  // cycle is in the log, written or counted.
  stop_service();
  lines = messages();
  expect_every_line_bounded(lines);
  const auto counted = [&](const auto& is_kind) {
    long total = 0;
    for (const std::string& line : lines) {
      const std::size_t more = line.find(" ... and ");
      if (more == std::string::npos || !is_kind(line.substr(0, more))) continue;
      total += std::stol(line.substr(more + 9));
    }
    return total;
  };
  EXPECT_EQ(counted(is_sign_in) + static_cast<long>(own_event_lines), cycles);
  EXPECT_EQ(counted(is_delete) + static_cast<long>(own_event_lines), cycles);
  EXPECT_EQ(lines.back(), "stopped");
}

}  // namespace
}  // namespace vornik

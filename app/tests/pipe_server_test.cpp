// The request layer of the listener: parsing, the parse-failure answer, and the engine lock.

#include "service/pipe_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "service/engine.h"
#include "service/log_writer.h"
#include "socket_test_support.h"
#include "test_support.h"

namespace vornik {
namespace {

using testing::RawClient;
using testing::TempFolder;

TEST(PipeServerRequests, AnswerRequestLineParsesTrimsAndHandsOver) {
  std::vector<std::string> handled;
  const RequestHandler handler = [&](const Caller& caller, Request request) {
    handled.push_back(caller.sid + " " + std::string(op_word(request)));
    return Response{Response::Ok{Status{}, std::nullopt}};
  };
  const Caller caller{"S-1-22-1-7", false};
  const std::string ok = write_response(Response{Response::Ok{Status{}, std::nullopt}});
  EXPECT_EQ(answer_request_line(handler, caller, "{\"op\":\"status\"}\n"), ok);
  // Unicode white space around the request is trimmed too (a no-break space and a line separator).
  EXPECT_EQ(answer_request_line(handler, caller, "\xc2\xa0{\"op\":\"disconnect\"}\xe2\x80\xa8\r\n"), ok);
  EXPECT_EQ(handled, (std::vector<std::string>{"S-1-22-1-7 status", "S-1-22-1-7 disconnect"}));

  const auto refused = read_response(answer_request_line(handler, caller, "{\"op\":\"Status\"}\n"));
  ASSERT_TRUE(refused.has_value());
  const auto& error = std::get<Response::Error>(refused->result);
  EXPECT_TRUE(error.message.starts_with(
      "not a request this service knows: unknown variant `Status`, expected one of `status`, `sign_in`, "
      "`change_password`, `connect`, `disconnect`, `sign_out`, `remove_pc`, `set_auto_connect`, `add_profile`, "
      "`select_profile`, `rename_profile`, `edit_identity`, `sign_in_again`, `sign_out_profile`, `delete_profile`, "
      "`sign_in_and_delete` at line 1 column "))
      << error.message;
  EXPECT_EQ(error.status, Status{});
  EXPECT_EQ(handled.size(), 2u);
}

TEST(PipeServerRequests, TheParseFailureAnswer) {
  const Response response = not_a_request("trailing characters at line 1 column 17");
  const auto& error = std::get<Response::Error>(response.result);
  EXPECT_EQ(error.message, "not a request this service knows: trailing characters at line 1 column 17");
  EXPECT_EQ(error.code, "");
  EXPECT_TRUE(error.args.empty());
  EXPECT_EQ(error.ask, "");
  EXPECT_EQ(error.status, Status{});
}

TEST(PipeServerRequests, OnlyRequestsWaitForTheEngineLock) {
  TempFolder folder("lock");
  testing::set_env("STATE_DIRECTORY", (folder.path() / "state").string());
  const auto socket = folder.path() / "vornik-vpn.sock";
  auto shared = std::make_shared<SharedEngine>();
  shared->engine.log = std::make_shared<LogWriter>();
  std::thread(serve_pipe, socket, pipe_request_handler(shared), shared->engine.log).detach();
  ASSERT_TRUE(testing::wait_for_socket(socket));

  std::unique_lock held(shared->mutex);  // a long engine turn
  RawClient waiting(socket);
  ASSERT_TRUE(waiting.send("{\"op\":\"status\"}\n"));
  RawClient garbage(socket);
  ASSERT_TRUE(garbage.send("garbage\n"));
  // The line that is no request is answered while the engine is busy; the request waits for it.
  auto refused = garbage.read_line(std::chrono::seconds(10));
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with("{\"result\":\"error\",\"message\":\"not a request this service knows: "));
  EXPECT_FALSE(waiting.read_line(std::chrono::milliseconds(300)).has_value());
  held.unlock();
  auto answered = waiting.read_line(std::chrono::seconds(10));
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(answered->starts_with("{\"result\":\"ok\""));
}

TEST(ShortageRun, ShortagesCloserThanTheGapAreOneRunLoggedOnce) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::time_point{} + 1000s;
  struct Step {
    std::chrono::seconds at;
    bool logged;
  };
  // Each step is a shortage met so long after the start; a run goes on as long as each shortage
  // follows the one before within the gap, however long the run lasts.
  const Step steps[] = {
      {0s, true},   {0s, false},  {1s, false},  {59s, false}, {118s, false},
      {178s, true}, {179s, false}, {300s, true},
  };
  static_assert(shortage_run_gap == 60s);
  ShortageRun run;
  for (const Step& step : steps) {
    EXPECT_EQ(run.begins_at(start + step.at), step.logged) << step.at.count() << " s";
  }
}

}  // namespace
}  // namespace vornik

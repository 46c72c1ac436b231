// The window's asynchronous ask: the exchange runs on GLib's pool and its answer comes back on the
// main loop, a failure to ask as an ordinary answer.
#include "window/pipe_client_async.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <future>
#include <thread>

#include "os/line_reader.h"
#include "os/local_socket.h"
#include "response.h"
#include "socket_test_support.h"
#include "test_support.h"

namespace vornik {
namespace {

using testing::TempFolder;

// Asks and runs the main loop until the answer arrives; notes the thread it arrived on.
CommandAnswer ask_and_wait(Request request, std::thread::id* answered_on = nullptr) {
  // The callback fills answer from the main loop, which this same thread runs below, so the loop
  // sees it without any lock.
  std::optional<CommandAnswer> answer;
  ask_service_async(std::move(request), [&](CommandAnswer a) {
    if (answered_on != nullptr) *answered_on = std::this_thread::get_id();
    answer = std::move(a);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!answer && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(answer.has_value());
  return answer.value_or(CommandAnswer{});
}

TEST(AskServiceAsync, AServiceThatIsNotRunningIsAnAnswerWithAnEmptyStatus) {
  TempFolder folder("async");
  // RUNTIME_DIRECTORY points at an empty folder, so no socket is found and the ask fails before
  // anything is sent.
  testing::set_env("RUNTIME_DIRECTORY", folder.path().string());
  std::thread::id answered_on;
  const CommandAnswer answer = ask_and_wait(Request{Request::Status{}}, &answered_on);
  EXPECT_EQ(answered_on, std::this_thread::get_id()) << "the answer comes back on the main loop";
  CommandAnswer expected;
  expected.message =
      "the window could not ask the service: The VPN service is not running. Reinstall the app, or start the "
      "service as root with \"systemctl start vornik-vpn\".";
  EXPECT_EQ(answer, expected);
  // The failure is an ordinary answer: ok is false, the sentence is the message, and every other
  // member keeps its default.
  EXPECT_EQ(*write_command_answer(answer),
            R"({"ok":false,"message":"the window could not ask the service: The VPN service is not running. )"
            R"(Reinstall the app, or start the service as root with \"systemctl start vornik-vpn\".",)"
            R"("code":"","args":{},"ask":"","note":null,)"
            R"("status":{"signed_in":false,"server":"","username":"","state":"","message":"","message_code":"",)"
            R"("must_change_password":false,"address":"","sites":[],"collisions":[],"collided":[],"rx_bytes":0,)"
            R"("tx_bytes":0,"handshake_age":0,"auto_connect":false,"version":"","profiles":[],"current":"",)"
            R"("label":"","other_account":false,"message_args":{}}})");
}

TEST(AskServiceAsync, TheServicesRefusalKeepsItsCodeArgsAndAsk) {
  TempFolder folder("async");
  testing::set_env("RUNTIME_DIRECTORY", folder.path().string());
  // The ask looks for this socket name under RUNTIME_DIRECTORY, so this listener is what it
  // reaches.
  auto listener = os::listen_local_socket(folder.path() / "vornik-vpn.sock");
  ASSERT_TRUE(listener.has_value());
  Response refusal{Response::Error{.message = "m", .code = "delete_needs_signin", .args = {{"ws", "acme"}},
                                   .ask = "password", .status = {}}};
  // The refusal is sent with a leading space and a CRLF, so the answer also shows that the line is
  // trimmed before it is parsed.
  auto service = std::async(std::launch::async, [fd = std::move(*listener), line = write_response(refusal)]() {
    auto connection = os::accept_local(fd.get());
    if (!connection) return std::string("accept failed");
    os::LineReader reader(connection->get(), 4096);
    std::string request;
    (void)reader.read_line(request);
    (void)os::write_all(connection->get(), " " + line + "\r\n");
    return request;
  });
  const CommandAnswer answer =
      ask_and_wait(Request{Request::DeleteProfile{.id = "a1b2c3d4", .local_only = true}});
  // The request goes out as one JSON line holding its op, id and local_only, ended by a line feed.
  EXPECT_EQ(service.get(), "{\"op\":\"delete_profile\",\"id\":\"a1b2c3d4\",\"local_only\":true}\n");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.message, "m");
  EXPECT_EQ(answer.code, "delete_needs_signin");
  EXPECT_EQ(answer.ask, "password");
  EXPECT_EQ(answer.args.at("ws"), "acme");
  EXPECT_FALSE(answer.note.has_value());
}

}  // namespace
}  // namespace vornik

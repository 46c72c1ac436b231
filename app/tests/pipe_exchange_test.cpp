// The window's side of the local socket: connecting, the busy retry, and reading one answer line.

#include "os/line_reader.h"
#include "os/local_socket.h"
#include "service/pipe_server.h"
#include "socket_test_support.h"
#include "test_support.h"
#include "window/pipe_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vornik {
namespace {

using testing::TempFolder;

// This sentence is the error when the socket file, its folder or a listener is missing.
constexpr const char* not_running =
    "The VPN service is not running. Reinstall the app, or start the service as root with "
    "\"systemctl start vornik-vpn\".";

// A service stand-in that takes one connection, reads one line, answers with `reply` (raw bytes)
// and closes. Gives the line it read.
std::future<std::string> one_shot_service(const std::filesystem::path& socket, std::string reply) {
  // The listener exists before the async task starts, so the client's connect finds it at once.
  // The future gives the request line as read, line feed included.
  auto listener = os::listen_local_socket(socket);
  EXPECT_TRUE(listener.has_value());
  return std::async(std::launch::async, [fd = std::move(*listener), reply = std::move(reply)]() {
    auto connection = os::accept_local(fd.get());
    if (!connection) return std::string("accept failed");
    os::LineReader reader(connection->get(), 4096);
    std::string line;
    (void)reader.read_line(line);
    (void)os::write_all(connection->get(), reply);
    return line;
  });
}

// Binding without listening leaves a socket file that refuses connections, like one left behind by
// a stopped service. strncpy keeps the last byte of sun_path zero.
int bound_socket(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(PipeExchange, AServiceThatIsNotThereIsNotRunning) {
  TempFolder folder("exch");
  // No socket file at all.
  EXPECT_EQ(exchange_line(folder.path() / "vornik-vpn.sock", "{}").error(), not_running);
  // No folder either.
  EXPECT_EQ(exchange_line(folder.path() / "gone" / "vornik-vpn.sock", "{}").error(), not_running);
  // A socket file that nobody listens on any more.
  const auto stale = folder.path() / "stale.sock";
  ::close(bound_socket(stale));
  // A refused connect counts as not running, just as a missing file does.
  EXPECT_EQ(exchange_line(stale, "{}").error(), not_running);
}

TEST(PipeExchange, OtherConnectFailuresNameTheSystemError) {
  TempFolder folder("exch");
  // A name of 120 characters does not fit in sun_path, so the connect fails with the system's
  // name-too-long error, which the sentence carries with its number.
  const auto too_long = folder.path() / std::string(120, 'x');
  EXPECT_EQ(exchange_line(too_long, "{}").error(),
            "cannot reach the VPN service: File name too long (os error 36)");
}

TEST(PipeExchange, AFullQueueIsRetriedAndThenBusy) {
  TempFolder folder("busy");
  const auto socket = folder.path() / "vornik-vpn.sock";
  const int listener = bound_socket(socket);
  // With a backlog of 0 and no accept, the queue fills after only a few connects.
  ASSERT_EQ(::listen(listener, 0), 0);  // never accepts
  // Fill the queue.
  std::vector<int> waiting;
  // Non-blocking connects are queued until one is refused. The loop stops at the first failure,
  // and 64 caps it.
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      break;
    }
    waiting.push_back(fd);
  }
  ASSERT_FALSE(waiting.empty());
  const auto started = std::chrono::steady_clock::now();
  // Three attempts, 100 ms apart; the busy message comes after the last one.
  auto result = exchange_line(socket, "{}", BusyRetry{3, std::chrono::milliseconds(100)});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.error(), "the VPN service is busy; try again");
  // Each of the three attempts waited for a free place before giving up.
  EXPECT_GE(waited, std::chrono::milliseconds(300));

  // Once a place is free, the next attempt goes through.
  auto later = std::async(std::launch::async, [&] {
    return exchange_line(socket, "{}", BusyRetry{50, std::chrono::milliseconds(100)});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // The queued clients give up (their connections then read as ended) and one place is freed.
  for (int fd : waiting) ::close(fd);
  // Accepting one connection frees a place in the queue for the late client.
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // The late client is now queued; serve it: read its line and answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Queued connections that were closed are still accepted and read as ended. The loop skips them
  // until it reads the late client's exact request, "{}\n", and answers only that one.
  for (;;) {
    const int next = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(next, 0);
    char buffer[16] = {};
    const ssize_t n = ::read(next, buffer, sizeof buffer);
    if (n == 3 && std::string(buffer, 3) == "{}\n") {
      ASSERT_EQ(::write(next, "answer\n", 7), 7);
      ::close(next);
      break;
    }
    ::close(next);
  }
  EXPECT_EQ(later.get().value(), "answer\n");
  ::close(accepted);
  ::close(listener);
}

TEST(PipeExchange, OneLineOutOneLineBack) {
  struct Case {
    std::string reply;
    std::string answer;
  };
  // exchange_line gives the raw bytes up to and including the first line feed, or up to the end if
  // no line feed comes; it neither trims nor limits length.
  const std::vector<Case> cases = {
      {"{\"result\":\"ok\"}\n", "{\"result\":\"ok\"}\n"},
      {" \r\n", " \r\n"},                                   // kept as received; trimming is later
      {"first\nsecond\n", "first\n"},                       // one line only
      {"no feed at the end", "no feed at the end"},         // up to the end of input
      {"", ""},                                             // closed without an answer
      {std::string(300000, 'z') + "\n", std::string(300000, 'z') + "\n"},  // no length limit
      {"caf\xc3\xa9\n", "caf\xc3\xa9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 20));
    TempFolder folder("exch");
    const auto socket = folder.path() / "vornik-vpn.sock";
    auto service = one_shot_service(socket, c.reply);
    auto answer = exchange_line(socket, "{\"op\":\"status\"}");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(service.get(), "{\"op\":\"status\"}\n");
  }
}

TEST(PipeExchange, AnAnswerThatIsNotUtf8IsRefused) {
  TempFolder folder("exch");
  const auto socket = folder.path() / "vornik-vpn.sock";
  auto service = one_shot_service(socket, "{\"result\":\"\xff\"}\n");
  // A 0xff byte can never appear in UTF-8, so the whole answer is refused rather than passed on.
  EXPECT_EQ(exchange_line(socket, "{}").error(), "the VPN service: stream did not contain valid UTF-8");
  service.get();
}

TEST(PipeExchange, AConnectionBrokenBeforeTheAnswerNamesTheSystemError) {
  TempFolder folder("exch");
  const auto socket = folder.path() / "vornik-vpn.sock";
  auto listener = os::listen_local_socket(socket);
  ASSERT_TRUE(listener.has_value());
  // The stand-in waits for the request and closes without reading it: the window's read then
  // fails with a reset connection.
  auto service = std::async(std::launch::async, [fd = std::move(*listener)] {
    auto connection = os::accept_local(fd.get());
    if (!connection) return;
    // The poll only waits for the request to arrive. Closing with the request unread makes the
    // system reset the connection, and the client's read reports that reset.
    pollfd ready{connection->get(), POLLIN, 0};
    (void)::poll(&ready, 1, 30000);
  });
  EXPECT_EQ(exchange_line(socket, "{\"op\":\"status\"}").error(),
            "the VPN service: Connection reset by peer (os error 104)");
  service.get();
}

TEST(PipeExchange, TalksToTheListener) {
  TempFolder folder("exch");
  const auto socket = folder.path() / "vornik-vpn.sock";
  // The listener's answer echoes the caller's sid and the line minus its last byte, which is the
  // line feed that exchange_line adds to "hello".
  auto answer = std::make_shared<const LineAnswer>(
      [](const Caller& caller, std::string_view line) { return caller.sid + " got " + std::string(line.substr(0, line.size() - 1)); });
  // The thread is detached and serve_lines is never stopped; the test only waits for the socket to
  // exist.
  std::thread([socket, answer] { serve_lines(socket, answer, [](const std::string&) {}); }).detach();
  ASSERT_TRUE(testing::wait_for_socket(socket));
  EXPECT_EQ(exchange_line(socket, "hello").value(), "S-1-22-1-0 got hello\n");
}

}  // namespace
}  // namespace vornik

namespace vornik {
namespace {

// Members not set here keep their defaults. Both AskService tests compare the status read back
// against this one.
Status sample_status() {
  Status status;
  status.signed_in = true;
  status.server = "https://vpn.example.com";
  status.state = "connected";
  status.handshake_age = 4;
  status.version = "0.9.2 (81bd5a66)";
  return status;
}

TEST(AskService, AnOkAnswerBecomesAnOkCommandAnswer) {
  TempFolder folder("ask");
  const auto socket = folder.path() / "vornik-vpn.sock";
  const Note note{"The profile Work was deleted.", "delete_done", {{"name", "Work"}}};
  auto service = one_shot_service(socket, write_response(Response{Response::Ok{sample_status(), note}}) + "\n");
  auto answer = ask_service_at(socket, Request{Request::SetAutoConnect{true}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // An Ok becomes ok true with its note and status, and message, code, args and ask left empty.
  EXPECT_EQ(*answer, (CommandAnswer{true, "", "", {}, "", note, sample_status()}));
  EXPECT_EQ(service.get(), "{\"op\":\"set_auto_connect\",\"on\":true}\n");
}

TEST(AskService, AnErrorAnswerKeepsCodeArgsAndAskAndHasNoNote) {
  TempFolder folder("ask");
  const auto socket = folder.path() / "vornik-vpn.sock";
  // The Error's members here are message, code, args, ask and status, in that order.
  const Response error{Response::Error{"This profile is not signed in. Type the password so this PC is removed from the "
                                       "workspace acme.",
                                       "delete_needs_signin", {{"ws", "acme"}}, "password", sample_status()}};
  auto service = one_shot_service(socket, write_response(error) + "\n");
  auto answer = ask_service_at(socket, Request{Request::DeleteProfile{"aaaa0001", false}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->code, "delete_needs_signin");
  EXPECT_EQ(answer->args, (Args{{"ws", "acme"}}));
  EXPECT_EQ(answer->ask, "password");
  EXPECT_FALSE(answer->note.has_value());
  EXPECT_EQ(answer->status, sample_status());
  service.get();
}

TEST(AskService, TheAnswerLineIsTrimmedAndMustBeOneResponse) {
  const std::string ok = write_response(Response{Response::Ok{sample_status(), std::nullopt}});
  struct Case {
    std::string reply;
    std::string failure;  // empty: reads
  };
  // Leading blanks and a trailing CR or blanks are trimmed before parsing, and a line with no feed
  // still parses. Most failure texts stop before their column number, so they are matched by
  // prefix.
  const std::vector<Case> cases = {
      {" \t" + ok + " \r\n", ""},
      {ok + "\r\n", ""},
      {ok, ""},  // closed after the object without a line feed
      {ok + " x\n", "the VPN service answered something unreadable: trailing characters at line 1 column "},
      {"", "the VPN service answered something unreadable: EOF while parsing a value at line 1 column 0"},
      {"\n", "the VPN service answered something unreadable: EOF while parsing a value at line 1 column "},
      {"{\"result\":\"Ok\"}\n", "the VPN service answered something unreadable: unknown variant `Ok`, expected `ok` or "
                                "`error` at line 1 column "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 30));
    TempFolder folder("ask");
    const auto socket = folder.path() / "vornik-vpn.sock";
    auto service = one_shot_service(socket, c.reply);
    auto answer = ask_service_at(socket, Request{Request::Status{}});
    if (c.failure.empty()) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_TRUE(answer->ok);
      EXPECT_EQ(answer->status, sample_status());
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_TRUE(answer.error().starts_with(c.failure)) << answer.error();
    }
    service.get();
  }
}

TEST(AskService, WithoutAServiceTheSentenceSaysItIsNotRunning) {
  TempFolder folder("ask");
  // The runtime folder named here does not exist, so ask_service finds no socket.
  testing::set_env("RUNTIME_DIRECTORY", (folder.path() / "run").string());
  EXPECT_EQ(ask_service(Request{Request::Status{}}).error(), not_running);
}

TEST(AskService, ResponseFromLineAndTheUnreadableSentence) {
  EXPECT_EQ(unreadable_response_error("EOF while parsing a value at line 1 column 0"),
            "the VPN service answered something unreadable: EOF while parsing a value at line 1 column 0");
  // response_from_line gives the parser's message bare, without the sentence that
  // unreadable_response_error wraps around it.
  EXPECT_EQ(response_from_line("{\"status\":{},\"result\":\"ok\"}").error(), "missing field `signed_in`");
}

}  // namespace
}  // namespace vornik

// The local socket under the service: line framing, the UTF-8 cut, the caller's identity and the
// listener's robustness, served with a stub in place of the request handler.

#include "os/local_socket.h"
#include "os/peer_identity.h"
#include "service/pipe_server.h"
#include "socket_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vornik {
namespace {

using testing::RawClient;
using testing::TempFolder;

// The stub answers with what it was given: the caller, the line's size, whether it ended with a
// line feed, and its first bytes.
std::string describe(const Caller& caller, std::string_view line) {
  const bool feed = !line.empty() && line.back() == '\n';
  std::string start(line.substr(0, std::min<std::size_t>(line.size() - (feed ? 1 : 0), 16)));
  return (caller.sid.empty() ? std::string("-") : caller.sid) + (caller.is_admin ? " admin " : " user ") +
         std::to_string(line.size()) + (feed ? " lf " : " nolf ") + start;
}

struct Listener {
  TempFolder folder{"pipe"};
  std::filesystem::path socket = folder.path() / "run" / "vornik-vpn.sock";
  std::shared_ptr<std::vector<std::string>> logged = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> log_lock = std::make_shared<std::mutex>();

  explicit Listener(LineAnswer answer = describe) {
    auto shared = std::make_shared<const LineAnswer>(std::move(answer));
    std::thread([socket = socket, shared, logged = logged, log_lock = log_lock] {
      serve_lines(socket, shared, [&](const std::string& line) {
        std::lock_guard lock(*log_lock);
        logged->push_back(line);
      });
    }).detach();
  }
};

TEST(PipeServer, SocketIsReachableByEveryLocalUser) {
  Listener listener;
  ASSERT_TRUE(testing::wait_for_socket(listener.socket));
  struct stat folder {}, socket {};
  ASSERT_EQ(::stat(listener.socket.parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::lstat(listener.socket.c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0755u);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  EXPECT_EQ(socket.st_mode & 07777, 0666u);
}

TEST(PipeServer, SeveralLinesOnOneConnectionAreAnsweredInOrder) {
  Listener listener;
  ASSERT_TRUE(testing::wait_for_socket(listener.socket));
  RawClient client(listener.socket);
  ASSERT_TRUE(client.connected());
  // Sent in one go: the answers still come one per line, in the order of the lines.
  ASSERT_TRUE(client.send("first\nsecond line\n\nlast-without-feed"));
  client.close_writing();
  EXPECT_EQ(client.read_line(), "S-1-22-1-0 admin 6 lf first");
  EXPECT_EQ(client.read_line(), "S-1-22-1-0 admin 12 lf second line");
  EXPECT_EQ(client.read_line(), "S-1-22-1-0 admin 1 lf ");  // an empty line is answered too
  EXPECT_EQ(client.read_line(), "S-1-22-1-0 admin 17 nolf last-without-fee");
  EXPECT_TRUE(client.closed_by_service());
}

TEST(PipeServer, LongLinesAreTakenInPiecesOfAtMost65536Bytes) {
  struct Case {
    std::size_t bytes_before_feed;
    std::vector<std::string> answers;  // size and feed of each piece
  };
  const std::vector<Case> cases = {
      {65535, {"65536 lf"}},                       // 65,535 bytes and the line feed: one line
      {65536, {"65536 nolf", "1 lf"}},              // the line feed alone is the next line
      {100000, {"65536 nolf", "34465 lf"}},         // a 100,000-byte line: answered twice
      {200000, {"65536 nolf", "65536 nolf", "65536 nolf", "3393 lf"}},
  };
  Listener listener;
  ASSERT_TRUE(testing::wait_for_socket(listener.socket));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes_before_feed);
    RawClient client(listener.socket);
    ASSERT_TRUE(client.send(std::string(c.bytes_before_feed, 'x') + "\n"));
    for (const auto& expected : c.answers) {
      auto line = client.read_line();
      ASSERT_TRUE(line.has_value());
      EXPECT_EQ(line->substr(0, std::string("S-1-22-1-0 admin ").size() + expected.size()),
                "S-1-22-1-0 admin " + expected);
    }
    // Nothing more is answered; the connection stays open for the next request.
    ASSERT_TRUE(client.send("next\n"));
    EXPECT_EQ(client.read_line(), "S-1-22-1-0 admin 5 lf next");
  }
}

TEST(PipeServer, BytesThatAreNotUtf8EndTheConnectionWithoutAnAnswer) {
  const std::vector<std::string> bad_lines = {
      std::string("\xff\n"),
      std::string("{\"op\":\"status\"}\xc3\n"),          // a cut sequence
      std::string("\xed\xa0\x80\n"),                      // a surrogate
      std::string("\xc0\xaf\n"),                          // an overlong form
      // A character split by the 65,536-byte cut: the first piece is not UTF-8.
      std::string(65535, 'a') + "\xc3\xa9\n",
  };
  Listener listener;
  ASSERT_TRUE(testing::wait_for_socket(listener.socket));
  for (const auto& bad : bad_lines) {
    SCOPED_TRACE(bad.size());
    RawClient client(listener.socket);
    ASSERT_TRUE(client.send("good\n" + bad + "never read\n"));
    EXPECT_EQ(client.read_line(), "S-1-22-1-0 admin 5 lf good");
    EXPECT_TRUE(client.closed_by_service());
  }
  // Characters outside ASCII are fine, also when they come to the very end of a piece.
  RawClient client(listener.socket);
  ASSERT_TRUE(client.send(std::string(65534, 'a') + "\xc3\xa9\n"));
  EXPECT_EQ(client.read_line()->substr(0, 27), "S-1-22-1-0 admin 65536 nolf");
  EXPECT_EQ(client.read_line(), "S-1-22-1-0 admin 1 lf ");
}

TEST(PipeServer, TheCallerIsTheUnixUserOfTheConnectingProcess) {
  Listener listener;
  ASSERT_TRUE(testing::wait_for_socket(listener.socket));
  const auto nobody = testing::nobody_user();
  auto received = testing::exchange_as(nobody, listener.socket, "who\nagain\n");
  ASSERT_TRUE(received.has_value());
  const std::string sid = "S-1-22-1-" + std::to_string(nobody.uid);
  EXPECT_EQ(testing::split_lines(*received),
            (std::vector<std::string>{sid + " user 4 lf who", sid + " user 6 lf again"}));

  RawClient root(listener.socket);
  ASSERT_TRUE(root.send("who\n"));
  EXPECT_EQ(root.read_line(), "S-1-22-1-0 admin 4 lf who");
}

TEST(PipeServer, IdleAndFloodingClientsDoNotHoldUpOthers) {
  Listener listener;
  ASSERT_TRUE(testing::wait_for_socket(listener.socket));
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawClient>(listener.socket));
    ASSERT_TRUE(idle.back()->connected());
  }
  // Half of them leave a line unfinished, the others send a big one and never read the answers.
  for (std::size_t i = 0; i < idle.size(); ++i) {
    ASSERT_TRUE(idle[i]->send(i % 2 == 0 ? std::string(1000, 'g') : std::string(300000, 'h')));
  }
  RawClient client(listener.socket);
  ASSERT_TRUE(client.send("still here\n"));
  EXPECT_EQ(client.read_line(), "S-1-22-1-0 admin 11 lf still here");
}

TEST(PipeServer, TheFolderIsOpenedUpButASharedFolderKeepsItsMode) {
  TempFolder folder("modes");
  const auto own = folder.path() / "own";
  const auto shared = folder.path() / "shared";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  for (const auto& dir : {own, shared}) {
    auto answer = std::make_shared<const LineAnswer>(describe);
    const auto socket = dir / "vornik-vpn.sock";
    std::thread([socket, answer] { serve_lines(socket, answer, [](const std::string&) {}); }).detach();
    ASSERT_TRUE(testing::wait_for_socket(socket));
  }
  struct stat info {};
  ASSERT_EQ(::stat(own.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(shared.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 01777u);
}

TEST(PipeServer, AStaleSocketFileIsReplaced) {
  TempFolder folder("stale");
  const auto socket = folder.path() / "vornik-vpn.sock";
  {
    // A socket bound and left behind, as by a run that ended without cleaning up.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  auto answer = std::make_shared<const LineAnswer>(describe);
  std::thread([socket, answer] { serve_lines(socket, answer, [](const std::string&) {}); }).detach();
  ASSERT_TRUE(testing::wait_for_socket(socket));
  RawClient client(socket);
  ASSERT_TRUE(client.send("hello\n"));
  EXPECT_EQ(client.read_line(), "S-1-22-1-0 admin 6 lf hello");
}

TEST(PipeServer, ASocketThatCannotBeMadeIsLoggedAndTheListenerStops) {
  TempFolder folder("nosock");
  const auto blocker = folder.path() / "vornik-vpn.sock";
  ASSERT_TRUE(std::filesystem::create_directory(blocker));  // not a socket: left alone
  const auto under_file = folder.path() / "file";
  { std::ofstream(under_file) << "x"; }

  struct Case {
    std::filesystem::path socket;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {blocker, "the window's pipe stopped: the pipe: binding " + blocker.string() +
                    ": Address already in use (os error 98)"},
      {under_file / "vornik-vpn.sock",
       "the window's pipe stopped: the pipe: " + under_file.string() + ": Not a directory (os error 20)"},
      {folder.path() / std::string(120, 'n'),
       "the window's pipe stopped: the pipe: the socket path " + (folder.path() / std::string(120, 'n')).string() +
           " is too long"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> logged;
    serve_lines(c.socket, std::make_shared<const LineAnswer>(describe),
               [&](const std::string& line) { logged.push_back(line); });
    EXPECT_EQ(logged, std::vector<std::string>{c.logged});
  }
}

TEST(PeerIdentity, AdministratorsAreRootAndMembersOfTheAdminGroups) {
  EXPECT_EQ(os::unix_user_sid(0), "S-1-22-1-0");
  EXPECT_EQ(os::unix_user_sid(65534), "S-1-22-1-65534");
  EXPECT_TRUE(os::uid_is_admin(0));
  EXPECT_FALSE(os::uid_is_admin(testing::nobody_user().uid));
  EXPECT_FALSE(os::uid_is_admin(4000123));  // no such user

  // A user whose primary group is its own and who is in sudo only as a supplementary group.
  if (::access("/usr/sbin/useradd", X_OK) != 0 || ::getgrnam("sudo") == nullptr) GTEST_SKIP();
  const std::string name = "vkd" + std::to_string(::getpid());
  ASSERT_EQ(std::system(("/usr/sbin/useradd -M -U -G sudo -s /usr/sbin/nologin " + name).c_str()), 0);
  const passwd* entry = ::getpwnam(name.c_str());
  const uid_t uid = entry != nullptr ? entry->pw_uid : 0;
  const bool admin = entry != nullptr && os::uid_is_admin(uid);
  ASSERT_EQ(std::system(("/usr/sbin/usermod -G \"\" " + name).c_str()), 0);
  const bool admin_after = entry != nullptr && os::uid_is_admin(uid);
  std::system(("/usr/sbin/userdel " + name).c_str());
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(admin);
  EXPECT_FALSE(admin_after);
}

}  // namespace
}  // namespace vornik

// The engine's start-up run for real: a second engine beside a running one, a stale socket, the
// leftovers of an interrupted save, the open-file limit, and a service short of descriptors.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "os/file.h"
#include "service/state_file.h"
#include "socket_test_support.h"
#include "test_support.h"

namespace vornik {
namespace {

using testing::Child;
using testing::eventually;
using testing::RawClient;
using testing::read_text;
using testing::TempDir;

const std::string status_line = "{\"op\":\"status\"}\n";

// The folders of one engine, and the environment that points it at them.
struct EngineFolders {
  TempDir dir;
  std::filesystem::path state = dir / "state";
  std::filesystem::path run = dir / "run";
  std::filesystem::path socket = run / "vornik-vpn.sock";
  std::filesystem::path log = state / "log.txt";

  std::map<std::string, std::string> env() const {
    return {{"STATE_DIRECTORY", state.string()}, {"RUNTIME_DIRECTORY", run.string()}, {"NOTIFY_SOCKET", ""}};
  }
  std::unique_ptr<Child> start(const std::vector<std::string>& args = {"--console"}) const {
    return std::make_unique<Child>(testing::exe_path(), args, env(), dir.path());
  }
  std::unique_ptr<Child> start_limited(const std::string& open_files) const {
    return std::make_unique<Child>("/usr/bin/prlimit",
                                   std::vector<std::string>{"--nofile=" + open_files, testing::exe_path().string(),
                                                            "--console"},
                                   env(), dir.path());
  }
};

// Root's status answer line, or empty when none came.
std::string status_answer(const std::filesystem::path& socket) {
  RawClient client(socket);
  if (!client.connected() || !client.send(status_line)) return {};
  return client.read_line(std::chrono::seconds(10)).value_or(std::string());
}

bool answers_status(const std::filesystem::path& socket) {
  return status_answer(socket).starts_with("{\"result\":\"ok\"");
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(EngineStart, ASecondEngineLeavesTheRunningOneAlone) {
  EngineFolders folders;
  auto first = folders.start();
  ASSERT_TRUE(testing::wait_for_socket(folders.socket)) << first->err();
  ASSERT_TRUE(eventually([&] { return answers_status(folders.socket); }));
  const ino_t socket_before = inode_of(folders.socket);
  const std::string state_before = read_text(folders.state / "state.bin");
  // A save of the first engine in flight: the second must not take it for a leftover.
  testing::write_text(folders.state / "state.bin.new", "a save in flight");

  // The foreground engine ends with 1; the service, run by systemd (its notification socket
  // given), ends with 0 as every run of the service does, so that systemd does not start it again.
  struct Second {
    const char* role;
    int status;
  };
  testing::NotifySocket notify(folders.dir / "notify.sock");
  for (const Second& c : {Second{"--console", 1}, Second{"--service", 0}}) {
    SCOPED_TRACE(c.role);
    auto env = folders.env();
    if (std::string_view(c.role) == "--service") env["NOTIFY_SOCKET"] = notify.path().string();
    const auto second = testing::run_to_end(testing::exe_path(), {c.role}, env, std::chrono::seconds(20));
    const std::string refusal =
        "another engine already answers on " + folders.socket.string() + "; this engine does not start";
    EXPECT_EQ(second.status, c.status);
    EXPECT_EQ(second.err, refusal + "\n");
    EXPECT_EQ(count_of(read_text(folders.log), " " + refusal + "\n"), 1u) << read_text(folders.log);
    testing::write_text(folders.log, "");  // each run's own line
  }
  EXPECT_EQ(notify.next(), "READY=1");
  EXPECT_EQ(notify.next(), "STOPPING=1");
  EXPECT_EQ(inode_of(folders.socket), socket_before);
  EXPECT_EQ(read_text(folders.state / "state.bin"), state_before);
  EXPECT_EQ(read_text(folders.state / "state.bin.new"), "a save in flight");
  EXPECT_TRUE(answers_status(folders.socket));

  // The first one ends without tidying up: its socket file stays, and nothing answers on it. The
  // next engine replaces it and serves.
  first->signal(SIGKILL);
  (void)first->wait(std::chrono::seconds(10));
  ASSERT_TRUE(std::filesystem::exists(folders.socket));
  EXPECT_FALSE(answers_status(folders.socket));
  auto third = folders.start();
  ASSERT_TRUE(eventually([&] { return answers_status(folders.socket); })) << third->err();
  EXPECT_EQ(third->err(), "");
}

TEST(EngineStart, AFolderLockHeldByAnotherProcessDoesNotHoldUpTheStart) {
  // Any local user may open the socket's folder and lock it; the engine waits only briefly.
  EngineFolders folders;
  std::filesystem::create_directories(folders.run);
  const int folder = ::open(folders.run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  auto engine = folders.start();
  const bool served = eventually([&] { return answers_status(folders.socket); });
  ::close(folder);
  EXPECT_TRUE(served) << engine->err();
}

ProfileState stored_profile(const std::string& id) {
  ProfileState profile;
  profile.id = id;
  profile.label = "Profile " + id;
  profile.server = "https://vpn.example.com";
  profile.username = "user-" + id;
  return profile;
}

TEST(EngineStart, LeftoversOfAnInterruptedSaveAreRemovedAndNeverLoaded) {
  EngineFolders folders;
  std::filesystem::create_directories(folders.state);
  State kept;
  kept.version = 2;
  kept.profiles = {stored_profile("900d0001")};
  // A newer state sealed whole but never renamed into place, as a crash during a save leaves it.
  State unfinished = kept;
  unfinished.profiles = {stored_profile("bad00001")};
  ASSERT_TRUE(write_state_file(folders.state, unfinished).has_value());
  std::filesystem::rename(folders.state / "state.bin", folders.state / "state.bin.new");
  ASSERT_TRUE(write_state_file(folders.state, kept).has_value());
  testing::write_text(folders.state / "seal.key.4242.new", std::string(32, 'k'));
  testing::write_text(folders.state / "notes.txt", "not the service's");

  auto engine = folders.start();
  ASSERT_TRUE(eventually([&] { return answers_status(folders.socket); })) << engine->err();
  EXPECT_FALSE(std::filesystem::exists(folders.state / "state.bin.new"));
  EXPECT_FALSE(std::filesystem::exists(folders.state / "seal.key.4242.new"));
  EXPECT_EQ(read_text(folders.state / "notes.txt"), "not the service's");
  const std::string answer = status_answer(folders.socket);
  EXPECT_NE(answer.find("\"900d0001\""), std::string::npos) << answer;
  EXPECT_EQ(answer.find("bad00001"), std::string::npos) << answer;
  EXPECT_EQ(read_text(folders.log).find("could not be read"), std::string::npos) << read_text(folders.log);
}

// The soft open-file limit of a running process, and its hard one.
std::string open_file_limits(pid_t pid) {
  const std::string text = read_text("/proc/" + std::to_string(pid) + "/limits");
  const auto at = text.find("Max open files");
  if (at == std::string::npos) return {};
  std::istringstream line(text.substr(at + std::string("Max open files").size()));
  std::string soft, hard;
  line >> soft >> hard;
  return soft + ":" + hard;
}

TEST(EngineStart, TheSoftOpenFileLimitIsRaisedToTheHardOne) {
  EngineFolders folders;
  auto engine = folders.start_limited("256:4096");
  ASSERT_TRUE(eventually([&] { return answers_status(folders.socket); })) << engine->err();
  EXPECT_EQ(open_file_limits(engine->pid()), "4096:4096");
}

TEST(EngineStart, ShortOfDescriptorsTheListenerLogsOnceAndServesAgainWhenSomeClose) {
  EngineFolders folders;
  auto engine = folders.start_limited("64:64");
  ASSERT_TRUE(eventually([&] { return answers_status(folders.socket); })) << engine->err();
  // Root is never bounded: its idle connections use up every descriptor of the service.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawClient>(folders.socket));
  const std::string short_line = " the window's pipe is short of resources (Too many open files (os error 24)); "
                                 "it goes on as connections close\n";
  ASSERT_TRUE(eventually([&] { return count_of(read_text(folders.log), short_line) > 0; })) << read_text(folders.log);

  RawClient waiting(folders.socket);
  ASSERT_TRUE(waiting.send(status_line));
  idle.erase(idle.begin(), idle.end() - 10);  // most of them go
  auto answer = waiting.read_line(std::chrono::seconds(20));
  ASSERT_TRUE(answer.has_value()) << read_text(folders.log) << engine->err();
  EXPECT_TRUE(answer->starts_with("{\"result\":\"ok\"")) << *answer;
  EXPECT_EQ(count_of(read_text(folders.log), short_line), 1u) << read_text(folders.log);
}

}  // namespace
}  // namespace vornik

// The engine run for real: the executable in the foreground (`--console`) and as the systemd
// service (`--service`), each in a temporary data folder.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os/file.h"
#include "service/state_file.h"
#include "socket_test_support.h"
#include "test_support.h"

namespace vornik {
namespace {

using testing::Child;
using testing::eventually;
using testing::NotifySocket;
using testing::read_text;
using testing::TempDir;

// Rereads the whole log on every call, so it works as a polling predicate inside eventually()
// while the engine is still appending lines.
bool log_has(const std::filesystem::path& log, const std::string& text) {
  return read_text(log).find(text) != std::string::npos;
}

// Failures are recorded as non-fatal expectations and yield a default State, so the calling test
// keeps running and reports its own field checks as well.
State read_state_file(const std::filesystem::path& folder) {
  auto bytes = os::read_whole_file(folder / "state.bin");
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return {};
  auto state = unseal_state(folder, *bytes);
  EXPECT_TRUE(state.has_value()) << state.error();
  return state.value_or(State{});
}

TEST(EngineProcess, ConsoleRunsTheEngineUntilTheProcessIsEnded) {
  TempDir dir;
  const auto state_dir = dir / "lib" / "vornik-vpn";
  // An empty NOTIFY_SOCKET keeps the foreground run from reporting to systemd; the working
  // directory is the temporary folder, so nothing lands beside the test binary.
  Child engine(testing::exe_path(), {"--console"},
               {{"STATE_DIRECTORY", state_dir.string()},
                {"RUNTIME_DIRECTORY", (dir / "run").string()},
                {"NOTIFY_SOCKET", ""}},
               dir.path());
  const auto log = state_dir / "log.txt";
  ASSERT_TRUE(eventually([&] { return log_has(log, "the state is version 2: 0 profile(s)"); }))
      << read_text(log) << engine.err();
  // The log line can come before the file is written, so the file gets its own wait before its
  // mode is checked.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(state_dir / "state.bin"); }));

  struct stat info {};
  ASSERT_EQ(::stat(state_dir.c_str(), &info), 0);
  // The data folder must be private to its owner: 0700 for the folder, 0600 for the sealed state
  // file.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((state_dir / "state.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string text = read_text(log);
  // The start line must be the log's first: its text sits right after a 20-character prefix at
  // offset 20, and nothing earlier reports an unreadable file.
  EXPECT_EQ(text.find(" started, version 0.9.2 (81bd5a66)\n"), 20u) << text;
  EXPECT_EQ(text.find("could not be read"), std::string::npos) << text;

  // A first start with an empty folder saves a default state, so every field below should hold its
  // zero or empty value.
  const State state = read_state_file(state_dir);
  EXPECT_EQ(state.version, 2u);
  EXPECT_TRUE(state.profiles.empty());
  EXPECT_EQ(state.current, "");
  EXPECT_EQ(state.listen_port, 0);
  EXPECT_FALSE(state.auto_connect);
  EXPECT_FALSE(state.want_connected);

  // No handler: SIGTERM ends it at once, and there is no "stopped" line.
  engine.signal(SIGTERM);
  // 128 + SIGTERM, that is 143, is the status of a process ended by that signal rather than one
  // that returned.
  EXPECT_EQ(engine.wait(std::chrono::seconds(10)), 128 + SIGTERM);
  EXPECT_FALSE(log_has(log, "stopped"));
}

TEST(EngineProcess, ServiceReportsReadyStopsOnSigtermAndSaves) {
  TempDir dir;
  const auto state_dir = dir / "state";
  NotifySocket notify(dir / "notify.sock");
  Child service(testing::exe_path(), {"--service"},
                {{"STATE_DIRECTORY", state_dir.string()},
                 {"RUNTIME_DIRECTORY", (dir / "run").string()},
                 {"NOTIFY_SOCKET", notify.path().string()}},
                dir.path());
  // The service reports readiness through the notification socket before the test looks at the
  // log.
  EXPECT_EQ(notify.next(), "READY=1");
  const auto log = state_dir / "log.txt";
  ASSERT_TRUE(eventually([&] { return log_has(log, "the state is version 2"); })) << read_text(log);

  // Kept to compare with the file after the stop, which must differ because the stop writes the
  // state again.
  const auto saved_before = read_text(state_dir / "state.bin");
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), 0) << service.err();
  EXPECT_EQ(notify.next(), "STOPPING=1");
  // A clean service run prints nothing on stdout or stderr; everything goes to the log.
  EXPECT_EQ(service.out() + service.err(), "");

  const std::string text = read_text(log);
  EXPECT_EQ(text.substr(text.size() - 9), " stopped\n") << text;
  // The stop saves again, tunnel or not: the file was written anew (a fresh seal).
  EXPECT_NE(read_text(state_dir / "state.bin"), saved_before);
  EXPECT_EQ(read_state_file(state_dir).version, 2u);
}

// Only systemd runs the service: without the notification socket it hands a unit of type notify
// (the switch typed in a console), `--service` ends at once with 0, says nothing and touches
// nothing; a later argument changes nothing.
TEST(EngineProcess, ServiceStartedFromAConsoleEndsAtOnceSilently) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--service"}, {"--service", "--console"}}) {
    // Failures name the last argument, which is the only difference between the two runs.
    SCOPED_TRACE(args.back());
    TempDir dir;
    const auto ran = testing::run_to_end(testing::exe_path(), args,
                                         {{"STATE_DIRECTORY", (dir / "state").string()},
                                          {"RUNTIME_DIRECTORY", (dir / "run").string()},
                                          {"NOTIFY_SOCKET", ""}},
                                         std::chrono::seconds(20));
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out + ran.err, "");
    // Neither folder is created, which shows the run ended before any start-up work.
    EXPECT_FALSE(std::filesystem::exists(dir / "state"));
    EXPECT_FALSE(std::filesystem::exists(dir / "run"));
  }
}

TEST(EngineProcess, AnUnusableDataFolderMovesTheLogBesideTheExecutable) {
  TempDir dir;
  // A copy of the executable in a folder of this test's own, so its log lands there.
  std::filesystem::create_directory(dir / "bin");
  const auto exe = dir / "bin" / "vornik-vpn";
  std::filesystem::copy_file(testing::exe_path(), exe);
  // A regular file where a folder is expected makes every path under it fail with "Not a
  // directory" (error 20).
  testing::write_text(dir / "not-a-folder", "");
  const auto state_dir = dir / "not-a-folder" / "state";
  NotifySocket notify(dir / "notify.sock");
  Child service(exe, {"--service"},
                {{"STATE_DIRECTORY", state_dir.string()},
                 {"RUNTIME_DIRECTORY", (dir / "run").string()},
                 {"NOTIFY_SOCKET", notify.path().string()}},
                dir.path());
  const auto log = dir / "bin" / "log.txt";
  // The failed save is the last start-up step the test waits for before stopping the service.
  ASSERT_TRUE(eventually([&] { return log_has(log, "saving the state: "); })) << read_text(log);
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), 0);
  const std::string text = read_text(log);
  EXPECT_NE(text.find(" started, version 0.9.2 (81bd5a66)\n"), std::string::npos);
  // Both the folder check and the save report the same error against the same path, and the
  // service still stops with 0.
  EXPECT_NE(text.find(" the data folder: " + state_dir.string() + ": Not a directory (os error 20)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" saving the state: " + state_dir.string() + ": Not a directory (os error 20)\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(log_has(log, " stopped\n"));
}

TEST(EngineProcess, WithNowhereToLogTheServiceStillRuns) {
  TempDir dir;
  std::filesystem::create_directory(dir / "bin");
  const auto exe = dir / "bin" / "vornik-vpn";
  std::filesystem::copy_file(testing::exe_path(), exe);
  // Neither the data folder nor the executable's folder takes a log.txt.
  std::filesystem::create_directories(dir / "bin" / "log.txt");
  std::filesystem::create_directories(dir / "state" / "log.txt");
  NotifySocket notify(dir / "notify.sock");
  Child service(exe, {"--service"},
                {{"STATE_DIRECTORY", (dir / "state").string()},
                 {"RUNTIME_DIRECTORY", (dir / "run").string()},
                 {"NOTIFY_SOCKET", notify.path().string()}},
                dir.path());
  // Without any log the service must still report ready, save its state, and report stopping.
  EXPECT_EQ(notify.next(), "READY=1");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "state" / "state.bin"); }));
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), 0) << service.err();
  EXPECT_EQ(notify.next(), "STOPPING=1");
  EXPECT_EQ(read_state_file(dir / "state").version, 2u);
}

}  // namespace
}  // namespace vornik

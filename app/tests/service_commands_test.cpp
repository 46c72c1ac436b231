// The three service commands, run as the real executable against a stand-in systemctl that
// records its calls and answers from files in its folder (no systemd runs on build machines).
#include "service/service_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vornik {
namespace {

using testing::read_text;
using testing::run_to_end;
using testing::TempDir;
using testing::write_text;

// Answers `show --property=X --value` from the file X when present; LoadState follows the unit
// file, ActiveState is inactive at first. `stop` makes the unit inactive unless `stuck` exists;
// `start` makes it active. A file fail_<verb> makes that verb print its content and fail.
constexpr const char* standin_script = R"(#!/bin/sh
dir="$STANDIN_DIR"
echo "$*" >> "$dir/calls"
verb="$1"
if [ -f "$dir/fail_$verb" ]; then cat "$dir/fail_$verb" >&2; exit 1; fi
case "$verb" in
  show)
    prop="${2#--property=}"
    if [ -f "$dir/$prop" ]; then cat "$dir/$prop"; exit 0; fi
    case "$prop" in
      LoadState) if [ -f "$VORNIK_UNIT_DIR/vornik-vpn.service" ]; then echo loaded; else echo not-found; fi ;;
      ActiveState) echo inactive ;;
    esac ;;
  stop) [ -f "$dir/stuck" ] || echo inactive > "$dir/ActiveState" ;;
  start) echo active > "$dir/ActiveState" ;;
esac
exit 0
)";

class ServiceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(standin_dir());
    std::filesystem::create_directory(unit_dir());
    write_text(systemctl(), standin_script);
    std::filesystem::permissions(systemctl(), std::filesystem::perms::owner_all);
  }

  std::filesystem::path standin_dir() const { return dir_ / "standin"; }
  std::filesystem::path unit_dir() const { return dir_ / "units"; }
  std::filesystem::path systemctl() const { return dir_ / "systemctl"; }
  std::filesystem::path unit_file() const { return unit_dir() / "vornik-vpn.service"; }

  // VORNIK_SYSTEMCTL replaces the service manager and VORNIK_UNIT_DIR moves the unit folder. The
  // script also reads VORNIK_UNIT_DIR to answer LoadState. STANDIN_DIR tells the script where its
  // answers and call log live.
  testing::Finished run(const std::string& command) const {
    return run_to_end(testing::exe_path(), {command},
                      {{"VORNIK_SYSTEMCTL", systemctl().string()},
                       {"VORNIK_UNIT_DIR", unit_dir().string()},
                       {"STANDIN_DIR", standin_dir().string()}});
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream text(read_text(standin_dir() / "calls"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // Writes a file the script reads: a property answer such as ActiveState, a fail_<verb> message,
  // or the stuck marker.
  void set(const std::string& name, const std::string& content) const {
    write_text(standin_dir() / name, content);
  }

  // The default content differs from expected_unit(), so an install test can tell whether the file
  // was rewritten.
  void install_unit(const std::string& content = "[Unit]\nDescription=old\n") const {
    write_text(unit_file(), content);
  }

  TempDir dir_;
};

// The exact argument line the script logs for a LoadState query. It is compared against calls().
const std::string show_load = "show --property=LoadState --value vornik-vpn.service";
const std::string show_active = "show --property=ActiveState --value vornik-vpn.service";

// The unit text an install must write byte for byte. ExecStart carries the test executable's own
// path, which holds no character that needs quoting.
std::string expected_unit() {
  return "[Unit]\n"
         "Description=Vornik VPN - Keeps this PC's VPN tunnel. Signed in and controlled from the "
         "app's window.\n"
         "StartLimitIntervalSec=3600\n"
         "StartLimitBurst=4\n"
         "\n[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         testing::exe_path().string() +
         " --service\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         "LimitNOFILE=65536\n"
         "\n[Install]\n"
         "WantedBy=multi-user.target\n";
}

// With no unit file the script answers not-found, so the stop makes no further call once that is
// known.
TEST_F(ServiceCommands, StopWithoutTheServiceSucceedsSilently) {
  const auto result = run("--stop-service");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(calls(), std::vector<std::string>{show_load});
}

// The stop is sent with --no-block and the state is then polled. The first poll already reads
// inactive, because the script's stop wrote it.
TEST_F(ServiceCommands, StopAsksOnceAndPollsUntilStopped) {
  install_unit();
  set("ActiveState", "active\n");
  const auto result = run("--stop-service");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(calls(), (std::vector<std::string>{show_load, "stop --no-block vornik-vpn.service",
                                               show_active}));
}

// The stop call itself fails each time, yet an ActiveState of inactive or failed still counts as
// stopped.
TEST_F(ServiceCommands, StopAlreadyStoppedOrFailedSucceeds) {
  install_unit();
  for (const char* state : {"inactive\n", "failed\n"}) {
    set("ActiveState", state);
    set("fail_stop", "Job failed\n");
    EXPECT_EQ(run("--stop-service").status, 0) << state;
  }
}

// The stuck marker keeps ActiveState at deactivating, so no poll ever sees the unit stop. Exactly
// 30 ActiveState queries are made before the error.
TEST_F(ServiceCommands, StopGivesUpAfterThirtyPolls) {
  install_unit();
  set("ActiveState", "deactivating\n");
  set("stuck", "");
  const auto result = run("--stop-service");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "the service did not stop within fifteen seconds\n");
  const auto made = calls();
  EXPECT_EQ(std::count(made.begin(), made.end(), show_active), 30);
}

// VORNIK_SYSTEMCTL names a path that does not exist. The install prefixes its error with the step
// name and writes no unit. The uninstall first runs a stop, so the same message appears twice.
TEST_F(ServiceCommands, WithoutSystemctlEachCommandSaysSo) {
  const auto missing = run_to_end(testing::exe_path(), {"--stop-service"},
                                  {{"VORNIK_SYSTEMCTL", (dir_ / "none").string()},
                                   {"VORNIK_UNIT_DIR", unit_dir().string()}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "systemctl was not found\n");
  const auto install = run_to_end(testing::exe_path(), {"--install-service"},
                                  {{"VORNIK_SYSTEMCTL", (dir_ / "none").string()},
                                   {"VORNIK_UNIT_DIR", unit_dir().string()}});
  EXPECT_EQ(install.status, 1);
  EXPECT_EQ(install.err, "the service manager: systemctl was not found\n");
  EXPECT_FALSE(std::filesystem::exists(unit_file()));
  // The uninstall prints the stop's failure, then its own.
  const auto uninstall = run_to_end(testing::exe_path(), {"--uninstall-service"},
                                    {{"VORNIK_SYSTEMCTL", (dir_ / "none").string()},
                                     {"VORNIK_UNIT_DIR", unit_dir().string()}});
  EXPECT_EQ(uninstall.status, 1);
  EXPECT_EQ(uninstall.err, "systemctl was not found\nsystemctl was not found\n");
}

// Starting from no unit and no calls, the file is written with mode 0644 and no
// vornik-vpn.service.new is left behind. The only systemctl calls are daemon-reload, enable and
// start, in that order.
TEST_F(ServiceCommands, InstallOnAFreshMachineWritesEnablesAndStarts) {
  const auto result = run("--install-service");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_text(unit_file()), expected_unit());
  struct stat info {};
  ASSERT_EQ(::stat(unit_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_FALSE(std::filesystem::exists(unit_dir() / "vornik-vpn.service.new"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"daemon-reload", "enable vornik-vpn.service",
                                               "start vornik-vpn.service"}));
}

// With an older unit in place and the service active, the file is replaced. The last call is a
// plain start, and no restart is ever issued.
TEST_F(ServiceCommands, InstallOverARunningServiceUpdatesWithoutRestart) {
  install_unit("[Unit]\nDescription=an older registration\n");
  set("ActiveState", "active\n");
  const auto result = run("--install-service");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_text(unit_file()), expected_unit());
  const auto made = calls();
  EXPECT_EQ(std::count(made.begin(), made.end(), "restart vornik-vpn.service"), 0);
  EXPECT_EQ(made.back(), "start vornik-vpn.service");
}

// The start fails, but ActiveState reads active, so the install still counts as done.
TEST_F(ServiceCommands, InstallSucceedsWhenTheStartFailsButTheServiceRuns) {
  set("fail_start", "Job for vornik-vpn.service canceled.\n");
  set("ActiveState", "active\n");
  EXPECT_EQ(run("--install-service").status, 0);
}

// ActiveState stays at its default of inactive, so the failed start is reported. Only the first
// non-empty line of systemctl's message is kept: the leading blank line and the "See ..." line are
// dropped, leaving "starting the service: Job for ... error code.".
TEST_F(ServiceCommands, InstallReportsAStartThatLeftItStopped) {
  set("fail_start",
      "\nJob for vornik-vpn.service failed because the control process exited with error code.\n"
      "See \"systemctl status vornik-vpn.service\" for details.\n");
  const auto result = run("--install-service");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "starting the service: Job for vornik-vpn.service failed because the control process "
            "exited with error code.\n");
  // The registration stays: only the start failed.
  EXPECT_TRUE(std::filesystem::exists(unit_file()));
}

// With no earlier unit, a failure is named "creating the service" and the new unit file is
// removed. With a unit already present it is "updating the service". When systemctl's stderr is
// empty, the message falls back to its exit status.
TEST_F(ServiceCommands, InstallFailuresNameCreationOrUpdate) {
  set("fail_enable", "Failed to enable unit: Access denied\n");
  auto created = run("--install-service");
  EXPECT_EQ(created.status, 1);
  EXPECT_EQ(created.err, "creating the service: Failed to enable unit: Access denied\n");
  EXPECT_FALSE(std::filesystem::exists(unit_file())) << "a failed creation leaves no unit";

  install_unit();
  std::filesystem::remove(standin_dir() / "fail_enable");
  set("fail_daemon-reload", "");
  auto updated = run("--install-service");
  EXPECT_EQ(updated.status, 1);
  EXPECT_EQ(updated.err, "updating the service: systemctl exited with status 1\n");
}

// Expected order: a LoadState query, a non-blocking stop, one poll, then disable and
// daemon-reload. The unit file is deleted.
TEST_F(ServiceCommands, UninstallStopsDisablesAndRemoves) {
  install_unit();
  set("ActiveState", "active\n");
  const auto result = run("--uninstall-service");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(std::filesystem::exists(unit_file()));
  EXPECT_EQ(calls(), (std::vector<std::string>{show_load, "stop --no-block vornik-vpn.service",
                                               show_active, "disable vornik-vpn.service",
                                               "daemon-reload"}));
}

// Two LoadState queries are expected, consistent with the uninstall running a stop that makes its
// own check and then checking again itself. Neither finds a unit, so nothing else is called.
TEST_F(ServiceCommands, UninstallWithoutTheServiceSucceedsSilently) {
  const auto result = run("--uninstall-service");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(calls(), (std::vector<std::string>{show_load, show_load}));
}

// The stop timeout is printed on stderr but does not fail the uninstall. Exit status is 0 and the
// unit is removed.
TEST_F(ServiceCommands, UninstallOfAServiceThatWillNotStopStillRemovesIt) {
  install_unit();
  set("ActiveState", "active\n");
  set("stuck", "");
  const auto result = run("--uninstall-service");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "the service did not stop within fifteen seconds\n");
  EXPECT_FALSE(std::filesystem::exists(unit_file()));
}

// When disable is refused, the error is prefixed "deleting the service" and the unit file is left
// in place.
TEST_F(ServiceCommands, UninstallReportsARefusedRemoval) {
  install_unit();
  set("fail_disable", "Failed to disable unit: Access denied\n");
  const auto result = run("--uninstall-service");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "deleting the service: Failed to disable unit: Access denied\n");
  EXPECT_TRUE(std::filesystem::exists(unit_file()));
}

// Each case pairs a path with the ExecStart word that systemd reads back as that path. A space,
// quote or backslash wraps the path in double quotes, with backslash escapes inside. A % becomes
// %% and a $ becomes $$. For example, /opt/100%/vornik-vpn is written as /opt/100%%/vornik-vpn.
TEST(ServiceUnit, ExecutablePathIsWrittenSoSystemdReadsItBack) {
  const struct {
    const char* path;
    const char* command;
  } cases[] = {
      {"/usr/bin/vornik-vpn", "/usr/bin/vornik-vpn"},
      {"/opt/Vornik VPN/vornik-vpn", "\"/opt/Vornik VPN/vornik-vpn\""},
      {"/opt/100%/vornik-vpn", "/opt/100%%/vornik-vpn"},
      {"/opt/$HOME/vornik-vpn", "/opt/$$HOME/vornik-vpn"},
      {"/opt/a\"b\\c/vornik-vpn", "\"/opt/a\\\"b\\\\c/vornik-vpn\""},
      {"/opt/it's/vornik-vpn", "\"/opt/it's/vornik-vpn\""},
  };
  for (const auto& c : cases) {
    auto text = service_unit_text(c.path);
    ASSERT_TRUE(text.has_value()) << c.path;
    EXPECT_NE(text->find(std::string("\nExecStart=") + c.command + " --service\n"),
              std::string::npos)
        << *text;
  }
}

// A path holding a newline or a tab is refused, not escaped. The error names the path itself.
TEST(ServiceUnit, APathThatWouldBreakTheUnitIsRefused) {
  for (const char* path : {"/opt/a\nExecStartPre=/bin/evil/vornik-vpn", "/opt/a\tb"}) {
    auto text = service_unit_text(path);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(),
              "the executable's path " + std::string(path) + " cannot be written in a unit file");
  }
}

TEST(ServiceUnit, SystemdTakesEveryLineOfTheUnit) {
  // systemd's own check: an unknown key, a key in the wrong section or a value it cannot parse is
  // reported on standard error (and ignored when the unit is loaded).
  const std::filesystem::path analyze = "/usr/bin/systemd-analyze";
  if (!std::filesystem::exists(analyze)) GTEST_SKIP() << "no systemd-analyze";
  TempDir dir;
  auto text = service_unit_text(testing::exe_path());
  ASSERT_TRUE(text.has_value()) << text.error();
  const auto unit = dir / "vornik-vpn.service";
  write_text(unit, *text);
  // --man=no stops verify from looking up man pages. An exit status of 0 together with an empty
  // stderr means systemd reported no line of the unit.
  const auto checked = run_to_end(analyze, {"verify", "--man=no", unit.string()}, {});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.err, "");
}

}  // namespace
}  // namespace vornik

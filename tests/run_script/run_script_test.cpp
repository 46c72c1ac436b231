// run.sh's install path as it runs on a person's machine, but into a scratch prefix, with a
// stand-in systemctl and a scratch unit folder, and without the window: the script installs what
// this build folder holds (VORNIK_BUILT) and registers the service from there. The install is
// root's, so these tests run as root, as CI does; as a person the script would ask sudo.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vornik {
namespace {

using testing::read_text;
using testing::run_to_end;
using testing::TempDir;
using testing::write_text;

// Records each call in `calls` and the program that made it (the script's shell, or the
// executable) on the same line of `callers`. Whether the unit runs is kept in `state`: start and
// restart set it, stop clears it; is-active and show answer from it as systemctl does.
constexpr const char* standin_script = R"sh(#!/bin/sh
echo "$*" >> "$STANDIN_DIR/calls"
readlink "/proc/$PPID/exe" >> "$STANDIN_DIR/callers"
case "$1" in
  start|restart) echo active > "$STANDIN_DIR/state" ;;
  stop) echo inactive > "$STANDIN_DIR/state" ;;
  is-active) [ "$(cat "$STANDIN_DIR/state" 2>/dev/null)" = active ]; exit ;;
  show)
    case "$2" in
      --property=LoadState)
        if [ -f "$VORNIK_UNIT_DIR/vornik-vpn.service" ]; then echo loaded; else echo not-found; fi ;;
      --property=ActiveState) cat "$STANDIN_DIR/state" 2>/dev/null || echo inactive ;;
    esac ;;
esac
exit 0
)sh";

const std::string is_active = "is-active --quiet vornik-vpn.service";
const std::string show_load = "show --property=LoadState --value vornik-vpn.service";
const std::string show_active = "show --property=ActiveState --value vornik-vpn.service";
// What --install-service asks of systemd, over a service that runs or not.
const std::vector<std::string> install_calls = {"daemon-reload", "enable vornik-vpn.service",
                                                "start vornik-vpn.service"};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// Empty when only root may change what is at `path` (owned by root, not writable by its group or
// by others; a link's own mode means nothing), else what is wrong with it.
std::string fault_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return path.string() + " is missing";
  if (info.st_uid != 0) return path.string() + " belongs to uid " + std::to_string(info.st_uid);
  if (!S_ISLNK(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    std::ostringstream mode;
    mode << std::oct << (info.st_mode & 07777);
    return path.string() + " has mode " + mode.str();
  }
  return {};
}

class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: the install is root's (as a person, run.sh asks sudo)";
    std::filesystem::create_directory(standin_dir());
    std::filesystem::create_directory(unit_dir());
    write_text(systemctl(), standin_script);
    std::filesystem::permissions(systemctl(), std::filesystem::perms::owner_all);
  }

  // The prefix is not there before the first run: the install makes it, and every folder below it.
  std::filesystem::path prefix() const { return dir_ / "prefix"; }
  std::filesystem::path standin_dir() const { return dir_ / "standin"; }
  std::filesystem::path unit_dir() const { return dir_ / "units"; }
  std::filesystem::path systemctl() const { return dir_ / "systemctl"; }
  std::filesystem::path unit_file() const { return unit_dir() / "vornik-vpn.service"; }
  // The prefix as the executable reads its own path (links resolved).
  std::filesystem::path real_prefix() const { return std::filesystem::weakly_canonical(prefix()); }
  std::filesystem::path installed_exe() const { return real_prefix() / "libexec" / "vornik-vpn" / "vornik-vpn"; }

  // run.sh with `args`, under umask 0: the installed modes must not come from the person's umask.
  testing::Finished run(const std::vector<std::string>& args = {}) const {
    std::vector<std::string> script_args{VORNIK_RUN_SCRIPT};
    script_args.insert(script_args.end(), args.begin(), args.end());
    const mode_t umask_before = ::umask(0);
    auto finished = run_to_end("/bin/bash", script_args,
                               {{"VORNIK_BUILT", VORNIK_BUILD_DIR},
                                {"VORNIK_PREFIX", prefix().string()},
                                {"VORNIK_SYSTEMCTL", systemctl().string()},
                                {"VORNIK_UNIT_DIR", unit_dir().string()},
                                {"STANDIN_DIR", standin_dir().string()}},
                               std::chrono::minutes(2));
    ::umask(umask_before);
    return finished;
  }

  std::vector<std::string> calls() const { return lines_of(read_text(standin_dir() / "calls")); }
  std::vector<std::string> callers() const { return lines_of(read_text(standin_dir() / "callers")); }

  TempDir dir_;
};

TEST_F(RunScript, InstallsRootOwnedAndRegistersTheInstalledExecutable) {
  const auto ran = run();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(calls(), joined({is_active}, install_calls));

  // The unit runs the installed executable, not the one in the build folder.
  std::string exec_start;
  for (const auto& line : lines_of(read_text(unit_file()))) {
    if (line.starts_with("ExecStart=")) exec_start = line;
  }
  EXPECT_EQ(exec_start, "ExecStart=" + installed_exe().string() + " --service");
  EXPECT_EQ(std::filesystem::canonical(prefix() / "bin" / "vornik-vpn"), installed_exe());

  // What the unit runs and loads (the executable, and the driver library from its folder), the
  // folders that hold them from the prefix down, and everything else installed.
  std::vector<std::filesystem::path> checked = {installed_exe(), installed_exe().parent_path() / "wireguard.so"};
  for (auto folder = installed_exe().parent_path(); folder != real_prefix().parent_path();
       folder = folder.parent_path()) {
    checked.push_back(folder);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(real_prefix())) {
    checked.push_back(entry.path());
  }
  for (const auto& path : checked) EXPECT_EQ(fault_of(path), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(installed_exe().parent_path() / "wireguard.so"));
}

TEST_F(RunScript, AnotherRunRestartsTheServiceWhenItRuns) {
  ASSERT_EQ(run().status, 0);
  const auto first = calls();
  ASSERT_EQ(first, joined({is_active}, install_calls)) << "the first run starts it, no restart";

  // Running: the unit is updated and the service restarted onto the files just installed, with
  // its start count cleared so that rebuilds never use up its start limit.
  const auto again = run();
  ASSERT_EQ(again.status, 0) << again.err;
  const auto second = calls();
  EXPECT_EQ(std::vector<std::string>(second.begin() + static_cast<std::ptrdiff_t>(first.size()), second.end()),
            joined(joined({is_active}, install_calls),
                   {"reset-failed vornik-vpn.service", "restart vornik-vpn.service"}));

  // Stopped (as --stop-service leaves it): started by --install-service, and not restarted.
  write_text(standin_dir() / "state", "inactive\n");
  ASSERT_EQ(run().status, 0);
  const auto third = calls();
  EXPECT_EQ(std::vector<std::string>(third.begin() + static_cast<std::ptrdiff_t>(second.size()), third.end()),
            joined({is_active}, install_calls));
}

TEST_F(RunScript, ServiceSwitchesRunOnTheInstalledExecutable) {
  ASSERT_EQ(run().status, 0);
  const struct {
    const char* switch_given;
    std::vector<std::string> calls;
    bool unit_stays;
  } cases[] = {
      {"--stop-service", {show_load, "stop --no-block vornik-vpn.service", show_active}, true},
      {"--uninstall-service",
       {show_load, "stop --no-block vornik-vpn.service", show_active, "disable vornik-vpn.service",
        "daemon-reload"},
       false},
  };
  for (const auto& c : cases) {
    const auto before = calls().size();
    const auto ran = run({c.switch_given});
    EXPECT_EQ(ran.status, 0) << c.switch_given << ": " << ran.err;
    const auto made = calls();
    const auto made_by = callers();
    ASSERT_EQ(made.size(), made_by.size());
    EXPECT_EQ(std::vector<std::string>(made.begin() + static_cast<std::ptrdiff_t>(before), made.end()), c.calls)
        << c.switch_given;
    for (auto caller = made_by.begin() + static_cast<std::ptrdiff_t>(before); caller != made_by.end(); ++caller) {
      EXPECT_EQ(*caller, installed_exe().string()) << c.switch_given;
    }
    EXPECT_EQ(std::filesystem::exists(unit_file()), c.unit_stays) << c.switch_given;
  }
}

}  // namespace
}  // namespace vornik

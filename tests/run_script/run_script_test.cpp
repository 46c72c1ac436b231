// run.sh's install path as it runs on a person's machine, but into a scratch prefix, with a
// stand-in systemctl and a scratch unit folder, and without the window: the script installs what
// this build folder holds (VORNIK_BUILT) and registers the service from there. The install is
// root's, so these tests run as root, as CI does. Where the person matters (their umask, their
// sudo), the script runs as a user id that no one on the machine has, with a stand-in sudo. The
// scratch prefixes lie in a folder of root's alone below /opt: the script refuses one below a
// folder that others may write, as /tmp, and /run is often mounted noexec.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vornik {
namespace {

using testing::Child;
using testing::eventually;
using testing::Finished;
using testing::read_text;
using testing::run_to_end;
using testing::TempDir;
using testing::write_text;

// Records each call in `calls` and the program that made it (the script's shell, or the
// executable) on the same line of `callers`. Whether the unit runs is kept in `state`: start and
// restart set it, stop clears it; is-active and show answer from it as systemctl does. A unit that
// failed until its start limit (`start-limit-hit` there) refuses every start until reset-failed,
// which systemctl refuses for a unit it does not know.
constexpr const char* standin_script = R"sh(#!/bin/sh
echo "$*" >> "$STANDIN_DIR/calls"
readlink "/proc/$PPID/exe" >> "$STANDIN_DIR/callers"
unit_file="$VORNIK_UNIT_DIR/vornik-vpn.service"
case "$1" in
  start|restart)
    if [ -f "$STANDIN_DIR/start-limit-hit" ]; then
      echo "Job for vornik-vpn.service failed." >&2
      exit 1
    fi
    echo active > "$STANDIN_DIR/state" ;;
  stop) echo inactive > "$STANDIN_DIR/state" ;;
  reset-failed)
    if [ ! -f "$unit_file" ]; then
      echo "Failed to reset failed state of unit vornik-vpn.service: Unit vornik-vpn.service not loaded." >&2
      exit 1
    fi
    rm -f "$STANDIN_DIR/start-limit-hit"
    if [ "$(cat "$STANDIN_DIR/state" 2>/dev/null)" = failed ]; then echo inactive > "$STANDIN_DIR/state"; fi ;;
  is-active) [ "$(cat "$STANDIN_DIR/state" 2>/dev/null)" = active ]; exit ;;
  show)
    case "$2" in
      --property=LoadState)
        if [ -f "$unit_file" ]; then echo loaded; else echo not-found; fi ;;
      --property=ActiveState) cat "$STANDIN_DIR/state" 2>/dev/null || echo inactive ;;
    esac ;;
esac
exit 0
)sh";

const std::string is_active = "is-active --quiet vornik-vpn.service";
const std::string show_load = "show --property=LoadState --value vornik-vpn.service";
const std::string show_active = "show --property=ActiveState --value vornik-vpn.service";
const std::string reset_failed = "reset-failed vornik-vpn.service";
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

std::vector<std::string> after(const std::vector<std::string>& lines, std::size_t count) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(count), lines.end()};
}

std::string octal(mode_t mode) {
  std::ostringstream text;
  text << '0' << std::oct << mode;
  return text.str();
}

struct stat status_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error(path.string() + " is missing");
  return info;
}

mode_t mode_of(const std::filesystem::path& path) { return status_of(path).st_mode & 07777; }

// The folder `path` made with exactly `mode` (no umask), owned by `owner` and `group`.
void make_folder(const std::filesystem::path& path, mode_t mode, uid_t owner = 0, gid_t group = 0) {
  std::filesystem::create_directories(path);
  if (::chown(path.c_str(), owner, group) != 0 || ::chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot set the owner and mode of " + path.string());
  }
}

// The folders of `relative` below `base` that are missing made root's 0755, the last of them then
// given `mode` and `owner`.
std::filesystem::path make_folders(const std::filesystem::path& base, const std::filesystem::path& relative,
                                   mode_t mode, uid_t owner) {
  auto folder = base;
  for (const auto& part : relative) {
    folder /= part;
    if (!std::filesystem::exists(folder)) make_folder(folder, 0755);
  }
  make_folder(folder, mode, owner, owner);
  return folder;
}

// The prefix that a refusal advises ("..., as VORNIK_PREFIX=<prefix>."), empty when it names none.
std::string advised_prefix(const std::string& refusal) {
  const std::string marker = ", as VORNIK_PREFIX=";
  const auto start = refusal.find(marker);
  if (start == std::string::npos) return {};
  const auto end = refusal.find(".\n", start);
  return refusal.substr(start + marker.size(), end == std::string::npos ? end : end - start - marker.size());
}

// Whether no one but root could change what is installed under `prefix`: every folder from / down
// to the executable's that is there is root's and writable by root alone.
bool only_root_may_change(const std::filesystem::path& prefix) {
  for (auto folder = prefix / "libexec" / "vornik-vpn";; folder = folder.parent_path()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && (info.st_uid != 0 || (info.st_mode & 022) != 0)) return false;
    if (folder == folder.root_path()) return true;
  }
}

// An id that no user and no group of this machine has: the test's person, whose group alone may
// run the stand-in sudo, so that nothing else on the machine can.
uid_t unused_id() {
  for (uid_t id = 65533; id > 1000; --id) {
    if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) return id;
  }
  throw std::runtime_error("no unused user id");
}

// `command` run as user and group `id`, with no other groups.
Finished run_as(uid_t id, const std::vector<std::string>& command, const std::map<std::string, std::string>& env) {
  std::vector<std::string> args = {std::to_string(id)};
  args.insert(args.end(), command.begin(), command.end());
  return run_to_end(VORNIK_AS_USER, args, env, std::chrono::minutes(2));
}

// The bounds of this process's memory areas as the kernel keeps them (/proc/self/stat), for a
// forked copy to hand back with only its argument area changed. The current end of the heap is the
// copy's own to add.
std::optional<prctl_mm_map> memory_map() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(") ") == std::string::npos) return std::nullopt;
  // Fields from the third (the state) on; the name before it may hold blanks.
  std::istringstream fields(line.substr(line.rfind(") ") + 2));
  std::vector<std::uint64_t> field(52, 0);
  std::string text;
  for (int number = 3; number <= 51 && fields >> text; ++number) {
    field[number] = std::strtoull(text.c_str(), nullptr, 10);
  }
  prctl_mm_map map{};
  map.start_code = field[26];
  map.end_code = field[27];
  map.start_stack = field[28];
  map.start_data = field[45];
  map.end_data = field[46];
  map.start_brk = field[47];
  map.arg_start = field[48];
  map.arg_end = field[49];
  map.env_start = field[50];
  map.env_end = field[51];
  map.exe_fd = static_cast<std::uint32_t>(-1);  // the executable stays
  return map;
}

// A process of another user's (65534, with no other groups) that poses as the background engine:
// it points its argument area at a copy of `command_line`, which its command line then reads (as
// any process may: PR_SET_MM_MAP needs no privilege); it is not dumpable, and its effective user
// is `effective`. It holds SIGTERM blocked, so that it goes on running when sent one, and the
// signal stays pending where the test sees it.
class Poser {
 public:
  Poser(const std::string& command_line, uid_t effective) : arguments_(command_line) {
    const auto map = memory_map();
    int said[2];
    if (!map || ::pipe2(said, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls from here on.
      ::close(said[0]);
      int outcome = pose(*map, effective);
      (void)!::write(said[1], &outcome, sizeof outcome);
      if (outcome != 0) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(said[1]);
    pollfd answer{said[0], POLLIN, 0};
    int outcome = -1;
    if (pid_ > 0 && ::poll(&answer, 1, 15'000) == 1 && ::read(said[0], &outcome, sizeof outcome) == sizeof outcome) {
      outcome_ = outcome;
    }
    ::close(said[0]);
  }
  ~Poser() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Poser(const Poser&) = delete;
  Poser& operator=(const Poser&) = delete;

  pid_t pid() const { return pid_; }
  // 0 once it poses, the errno of the step that failed, or -1 when it did not say in time.
  int outcome() const { return outcome_; }
  bool running() {
    if (pid_ <= 0 || reaped_) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    reaped_ = true;
    return false;
  }
  // Whether a SIGTERM sent to it waits, blocked (the pending signals of the process as a whole).
  bool termination_pending() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("ShdPnd:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
  }

 private:
  int pose(prctl_mm_map map, uid_t effective) {
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &termination, nullptr) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, effective, 65534) != 0 ||
        ::prctl(PR_SET_DUMPABLE, 0) != 0) {
      return errno;
    }
    map.brk = static_cast<std::uint64_t>(::syscall(SYS_brk, 0));
    map.arg_start = reinterpret_cast<std::uint64_t>(arguments_.data());
    map.arg_end = map.arg_start + arguments_.size();
    return ::prctl(PR_SET_MM, PR_SET_MM_MAP, &map, sizeof map, 0) == 0 ? 0 : errno;
  }

  std::string arguments_;
  pid_t pid_ = -1;
  int outcome_ = -1;
  bool reaped_ = false;
};

class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: the install is root's (as a person, run.sh asks sudo)";
    // Root's, and open to the ordinary user who runs what is installed in it.
    make_folder(dir_.path(), 0755);
    root_ = std::make_unique<TempDir>("/opt");
    make_folder(root(), 0755);
    prefix_ = root() / "prefix";
    std::filesystem::create_directory(standin_dir());
    std::filesystem::create_directory(unit_dir());
    write_text(systemctl(), standin_script);
    std::filesystem::permissions(systemctl(), std::filesystem::perms::owner_all);
  }

  // The background engines that a test started as root end with it, even when a rerun failed to
  // end one (the id file then names only the last).
  void TearDown() override {
    engines_.push_back(engine_pid());
    for (const pid_t engine : engines_) {
      if (engine == 0 || !runs_engine(engine)) continue;
      ::kill(engine, SIGKILL);
      EXPECT_TRUE(eventually([&] { return !runs_engine(engine); }));
    }
  }

  TempDir dir_;
  // Where the prefixes lie: root's alone (made once the test knows it runs as root).
  std::unique_ptr<TempDir> root_;
  std::filesystem::path root() const { return root_->path(); }
  // The background engines seen answering.
  std::vector<pid_t> engines_;
  // The prefix is not there before the first run: the install makes it, and every folder below it.
  std::filesystem::path prefix_;
  std::filesystem::path standin_dir() const { return dir_ / "standin"; }
  std::filesystem::path unit_dir() const { return dir_ / "units"; }
  std::filesystem::path systemctl() const { return dir_ / "systemctl"; }
  std::filesystem::path unit_file() const { return unit_dir() / "vornik-vpn.service"; }
  std::filesystem::path pid_file() const { return dir_ / "engine.pid"; }
  std::filesystem::path socket() const { return dir_ / "runtime" / "vornik-vpn.sock"; }
  // The prefix as the executable reads its own path (links resolved).
  std::filesystem::path real_prefix() const { return std::filesystem::weakly_canonical(prefix_); }
  std::filesystem::path installed_exe() const { return real_prefix() / "libexec" / "vornik-vpn" / "vornik-vpn"; }

  // What every run gets: the test's own prefix, unit folder, engine id file and engine folders.
  std::map<std::string, std::string> environment() const {
    return {{"VORNIK_PREFIX", prefix_.string()},
            {"VORNIK_UNIT_DIR", unit_dir().string()},
            {"VORNIK_PID_FILE", pid_file().string()},
            {"STANDIN_DIR", standin_dir().string()},
            {"RUNTIME_DIRECTORY", (dir_ / "runtime").string()},
            {"STATE_DIRECTORY", (dir_ / "state").string()},
            {"NOTIFY_SOCKET", ""}};
  }

  // run.sh with `args`, as root under `mask` (as sudo runs root's part: under the person's umask),
  // where systemd runs (the stand-in). `launcher` is the program that runs the script, with its
  // arguments before the script's path.
  Finished run(const std::vector<std::string>& args = {}, mode_t mask = 022,
               const std::vector<std::string>& launcher = {"/bin/bash"}) const {
    std::vector<std::string> script_args(launcher.begin() + 1, launcher.end());
    script_args.push_back(VORNIK_RUN_SCRIPT);
    script_args.insert(script_args.end(), args.begin(), args.end());
    auto env = environment();
    env["VORNIK_BUILT"] = VORNIK_BUILD_DIR;
    env["VORNIK_SYSTEMCTL"] = systemctl().string();
    const mode_t mask_before = ::umask(mask);
    auto finished = run_to_end(launcher.front(), script_args, env, std::chrono::minutes(2));
    ::umask(mask_before);
    return finished;
  }

  // The person: a user of their own with a sudo (the stand-in: setuid root, runnable by their
  // group alone) and a build folder of their own, which holds the build's install script and gets
  // the background engine's console log. The script is read from the scratch folder, as the
  // checkout may lie where only root may look.
  uid_t make_person() {
    const uid_t person = unused_id();
    make_folder(dir_ / "bin", 0755);
    const auto sudo = dir_ / "bin" / "sudo";
    std::filesystem::copy_file(VORNIK_STANDIN_SUDO, sudo);
    // chown clears the setuid bit, so the mode comes after it.
    if (::chown(sudo.c_str(), 0, person) != 0 || ::chmod(sudo.c_str(), 04750) != 0) {
      throw std::runtime_error("cannot make the stand-in sudo");
    }
    make_folder(person_build(), 0755, person);
    write_text(person_build() / "cmake_install.cmake",
               std::string("include(\"") + VORNIK_BUILD_DIR + "/cmake_install.cmake\")\n");
    std::filesystem::copy_file(VORNIK_RUN_SCRIPT, dir_ / "run.sh");
    return person;
  }
  std::filesystem::path person_build() const { return dir_ / "built"; }

  // run.sh as the person under `mask`, on a machine without systemd (no stand-in systemctl at the
  // path it is given).
  Finished run_as_person(uid_t person, mode_t mask) const {
    auto env = environment();
    env["VORNIK_BUILT"] = person_build().string();
    env["VORNIK_SYSTEMCTL"] = (dir_ / "no-systemctl").string();
    const char* path = std::getenv("PATH");
    env["PATH"] = (dir_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    const mode_t mask_before = ::umask(mask);
    auto finished = run_as(person, {"/bin/bash", (dir_ / "run.sh").string()}, env);
    ::umask(mask_before);
    return finished;
  }

  // The id in the background engine's id file, 0 when there is none.
  pid_t engine_pid() const {
    const std::string text = read_text(pid_file());
    return text.empty() ? 0 : std::stoi(text);
  }

  // Whether process `pid` runs the installed engine as run.sh starts it.
  bool runs_engine(pid_t pid) const {
    return read_text("/proc/" + std::to_string(pid) + "/cmdline") ==
           installed_exe().string() + std::string("\0--console\0", 11);
  }

  // The id of the process that answers on the engine's socket, 0 when none does.
  pid_t answering_pid() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    pid_t pid = 0;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
      pid = peer.pid;
    }
    ::close(fd);
    if (pid != 0 && (engines_.empty() || engines_.back() != pid)) engines_.push_back(pid);
    return pid;
  }

  std::string console_log() const { return read_text(person_build() / "service-console.log"); }
  std::vector<std::string> calls() const { return lines_of(read_text(standin_dir() / "calls")); }
  std::vector<std::string> callers() const { return lines_of(read_text(standin_dir() / "callers")); }
};

// Whatever the umask of the person who runs it (sudo hands it on to root's install): every folder
// the install makes, the new prefix included, is 0755, every file 0755 or 0644, all of it root's;
// a folder that was there before keeps its mode; an ordinary user can run the installed
// executable (the window); and the unit runs the installed executable.
TEST_F(RunScript, InstallsRootOwnedWhateverTheUmask) {
  const uid_t ordinary_user = unused_id();
  for (const mode_t mask : {022, 027, 077}) {
    SCOPED_TRACE("umask " + octal(mask));
    const auto there_before = root() / ("umask-" + octal(mask));
    make_folder(there_before, 0711);
    prefix_ = there_before / "prefix";
    const auto ran = run({}, mask);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(mode_of(there_before), 0711u);

    std::vector<std::filesystem::path> installed = {real_prefix()};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(real_prefix())) {
      installed.push_back(entry.path());
    }
    for (const auto& path : installed) {
      const struct stat info = status_of(path);
      EXPECT_EQ(info.st_uid, 0u) << path;
      EXPECT_EQ(info.st_gid, 0u) << path;
      const mode_t mode = info.st_mode & 07777;
      if (S_ISDIR(info.st_mode)) {
        EXPECT_EQ(mode, 0755u) << path << " has mode " << octal(mode);
      } else if (S_ISREG(info.st_mode)) {
        EXPECT_TRUE(mode == 0755u || mode == 0644u) << path << " has mode " << octal(mode);
      } else {
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << path;  // a link's own mode means nothing
      }
    }
    EXPECT_EQ(mode_of(installed_exe()), 0755u);
    EXPECT_EQ(mode_of(installed_exe().parent_path() / "wireguard.so"), 0755u);
    EXPECT_EQ(std::filesystem::canonical(prefix_ / "bin" / "vornik-vpn"), installed_exe());

    // The window as a person opens it: through the link. --service typed in a console ends at once
    // with 0; a folder or file they cannot reach would fail the exec.
    const auto window = run_as(ordinary_user, {(prefix_ / "bin" / "vornik-vpn").string(), "--service"},
                               {{"NOTIFY_SOCKET", ""}});
    EXPECT_EQ(window.status, 0) << window.err;

    // The unit runs the installed executable, not the one in the build folder.
    std::string exec_start;
    for (const auto& line : lines_of(read_text(unit_file()))) {
      if (line.starts_with("ExecStart=")) exec_start = line;
    }
    EXPECT_EQ(exec_start, "ExecStart=" + installed_exe().string() + " --service");
  }
}

// Nothing is installed, and root runs nothing, under a prefix that someone other than root could
// change: a folder from / down to the executable's that is not root's, or that its group or others
// may write, sticky or not (the system empties sticky folders such as /tmp, and then anyone may
// make the prefix anew). The refusal advises a prefix that the same rule accepts.
TEST_F(RunScript, RefusesAPrefixOthersCouldChange) {
  const uid_t person = unused_id();
  const struct {
    const char* what;
    // The machine's own folder that the prefix lies below, or else a folder made below the
    // scratch folder with `mode` and `owner`.
    const char* machines;
    const char* folder;
    mode_t mode;
    uid_t owner;
  } cases[] = {
      {"group-writable", nullptr, "above", 0775, 0},
      {"world-writable", nullptr, "above", 0777, 0},
      {"not root's", nullptr, "above", 0755, person},
      {"group-writable, inside the prefix", nullptr, "above/prefix/libexec", 02775, 0},
      {"a root-owned 1777 folder, as /tmp is", nullptr, "above", 01777, 0},
      {"below /tmp", "/tmp", nullptr, 0, 0},
      {"below /var/tmp", "/var/tmp", nullptr, 0, 0},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case-" + std::to_string(++index);
    std::filesystem::path here, unsafe;
    if (c.machines != nullptr) {
      // Nothing is made there; only what a wrong install would leave is removed.
      here = std::filesystem::path(c.machines) / ("vornik-run-script-" + std::to_string(::getpid()) + "-" + name);
      unsafe = c.machines;
    } else {
      here = root() / name;
      unsafe = make_folders(root(), name / std::filesystem::path(c.folder), c.mode, c.owner);
    }
    prefix_ = here / "above" / "prefix";
    const auto calls_before = calls().size();

    const auto ran = run();
    std::error_code ignored;
    if (c.machines != nullptr) std::filesystem::remove_all(here, ignored);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("refusing the prefix " + real_prefix().string() + ": " +
                           std::filesystem::weakly_canonical(unsafe).string()),
              std::string::npos)
        << ran.err;
    EXPECT_FALSE(std::filesystem::exists(prefix_ / "libexec" / "vornik-vpn"));
    EXPECT_FALSE(std::filesystem::exists(prefix_ / "bin"));
    EXPECT_EQ(calls().size(), calls_before);

    const std::filesystem::path advised = advised_prefix(ran.err);
    ASSERT_FALSE(advised.empty()) << ran.err;
    EXPECT_TRUE(advised.lexically_relative(unsafe).string().starts_with("..")) << advised;
    EXPECT_TRUE(only_root_may_change(advised)) << advised;
  }
}

// On a Debian upgraded from releases that gave /usr/local to the group staff, /usr/local itself is
// root:staff 2775 (here in a mount namespace of the test's own, over a scratch folder): the default
// prefix is refused there, and the refusal advises a prefix of root's alone instead.
TEST_F(RunScript, RefusesAUsrLocalSharedWithAGroupAndAdvisesAPrefixOfRootsAlone) {
  const group* staff = ::getgrnam("staff");
  const auto shared = root() / "usr-local";
  make_folder(shared, 02775, 0, staff != nullptr ? staff->gr_gid : 0);
  prefix_ = "/usr/local";

  const auto ran = run({}, 022,
                       {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                        "mount --bind \"$1\" /usr/local && exec /bin/bash \"$2\"", "sh", shared.string()});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("refusing the prefix /usr/local: /usr/local may be written by its group or by others "
                         "(mode 2775)"),
            std::string::npos)
      << ran.err;
  EXPECT_EQ(advised_prefix(ran.err), "/opt/vornik-vpn") << ran.err;
  EXPECT_TRUE(std::filesystem::is_empty(shared)) << "nothing is installed";
  EXPECT_TRUE(calls().empty());
}

// A rerun where systemd runs clears the unit's failed state first, so that a unit that failed until
// its start limit starts again and a restart for a rebuild never uses that limit up; the unit is
// updated, and a service that ran is restarted onto the files just installed.
TEST_F(RunScript, ARerunClearsTheFailedStateAndRestartsARunningService) {
  const auto first = run();
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(calls(), joined({is_active, show_load}, install_calls))
      << "the first run starts it: no unit to clear, no restart";

  const struct {
    const char* unit;
    const char* state;
    bool at_start_limit;
    std::vector<std::string> then;
  } cases[] = {
      {"running", "active", false, {"restart vornik-vpn.service"}},
      {"stopped, as --stop-service leaves it", "inactive", false, {}},
      {"failed until its start limit", "failed", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    write_text(standin_dir() / "state", std::string(c.state) + "\n");
    if (c.at_start_limit) write_text(standin_dir() / "start-limit-hit", "");
    const auto before = calls().size();
    const auto ran = run();
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(after(calls(), before), joined(joined({is_active, show_load, reset_failed}, install_calls), c.then));
    EXPECT_EQ(read_text(standin_dir() / "state"), "active\n");
  }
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
    EXPECT_EQ(after(made, before), c.calls) << c.switch_given;
    for (const auto& caller : after(made_by, before)) {
      EXPECT_EQ(caller, installed_exe().string()) << c.switch_given;
    }
    EXPECT_EQ(std::filesystem::exists(unit_file()), c.unit_stays) << c.switch_given;
  }
}

// Without systemd the engine runs in the background as root, its id kept in root's id file. Run
// twice by a person under umask 077 (root's id file is 0600), the second run ends the engine
// the first started before it starts its own, and a process that the id file names but that is not
// the engine (its id came free and went to another) is left alone.
TEST_F(RunScript, ARerunWithoutSystemdEndsTheEngineTheLastRunStarted) {
  const uid_t person = make_person();
  // The id file as root leaves it under the person's umask 077, naming a process that is not the
  // engine.
  Child stranger("/bin/sleep", {"1000"}, {}, dir_.path());
  write_text(pid_file(), std::to_string(stranger.pid()) + "\n");
  std::filesystem::permissions(pid_file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto first = run_as_person(person, 077);
  ASSERT_EQ(first.status, 0) << first.err;
  pid_t engine = 0;
  ASSERT_TRUE(eventually([&] { return (engine = answering_pid()) != 0; }, std::chrono::minutes(1)))
      << console_log();
  EXPECT_TRUE(runs_engine(engine));
  EXPECT_EQ(engine_pid(), engine);
  EXPECT_FALSE(stranger.wait(std::chrono::milliseconds(0)).has_value()) << "the stranger was ended";

  const auto second = run_as_person(person, 077);
  ASSERT_EQ(second.status, 0) << second.err;
  // The rerun waits until the engine it ended has gone.
  EXPECT_FALSE(runs_engine(engine));
  pid_t next = 0;
  ASSERT_TRUE(eventually([&] { return (next = answering_pid()) != 0 && next != engine; }, std::chrono::minutes(1)))
      << console_log();
  EXPECT_TRUE(runs_engine(next));
  EXPECT_EQ(engine_pid(), next);
}

// The id file may also name a process that only poses as the engine: another user's, with the
// engine's very command line (which a process chooses itself). Whose a process is, is the kernel's
// word on its real user; the owner of /proc/<id> is only its effective user, which is root for any
// user's run of a setuid-root program. Such a process is never signalled, and the rerun goes on to
// start the engine instead of waiting for it to end.
TEST_F(RunScript, ARerunWithoutSystemdLeavesAnotherUsersProcessWithTheEnginesCommandLine) {
  const uid_t person = make_person();
  const std::string engine_command_line = installed_exe().string() + std::string("\0--console\0", 11);
  const struct {
    const char* poser;
    uid_t effective;
  } cases[] = {{"another user's process, not dumpable", 65534},
               {"another user's process with root's effective id, as a setuid-root program has", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.poser);
    Poser poser(engine_command_line, c.effective);
    ASSERT_EQ(poser.outcome(), 0) << std::strerror(poser.outcome());
    ASSERT_TRUE(runs_engine(poser.pid())) << read_text("/proc/" + std::to_string(poser.pid()) + "/cmdline");
    write_text(pid_file(), std::to_string(poser.pid()) + "\n");
    std::filesystem::permissions(pid_file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto ran = run_as_person(person, 077);
    EXPECT_TRUE(poser.running());
    EXPECT_FALSE(poser.termination_pending()) << "the rerun signalled it";
    ASSERT_EQ(ran.status, 0) << "(-1: it did not end in time) " << ran.err;
    pid_t engine = 0;
    ASSERT_TRUE(eventually([&] { return (engine = answering_pid()) != 0; }, std::chrono::minutes(1)))
        << console_log();
    EXPECT_TRUE(runs_engine(engine));
    EXPECT_EQ(engine_pid(), engine);
    // The next case's run starts an engine of its own.
    ::kill(engine, SIGKILL);
    ASSERT_TRUE(eventually([&] { return !runs_engine(engine); }));
  }
}

}  // namespace
}  // namespace vornik

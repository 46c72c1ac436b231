#include "leftover.h"

#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "link_state.h"
#include "uapi_socket.h"

namespace vornik::driver {
namespace {

using namespace std::chrono_literals;

constexpr auto kGraceToEnd = 5s;

// Process descriptors, through the system calls themselves (this C library's header for them
// lacks C++ linkage).
int open_process(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
void signal_process(int process, int signal) { syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0); }

// The inodes of the sockets bound to `path` in the caller's network namespace.
std::set<unsigned long> socket_inodes(const std::string& path) {
  std::set<unsigned long> inodes;
  std::ifstream table("/proc/thread-self/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // Num RefCount Protocol Flags Type St Inode Path
    std::istringstream fields(line);
    std::string skipped;
    unsigned long inode = 0;
    for (int i = 0; i < 6; ++i) fields >> skipped;
    if (!(fields >> inode)) continue;
    std::string bound;
    std::getline(fields, bound);
    if (!bound.empty() && bound.front() == ' ') bound.erase(0, 1);
    if (bound == path) inodes.insert(inode);
  }
  return inodes;
}

// The processes (other than this one) that hold one of these sockets open.
std::vector<pid_t> socket_holders(const std::set<unsigned long>& inodes) {
  std::vector<pid_t> found;
  if (inodes.empty()) return found;
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
    const std::string name = process->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid()) continue;
    // A process may end while it is looked at: what cannot be read is passed over.
    std::error_code fd_error;
    for (fs::directory_iterator fd(process->path() / "fd", fd_error); !fd_error && fd != end; fd.increment(fd_error)) {
      std::error_code link_error;
      const std::string target = fs::read_symlink(fd->path(), link_error).string();
      unsigned long inode = 0;
      if (!link_error && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1 && inodes.contains(inode)) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// Waits until each process behind these descriptors has ended or `deadline` passes; gives the
// descriptors of those still running.
std::vector<int> wait_for_ends(const std::vector<int>& processes, std::chrono::steady_clock::time_point deadline) {
  std::vector<int> running;
  for (const int fd : processes) {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ended{fd, POLLIN, 0};
      const int ready = poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) running.push_back(fd);
      break;
    }
  }
  return running;
}

// Ends these processes (SIGTERM, then SIGKILL for any still running after the grace period) and
// waits, bounded, for each. Process descriptors make sure no signal reaches a process that took
// over a freed id.
void end_processes(const std::vector<pid_t>& pids) {
  std::vector<int> processes;
  for (const pid_t pid : pids) {
    const int fd = open_process(pid);
    if (fd < 0) continue;  // already gone
    signal_process(fd, SIGTERM);
    processes.push_back(fd);
  }
  const std::vector<int> stubborn = wait_for_ends(processes, std::chrono::steady_clock::now() + kGraceToEnd);
  for (const int fd : stubborn) signal_process(fd, SIGKILL);
  wait_for_ends(stubborn, std::chrono::steady_clock::now() + kGraceToEnd);
  for (const int fd : processes) close(fd);
}

}  // namespace

std::expected<bool, int> remove_leftover(const std::string& interface_name) {
  const std::string path = uapi_socket_path(interface_name);
  struct stat file {};
  const bool socket_there = lstat(path.c_str(), &file) == 0;
  const bool link_there = if_nametoindex(interface_name.c_str()) != 0;
  if (!socket_there && !link_there) return false;
  if (socket_there && S_ISSOCK(file.st_mode)) {
    // Its engine first: one that ended after a new socket was made would take that one with it.
    end_processes(socket_holders(socket_inodes(path)));
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  } else if (socket_there) {
    // Anything else there (a directory, a file, a link) is in the way of the engine's socket just
    // the same. It goes without following a symbolic link: a link is removed itself, and a
    // directory's entries are removed, never what a link among them points to.
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error && error.value() != ENOENT) return std::unexpected(error.value());
  }
  if (const int code = delete_link(interface_name); code != 0) return std::unexpected(code);
  if (if_nametoindex(interface_name.c_str()) != 0) return std::unexpected(EEXIST);
  return true;
}

}  // namespace vornik::driver

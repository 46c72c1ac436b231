#include "leftover.h"

#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "leftover_engine.h"
#include "link_state.h"
#include "process_descriptor.h"
#include "uapi_socket.h"

namespace vornik::driver {
namespace {

using namespace std::chrono_literals;

constexpr auto kGraceToEnd = 5s;

// Waits until each of these processes has ended or `deadline` passes; gives those still running.
std::vector<const ProcessDescriptor*> wait_for_ends(const std::vector<const ProcessDescriptor*>& processes,
                                                    std::chrono::steady_clock::time_point deadline) {
  std::vector<const ProcessDescriptor*> running;
  for (const ProcessDescriptor* process : processes) {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ended{process->fd(), POLLIN, 0};
      const int ready = poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) running.push_back(process);
      break;
    }
  }
  return running;
}

// Ends these processes (SIGTERM, then SIGKILL for any still running after the grace period) and
// waits, bounded, for each. Each is signalled through its descriptor, so no signal reaches a
// process that took over a freed id.
void end_processes(const std::vector<ProcessDescriptor>& processes) {
  std::vector<const ProcessDescriptor*> all;
  for (const ProcessDescriptor& process : processes) {
    process.signal(SIGTERM);
    all.push_back(&process);
  }
  const auto stubborn = wait_for_ends(all, std::chrono::steady_clock::now() + kGraceToEnd);
  for (const ProcessDescriptor* process : stubborn) process->signal(SIGKILL);
  wait_for_ends(stubborn, std::chrono::steady_clock::now() + kGraceToEnd);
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
    // Only the engine: whatever else serves the path is left running, and loses the path.
    end_processes(leftover_engines(interface_name));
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

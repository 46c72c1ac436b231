#include "leftover_engine.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "process_facts.h"
#include "socket_diag.h"
#include "uapi_socket.h"
#include "wireguard_process.h"

// The kernel's own process descriptor of a socket's peer (Linux 6.5), which the C library's
// headers here do not name yet.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace vornik::driver {
namespace {

bool is_engine(pid_t pid) { return is_roots_process(pid) && runs_program(pid, wireguard_go_program()); }

// The ids of the processes that hold one of these sockets now.
std::vector<pid_t> socket_holders(const std::set<unsigned long>& sockets) {
  std::vector<pid_t> holders;
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
    const std::string name = process->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    // A process may end while it is looked at: what cannot be read is passed over.
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (holds_socket(pid, sockets)) holders.push_back(pid);
  }
  return holders;
}

// The listener of the interface's control socket as one connection shows it: its credentials from
// the time it made the socket listen, and the process held. The process is held by the kernel's
// own descriptor of the peer where the kernel gives one, which never stands for a process that took
// over the listener's id after the listener ended; else by that id.
struct Listener {
  ucred credentials{};
  std::expected<ProcessDescriptor, int> held = std::unexpected(ESRCH);
};

std::expected<Listener, int> listener_of(const std::string& interface_name) {
  auto connected = uapi_connect(interface_name);
  if (!connected) return std::unexpected(connected.error());
  Listener listener;
  socklen_t size = sizeof listener.credentials;
  if (getsockopt(*connected, SOL_SOCKET, SO_PEERCRED, &listener.credentials, &size) != 0) {
    const int code = errno;
    close(*connected);
    return std::unexpected(code);
  }
  int peer = -1;
  size = sizeof peer;
  if (getsockopt(*connected, SOL_SOCKET, SO_PEERPIDFD, &peer, &size) == 0) {
    listener.held = ProcessDescriptor(peer, listener.credentials.pid);
  } else if (errno == ENOPROTOOPT) {
    listener.held = ProcessDescriptor::open(listener.credentials.pid);
  } else {
    listener.held = std::unexpected(errno);  // the listener has gone
  }
  close(*connected);
  return listener;
}

}  // namespace

std::expected<std::vector<ProcessDescriptor>, int> engines_holding_socket_file(const std::string& path) {
  std::vector<ProcessDescriptor> engines;
  struct stat file {};
  if (lstat(path.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode)) return engines;
  const auto sockets = sockets_bound_to(file);
  if (!sockets) return std::unexpected(sockets.error());
  if (sockets->empty()) return engines;
  for (const pid_t pid : socket_holders(*sockets)) {
    auto held = ProcessDescriptor::open(pid);
    if (!held) continue;  // it has ended
    // Looked at again now that it is held (the id may have gone to another process since the
    // scan), and confirmed afterwards: the id named the held process throughout.
    if (holds_socket(pid, *sockets) && is_engine(pid) && held->holds_its_id()) engines.push_back(std::move(*held));
  }
  return engines;
}

std::optional<ProcessDescriptor> engine_listening(const std::string& interface_name) {
  auto listener = listener_of(interface_name);
  // Nothing listens (only the file is left), the listener has gone, or it is not root's.
  if (!listener || !listener->held || listener->credentials.uid != 0) return std::nullopt;
  const pid_t pid = listener->credentials.pid;
  if (!is_engine(pid)) return std::nullopt;
  // The socket is still that process's, and the id still names it.
  const auto again = listener_of(interface_name);
  if (!again || again->credentials.pid != pid || !listener->held->holds_its_id()) return std::nullopt;
  return std::move(*listener->held);
}

std::vector<ProcessDescriptor> leftover_engines(const std::string& interface_name) {
  auto holding = engines_holding_socket_file(uapi_socket_path(interface_name));
  if (holding) return std::move(*holding);
  std::vector<ProcessDescriptor> engines;
  if (auto listening = engine_listening(interface_name)) engines.push_back(std::move(*listening));
  return engines;
}

}  // namespace vornik::driver

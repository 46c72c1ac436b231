// The engine that an earlier run left serving an interface's control socket. It is found from the
// socket file itself, never from text that others can shape (the names in the kernel's socket
// table, a process's command line), and only a process of root's that runs the wireguard-go
// program counts as one: whatever else serves the path is never signalled.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "process_descriptor.h"

namespace vornik::driver {

// The engines that serve the control socket file under the interface's name, each held by a
// process descriptor, checked while held and confirmed afterwards to be still the same process.
// They are the holders of the socket bound to that very file, as the kernel's socket diagnostics
// show them for the caller's network namespace; where the kernel cannot list its sockets, the
// socket's listener as its peer credentials name it.
std::vector<ProcessDescriptor> leftover_engines(const std::string& interface_name);

// The engines that hold a socket bound to the file at `path` (the same device and inode), found
// through the kernel's socket diagnostics of the caller's network namespace; an errno when the
// kernel cannot list its sockets.
std::expected<std::vector<ProcessDescriptor>, int> engines_holding_socket_file(const std::string& path);

// The engine that listens on the interface's control socket, by the socket's peer credentials:
// those of the process that made the socket listen. That finds an engine that runs in the process
// that made its socket, never one that went to the background (wireguard-go without -f makes its
// socket, then starts itself anew in the background and ends, handing the socket over).
std::optional<ProcessDescriptor> engine_listening(const std::string& interface_name);

}  // namespace vornik::driver

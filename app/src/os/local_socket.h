#pragma once

#include "os/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vornik::os {

// The service's one local socket, vornik-vpn.sock in the runtime folder (runtime_directory). The
// window and the service both find it here.
std::filesystem::path service_socket_path();

// Why the listening socket could not be made.
struct ListenError {
  bool taken = false;  // a live listener already answers at the path; nothing was changed
  std::string text;    // the step and the system's words
};

// Makes the listening stream socket at `path`: the folder is created when missing and given mode
// 0755 so that every local user can reach the socket (a shared folder with the sticky bit, such as
// /tmp, keeps its mode); the socket itself gets mode 0666. A socket file at the path is replaced
// only when nothing answers on it (left behind by an earlier run); one that a live listener
// answers on is left alone and the failure is `taken`. Two processes starting at once take turns
// (a lock on the folder), so only one of them can find the path free.
std::expected<UniqueFd, ListenError> listen_local_socket(const std::filesystem::path& path);

// Takes the next connection off the listening socket. Failure: the errno value.
std::expected<UniqueFd, int> accept_local(int listener);

// Why a connection to a local socket could not be made.
enum class ConnectFailure {
  absent,  // no socket file, or nobody listens on it
  busy,    // the listener's queue stayed full for the whole wait
  other,
};

struct ConnectError {
  ConnectFailure kind = ConnectFailure::other;
  int code = 0;  // the errno value
};

// Connects to the stream socket at `path`. While the listener's queue is full the attempt waits up
// to `wait_for_room` for a free place before it reports `busy`.
std::expected<UniqueFd, ConnectError> connect_local(const std::filesystem::path& path,
                                                   std::chrono::milliseconds wait_for_room);

// Reads what is there, at most `size` bytes; 0 means end of input. Interrupted reads are repeated.
std::expected<std::size_t, int> read_some(int fd, char* data, std::size_t size);

// Writes all of `bytes` to a connected socket; a peer that went away is an error (EPIPE), never
// a signal. Interrupted writes are repeated.
std::expected<void, int> write_all(int fd, std::string_view bytes);

}  // namespace vornik::os

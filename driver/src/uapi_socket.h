// wireguard-go's control socket (UAPI): /var/run/wireguard/<interface>.sock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>

#include "engine_silence.h"

namespace vornik::driver {

std::string uapi_socket_path(const std::string& interface_name);

// Connects to the interface's control socket. With `expected_pid` set, the listener must be that
// process (so a socket left by another wireguard-go is never taken for ours). Gives the descriptor
// or an errno.
// Every wait on the socket is bounded by `within`.
std::expected<int, int> uapi_connect(const std::string& interface_name, pid_t expected_pid = 0,
                                     std::chrono::milliseconds within = silence_bounds.answer_within);

// Sends one request to the interface's control socket, served by `expected_pid` (so that a
// private key never goes to another process that has taken the socket's name), and reads the
// answer up to its closing empty line. Every wait is bounded by `within`.
// Gives the answer or an errno (ECONNREFUSED for a socket served by another process, ETIMEDOUT for
// an engine that did not answer in time).
std::expected<std::string, int> uapi_exchange(const std::string& interface_name, pid_t expected_pid,
                                              const std::string& request,
                                              std::chrono::milliseconds within = silence_bounds.answer_within);

}  // namespace vornik::driver

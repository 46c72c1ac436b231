// One wireguard-go process per adapter: it owns the interface, which lives as long as it runs.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

namespace vornik::driver {

// Starts wireguard-go in the foreground for the interface (argument vector, no shell, a minimal
// environment, no inherited descriptors) and waits until its control socket answers. Gives the
// process id, or an errno: ENOENT for a missing program, EIO when it ended before it was ready,
// ETIMEDOUT when it was not ready in time (it is then ended).
std::expected<pid_t, int> start_wireguard_go(const std::string& interface_name);

// Asks the process to end (SIGTERM), ends it after a grace period (SIGKILL), and waits for it.
void stop_wireguard_go(pid_t pid);

}  // namespace vornik::driver

// Running the system's tools (ip, wg, ping, wireguard-go) from the tests: argument vectors, no shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vornik::testing {

struct CommandResult {
  int exit_code = -1;  // -1 when it could not run or was killed
  std::string output;  // standard output and error together
};

// Runs a program (looked up in PATH) to its end.
CommandResult run_command(const std::vector<std::string>& argv);

// Starts a program in the background with extra environment entries; gives its pid or -1.
pid_t start_command(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env);

// Ends a background program (SIGTERM, then SIGKILL after two seconds) and reaps it.
void stop_command(pid_t pid);

// The full path of a program found in the usual folders, or empty.
std::string find_program(const std::string& name);

}  // namespace vornik::testing

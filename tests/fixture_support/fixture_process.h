// The tests' helper servers (Python scripts), each a process of its own with a folder of its own,
// that prints one JSON line on standard output once it listens.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace vornik::testing {

class FixtureProcess {
 public:
  // Makes a fresh folder under $TMPDIR (or /tmp) named after `prefix` and this process.
  explicit FixtureProcess(std::string_view prefix);
  // Ends the process (SIGTERM, up to five seconds, then SIGKILL) and removes the folder.
  ~FixtureProcess();
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;

  // Starts `argv` (the program looked up in PATH) with its standard output to this process; it
  // ends with this process, also when that dies. Gives the first line it prints, waiting up to a
  // minute; std::runtime_error naming `what` when it cannot start, ends early or takes too long.
  std::string start(const std::vector<std::string>& argv, std::string_view what);

  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

// One request to a helper server's admin endpoint (`url`, through the Unix socket `unix_socket`
// when it is not empty), sent directly whatever proxy the environment names; a POST sends `body`
// as JSON. Gives the answer's body; std::runtime_error naming `what` unless the answer is 200.
std::string admin_call(const std::string& url, const std::string& unix_socket, std::string_view method,
                       const std::string& body, std::string_view what);

}  // namespace vornik::testing

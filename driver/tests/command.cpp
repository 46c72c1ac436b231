/*
 * Runs the system's tools for the tests through posix_spawnp with argument vectors and no shell.
 * run_command gives the child /dev/null as input, sends its output and errors into one pipe, reads
 * that pipe to its end and then reaps the child. start_command starts a child that outlives the
 * call and gives its pid. stop_command later ends and reaps that child. find_program only checks a
 * fixed list of folders.
 */
#include "command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace vornik::testing {
namespace {

// The pointers point into `texts`, so `texts` must outlive them and must not change; the trailing
// nullptr ends the list as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string find_program(const std::string& name) {
  // The first folder holding an executable of that name wins, so sbin folders come before bin
  // ones.
  for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
    const std::string path = std::string(folder) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

CommandResult run_command(const std::vector<std::string>& argv) {
  CommandResult result;
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child except as the descriptors 1 and 2 made by
  // dup2.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // The strings are copied because posix_spawnp needs non-const char pointers; `argv` must hold at
  // least the program name.
  std::vector<std::string> args = argv;
  auto arg_pointers = pointers(args);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read reports the end once the child's copies close;
  // otherwise the loop below would never end.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    result.output = "cannot run " + argv[0];
    return result;
  }
  char chunk[4096];
  ssize_t n;
  // read gives 0 at the end; EINTR is retried and any other error stops the reading.
  while ((n = read(pipe_fds[0], chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.output.append(chunk, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

pid_t start_command(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env = extra_env;
  // The extra entries come before the inherited ones.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  auto env_pointers = pointers(env);
  std::vector<std::string> args = argv;
  auto arg_pointers = pointers(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                                   env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

void stop_command(pid_t pid) {
  // -1 from start_command is ignored, and so is 0, since kill(0, ...) would signal the whole
  // process group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // 200 polls, 10 ms apart, give about two seconds before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // A failure other than EINTR, such as a pid already reaped, ends the wait.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace vornik::testing

/*
 * Runs an external program without a shell and collects its output. Two close-on-exec pipes take
 * the child's standard output and error, and posix_spawn wires them in with /dev/null as standard
 * input. The parent then closes its write ends, drain reads both pipes until each one ends, and
 * waitpid reaps the child and turns its status into a number.
 */
#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "os/file.h"
#include "os/os_error.h"

extern char** environ;

namespace vornik::os {

namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the spawned program; only the dup2 copies on its descriptors
  // 1 and 2 survive the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads both pipes to their ends at once, so a program that fills one while we wait on the
// other cannot stall.
void drain(const UniqueFd& out, const UniqueFd& err, std::string& out_text, std::string& err_text) {
  std::array<pollfd, 2> fds{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
  std::array<std::string*, 2> texts{&out_text, &err_text};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A pipe already at its end has fd -1, which also makes poll ignore that entry.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        texts[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

std::expected<ProgramResult, std::string> run_program(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args) {
  auto out = make_pipe();
  auto err = out ? make_pipe() : std::expected<Pipe, int>(std::unexpected(out.error()));
  if (!err) return std::unexpected(os_failure("running " + program.string(), err.error()));

  std::vector<std::string> arg_texts;
  // argv[0] is the file name only: /usr/sbin/ip gives ip.
  arg_texts.push_back(program.filename().string());
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : arg_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out->write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write_end.get(), STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(os_failure("running " + program.string(), spawned));

  // Our copies of the write ends must go, or the reads below never see the end.
  out->write_end.reset();
  err->write_end.reset();
  ProgramResult result;
  drain(out->read_end, err->read_end, result.out, result.err);

  // waitpid comes only after both pipes have ended, and it is retried when a signal interrupts it.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_failure("waiting for " + program.string(), errno));
  }
  // A program killed by signal 9 gives 128 + 9 = 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace vornik::os

#include "desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vornik::testing {

namespace {

// Starts `args` with the write end of a pipe open as `fd_placeholder` (the program writes a line
// to it once ready) and gives the child's pid and that line. The child dies with the test.
pid_t start_with_ready_line(std::vector<std::string> args, std::string& line) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  for (std::string& arg : args) {
    if (const auto at = arg.find("{fd}"); at != std::string::npos) arg.replace(at, 4, std::to_string(pipe_fds[1]));
  }
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    fcntl(pipe_fds[1], F_SETFD, 0);  // kept open across exec
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return -1;
  }
  char c = 0;
  pollfd waiting{pipe_fds[0], POLLIN, 0};
  while (poll(&waiting, 1, 20000) == 1 && read(pipe_fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(pipe_fds[0]);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

DesktopSession::DesktopSession() {
  std::string number;
  x_server_ = start_with_ready_line(
      {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, number);
  if (x_server_ > 0 && !number.empty()) display_ = ":" + number;
  bus_ = start_with_ready_line({"dbus-daemon", "--session", "--nofork", "--print-address={fd}"}, bus_address_);
}

DesktopSession::~DesktopSession() {
  stop(bus_);
  stop(x_server_);
}

}  // namespace vornik::testing

#include "wireguard_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "uapi_config.h"
#include "uapi_socket.h"

#ifndef VORNIK_WIREGUARD_GO
#define VORNIK_WIREGUARD_GO "/usr/bin/wireguard-go"
#endif

namespace vornik::driver {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadyWithin = 15s;
constexpr auto kGraceToEnd = 5s;
constexpr auto kKilledEndsWithin = 1s;
constexpr std::chrono::milliseconds kFirstAnswerWithin = 2s;
constexpr auto kPollEvery = 10ms;

// The descriptor through which the child tells why exec failed; closed by a successful exec.
constexpr int kExecErrorFd = 3;

// Between fork and exec: only async-signal-safe calls. Never returns.
[[noreturn]] void become_wireguard_go(pid_t parent, int exec_error_fd, const char* program, char* const argv[],
                                      char* const envp[]) {
  // Ended with the thread that forked it, by SIGKILL, which also ends a process that is stopped
  // or hung (SIGTERM would wait for it to act); a parent that died before this line is already
  // gone.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  const int null = open("/dev/null", O_RDONLY);
  if (null < 0 || (null != 0 && dup2(null, 0) < 0)) _exit(127);
  // The error pipe moves to a known place (staying close-on-exec); everything from there on goes,
  // so that only standard output and error (its log) are passed on: no socket or file of the caller.
  if (exec_error_fd != kExecErrorFd && dup3(exec_error_fd, kExecErrorFd, O_CLOEXEC) < 0) _exit(127);
  if (close_range(kExecErrorFd + 1, ~0U, 0) != 0) _exit(127);
  // The caller's blocked or ignored signals must not keep SIGTERM from ending the process.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaction(s, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(program, argv, envp);
  const int code = errno;
  (void)!write(kExecErrorFd, &code, sizeof code);
  _exit(127);
}

}  // namespace

const char* wireguard_go_program() { return VORNIK_WIREGUARD_GO; }

void WireGuardProcess::launched(pid_t pid, int error) {
  const std::lock_guard lock(mutex_);
  pid_ = pid;
  launch_error_ = error;
  launch_known_ = true;
  changed_.notify_all();
}

// The adapter's own thread: forks, then waits for the process's end.
void WireGuardProcess::run(const std::string& interface_name) {
  std::string program = wireguard_go_program();
  std::string foreground_switch = "-f";
  std::string name = interface_name;
  char* argv[] = {program.data(), foreground_switch.data(), name.data(), nullptr};
  // Foreground: the process stays this one's child, and its start-up banner is not printed.
  std::string foreground = "WG_PROCESS_FOREGROUND=1";
  char* envp[] = {foreground.data(), nullptr};

  int exec_error[2];
  if (pipe2(exec_error, O_CLOEXEC) != 0) return launched(0, errno);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) become_wireguard_go(parent, exec_error[1], program.c_str(), argv, envp);
  const int fork_error = errno;
  close(exec_error[1]);
  if (pid < 0) {
    close(exec_error[0]);
    return launched(0, fork_error);
  }
  // The end of the pipe without a word means the program runs; four bytes are exec's errno.
  int exec_code = 0;
  ssize_t got;
  do {
    got = read(exec_error[0], &exec_code, sizeof exec_code);
  } while (got < 0 && errno == EINTR);
  close(exec_error[0]);
  if (got == static_cast<ssize_t>(sizeof exec_code)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return launched(0, exec_code != 0 ? exec_code : EIO);
  }
  launched(pid, 0);

  // Waits for the end without reaping, so that the id stays this process's while stop() may still
  // signal it; the end is recorded and the process reaped in one step under the lock.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  const std::lock_guard lock(mutex_);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
  changed_.notify_all();
}

bool WireGuardProcess::has_ended() {
  const std::lock_guard lock(mutex_);
  return ended_;
}

bool WireGuardProcess::ends_within(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return ended_; });
}

void WireGuardProcess::kill_now() {
  std::unique_lock lock(mutex_);
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    // Bounded all the same: a process caught in the kernel ends when it leaves it, and stop()
    // waits for that.
    changed_.wait_for(lock, kKilledEndsWithin, [this] { return ended_; });
  }
}

void WireGuardProcess::stop() {
  {
    std::unique_lock lock(mutex_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGTERM);
      // A stopped process acts on SIGTERM only once it runs again.
      kill(pid_, SIGCONT);
      if (!changed_.wait_for(lock, kGraceToEnd, [this] { return ended_; })) {
        kill(pid_, SIGKILL);
        changed_.wait(lock, [this] { return ended_; });
      }
    }
  }
  if (watcher_.joinable()) watcher_.join();
}

WireGuardProcess::~WireGuardProcess() { stop(); }

std::expected<std::unique_ptr<WireGuardProcess>, int> start_wireguard_go(const std::string& interface_name) {
  auto process = std::make_unique<WireGuardProcess>();
  WireGuardProcess* started = process.get();
  try {
    // The thread starts in the caller's namespaces, so the process (and its interface) lives there.
    started->watcher_ = std::thread([started, interface_name] { started->run(interface_name); });
  } catch (const std::system_error& error) {
    return std::unexpected(error.code().value() != 0 ? error.code().value() : EAGAIN);
  }
  {
    std::unique_lock lock(started->mutex_);
    started->changed_.wait(lock, [started] { return started->launch_known_; });
    if (started->launch_error_ != 0) {
      const int code = started->launch_error_;
      lock.unlock();
      started->watcher_.join();
      return std::unexpected(code);
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + kReadyWithin;
  while (true) {
    if (started->has_ended()) {
      started->stop();
      return std::unexpected(EIO);
    }
    // Ready once it answers: its socket takes connections before the process serves them, and a
    // freshly started process on a busy machine may take longer over its first answer than a
    // running one ever should.
    if (auto answer = uapi_exchange(interface_name, started->pid(), "get=1\n\n", kFirstAnswerWithin)) {
      wipe_text(*answer);
      return process;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      started->stop();
      return std::unexpected(ETIMEDOUT);
    }
    std::this_thread::sleep_for(kPollEvery);
  }
}

}  // namespace vornik::driver

#include "wireguard_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "uapi_socket.h"

#ifndef VORNIK_WIREGUARD_GO
#define VORNIK_WIREGUARD_GO "/usr/bin/wireguard-go"
#endif

namespace vornik::driver {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadyWithin = 15s;
constexpr auto kGraceToEnd = 5s;
constexpr auto kPollEvery = 10ms;

// Reaps the child when it has ended; true then.
bool has_ended(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r == pid || (r < 0 && errno == ECHILD);
}

void wait_for_end(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<pid_t, int> start_wireguard_go(const std::string& interface_name) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Only standard output and error (its log) are passed on: no socket or file of the caller.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The caller's blocked or ignored signals must not keep SIGTERM from ending the process.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = VORNIK_WIREGUARD_GO;
  std::string foreground_switch = "-f";
  std::string name = interface_name;
  char* argv[] = {program.data(), foreground_switch.data(), name.data(), nullptr};
  // Foreground: the process stays this one's child, and its start-up banner is not printed.
  std::string foreground = "WG_PROCESS_FOREGROUND=1";
  char* envp[] = {foreground.data(), nullptr};

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::unexpected(spawned);

  const auto deadline = std::chrono::steady_clock::now() + kReadyWithin;
  while (true) {
    if (has_ended(pid)) return std::unexpected(EIO);
    if (auto fd = uapi_connect(interface_name, pid)) {
      close(*fd);
      return pid;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stop_wireguard_go(pid);
      return std::unexpected(ETIMEDOUT);
    }
    std::this_thread::sleep_for(kPollEvery);
  }
}

void stop_wireguard_go(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kGraceToEnd;
  while (std::chrono::steady_clock::now() < deadline) {
    if (has_ended(pid)) return;
    std::this_thread::sleep_for(kPollEvery);
  }
  kill(pid, SIGKILL);
  wait_for_end(pid);
}

}  // namespace vornik::driver

// One wireguard-go process per adapter: it owns the interface, which lives as long as it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vornik::driver {

// A running wireguard-go and the thread that started it and waits for its end.
//
// The process cannot outlive the one that made it: the kernel sends it SIGKILL when the thread
// that forked it ends (PR_SET_PDEATHSIG), and a process that dies ends all its threads. Since that
// fires for the forking *thread*, the fork is made by a thread of the adapter's own, which lives
// exactly as long as the process, not by the caller's thread (a short-lived client thread may
// create the adapter). That thread is also the only one that reaps the process, so a signal is
// never sent to a process id that was already given back.
class WireGuardProcess {
 public:
  WireGuardProcess() = default;
  WireGuardProcess(const WireGuardProcess&) = delete;
  WireGuardProcess& operator=(const WireGuardProcess&) = delete;
  ~WireGuardProcess();  // stop()

  pid_t pid() const { return pid_; }
  // Whether the process has ended (for whatever reason: asked to, killed, or gone on its own).
  bool has_ended();
  // Whether it has ended, or ends within `limit`.
  bool ends_within(std::chrono::milliseconds limit);
  // Asks the process to end (SIGTERM, and SIGCONT so that a stopped one acts on it), ends it
  // after a grace period (SIGKILL), waits for it and for its thread. Idempotent.
  void stop();
  // Ends the process at once (SIGKILL, which a stopped or hung process cannot put off) and waits
  // for its end. The thread is joined by stop().
  void kill_now();

 private:
  friend std::expected<std::unique_ptr<WireGuardProcess>, int> start_wireguard_go(const std::string&);
  void run(const std::string& interface_name);
  void launched(pid_t pid, int error);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool launch_known_ = false;  // the fork and exec have an outcome
  int launch_error_ = 0;
  pid_t pid_ = 0;
  bool ended_ = false;  // reaped; set and reaped under the mutex
  std::thread watcher_;
};

// The wireguard-go program that every adapter runs, fixed at build time.
const char* wireguard_go_program();

// Starts wireguard-go in the foreground for the interface (argument vector, no shell, a minimal
// environment, no inherited descriptors) and waits until its control socket answers. Gives the
// process, or an errno: ENOENT for a missing program, EIO when it ended before it was ready,
// ETIMEDOUT when it was not ready in time (it is then ended).
std::expected<std::unique_ptr<WireGuardProcess>, int> start_wireguard_go(const std::string& interface_name);

}  // namespace vornik::driver

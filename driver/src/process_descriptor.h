// A process held by a process descriptor (pidfd): what is asked or sent through it concerns that
// very process, never one that took over its id after it ended and was reaped.
#pragma once

#include <sys/types.h>

#include <expected>

namespace vornik::driver {

class ProcessDescriptor {
 public:
  // Holds the process that has the id `pid` now. Gives an errno (ESRCH when there is none).
  static std::expected<ProcessDescriptor, int> open(pid_t pid);
  // Takes over a process descriptor that the kernel gave for process `pid`.
  ProcessDescriptor(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  ProcessDescriptor(ProcessDescriptor&& other) noexcept;
  ProcessDescriptor& operator=(ProcessDescriptor&& other) noexcept;
  ProcessDescriptor(const ProcessDescriptor&) = delete;
  ProcessDescriptor& operator=(const ProcessDescriptor&) = delete;
  ~ProcessDescriptor();

  int fd() const { return fd_; }
  pid_t pid() const { return pid_; }
  // Whether the id still names this process: it has not been reaped. While it holds, whatever was
  // read under /proc/<pid> since the descriptor was opened was this process's.
  bool holds_its_id() const;
  // Sends the signal to this process; nothing when it has been reaped.
  void signal(int number) const;

 private:
  int fd_ = -1;
  pid_t pid_ = 0;
};

}  // namespace vornik::driver

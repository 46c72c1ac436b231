#include "process_descriptor.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vornik::driver {
namespace {

// Through the system calls themselves: this C library's header for them lacks C++ linkage.
int send_signal(int process, int number) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, process, number, nullptr, 0));
}

}  // namespace

std::expected<ProcessDescriptor, int> ProcessDescriptor::open(pid_t pid) {
  if (pid <= 0) return std::unexpected(ESRCH);
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::unexpected(errno);
  return ProcessDescriptor(fd, pid);
}

ProcessDescriptor::ProcessDescriptor(ProcessDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(other.pid_) {}

ProcessDescriptor& ProcessDescriptor::operator=(ProcessDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pid_ = other.pid_;
  }
  return *this;
}

ProcessDescriptor::~ProcessDescriptor() {
  if (fd_ >= 0) close(fd_);
}

// Signal 0 only asks: it reaches a process that runs or has ended unreaped, and fails with ESRCH
// once the process has been reaped.
bool ProcessDescriptor::holds_its_id() const { return fd_ >= 0 && send_signal(fd_, 0) == 0; }

void ProcessDescriptor::signal(int number) const {
  if (fd_ >= 0) send_signal(fd_, number);
}

}  // namespace vornik::driver

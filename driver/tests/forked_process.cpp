/*
 * Forks a child that runs the root step, takes on `uid`, runs the user step, writes its outcome
 * into a close-on-exec pipe and then pauses until it is killed; the parent waits up to 15 s for
 * that outcome, and the destructor kills and reaps the child unless running() has reaped it
 * already.
 */
#include "forked_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vornik::testing {
namespace {

constexpr int kSaysWithinMs = 15'000;

// In the child: only system calls.
int become(uid_t uid) {
  // Groups are dropped first and the gid is set before the uid, because once the uid is set the
  // child can no longer change them.
  if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return errno;
  return 0;
}

}  // namespace

ForkedProcess::ForkedProcess(uid_t uid, const Step& as_root, const Step& as_user) {
  int said[2];
  // When pipe or fork fails, pid_ stays at -1 or below and the destructor and running() do
  // nothing.
  if (pipe2(said, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(said[0]);
    int outcome = as_root ? as_root() : 0;
    if (outcome == 0 && uid != 0) outcome = become(uid);
    if (outcome == 0 && as_user) outcome = as_user();
    (void)!write(said[1], &outcome, sizeof outcome);
    if (outcome != 0) _exit(1);
    close(said[1]);
    for (;;) pause();
  }
  close(said[1]);
  if (pid_ > 0) {
    pollfd answer{said[0], POLLIN, 0};
    int outcome = -1;
    // No answer or a short read leaves outcome_ at -1.
    if (poll(&answer, 1, kSaysWithinMs) == 1 && read(said[0], &outcome, sizeof outcome) == sizeof outcome) {
      outcome_ = outcome;
    }
  }
  close(said[0]);
}

ForkedProcess::~ForkedProcess() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool ForkedProcess::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  reaped_ = true;
  return false;
}

}  // namespace vornik::testing

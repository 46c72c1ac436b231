// A process that a test forks to stand for someone else's: it does its steps in the forking
// thread's namespaces, first as root, then (once it has become `uid`, with no other groups) as that
// user, tells the test that it is ready and waits until it is killed.
#pragma once

#include <sys/types.h>

#include <functional>

namespace vornik::testing {

class ForkedProcess {
 public:
  // A step gives 0 or an errno. The test has other threads, so a step makes only system calls.
  using Step = std::function<int()>;

  ForkedProcess(uid_t uid, const Step& as_root, const Step& as_user = {});
  ~ForkedProcess();  // killed and reaped
  ForkedProcess(const ForkedProcess&) = delete;
  ForkedProcess& operator=(const ForkedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // 0 once its steps are done, the errno of the step that failed, or -1 when it did not say
  // within 15 s.
  int outcome() const { return outcome_; }
  // Whether it has not ended (reaping it when it has).
  bool running();

 private:
  pid_t pid_ = -1;
  int outcome_ = -1;
  bool reaped_ = false;
};

}  // namespace vornik::testing

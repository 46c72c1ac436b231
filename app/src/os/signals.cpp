#include "os/signals.h"

#include <csignal>

namespace vornik::os {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

// The one flag the handler may reach; a signal handler has no context argument.
std::atomic<bool>* flag_for_handler = nullptr;

extern "C" void on_terminate(int) {
  std::atomic<bool>* flag = flag_for_handler;
  if (flag != nullptr) flag->exchange(true);
}

}  // namespace

bool set_flag_on_terminate(std::atomic<bool>& stop_flag) {
  flag_for_handler = &stop_flag;
  struct sigaction action {};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0;
}

}  // namespace vornik::os

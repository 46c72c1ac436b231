#include "service/host.h"

#include <atomic>

#include "os/signals.h"
#include "os/systemd.h"
#include "service/run_engine.h"

namespace vornik {

int run_service() {
  // The signal handler keeps a reference to the flag for the rest of the process's life.
  static std::atomic<bool> stop_flag{false};
  if (!os::set_flag_on_terminate(stop_flag)) return 0;
  os::notify_ready();
  run_engine(stop_flag);
  os::notify_stopping();
  return 0;
}

int run_console() {
  const std::atomic<bool> never_set{false};
  run_engine(never_set);
  return 0;
}

}  // namespace vornik

#include "service/host.h"

#include <atomic>
#include <cstdio>

#include "os/signals.h"
#include "os/systemd.h"
#include "service/run_engine.h"

namespace vornik {

namespace {

// An engine that did not start (another one already serves) says why on standard error.
int finish_engine(const std::expected<void, std::string>& ran) {
  if (ran) return 0;
  std::fprintf(stderr, "%s\n", ran.error().c_str());
  return 1;
}

}  // namespace

int run_service() {
  // Only the service manager runs the service: typed in a console, the switch ends at once and
  // says nothing.
  if (!os::started_by_service_manager()) return 0;
  // The signal handler keeps a reference to the flag for the rest of the process's life.
  static std::atomic<bool> stop_flag{false};
  if (!os::set_flag_on_terminate(stop_flag)) return 0;
  os::notify_ready();
  const auto ran = run_engine(stop_flag);
  os::notify_stopping();
  // The service's run ends with 0 whatever the engine did; a refusal to start beside another
  // engine is in the log and, for the journal, on standard error. So systemd does not start it
  // again while the other engine serves.
  (void)finish_engine(ran);
  return 0;
}

int run_console() {
  const std::atomic<bool> never_set{false};
  return finish_engine(run_engine(never_set));
}

}  // namespace vornik

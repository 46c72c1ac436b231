// Process entry: the first argument chooses the role.
#include "role.h"
#include "service/host.h"
#include "service/service_commands.h"
#include "window/window_start.h"

int main(int argc, char** argv) {
  using namespace vornik;
  // Every role but window returns from here; the three service commands hand their result to
  // finish_service_command for the exit code.
  switch (choose_role(argc, argv)) {
    case Role::service:
      return run_service();
    case Role::console:
      return run_console();
    case Role::stop_service:
      return finish_service_command(stop_service());
    case Role::install_service:
      return finish_service_command(install_service());
    case Role::uninstall_service:
      return finish_service_command(uninstall_service());
    case Role::window:
      break;
  }
  // Window role: argv[0] is passed on, or null when argc is 0.
  return run_window(argc > 0 ? argv[0] : nullptr);
}

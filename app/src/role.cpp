/*
 * Chooses the role from argv[1] alone by exact match; later arguments never change it, and a null
 * argv[1] counts as no argument.
 */
#include "role.h"

namespace vornik {

Role choose_role(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return Role::window;
  const std::string_view first = argv[1];
  if (first == "--service") return Role::service;
  if (first == "--console") return Role::console;
  if (first == "--stop-service") return Role::stop_service;
  if (first == "--install-service") return Role::install_service;
  if (first == "--uninstall-service") return Role::uninstall_service;
  return Role::window;
}

}  // namespace vornik

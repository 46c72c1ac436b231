#pragma once

#include <string_view>

namespace vornik {

// What this process is, chosen by its first command-line argument alone.
enum class Role { window, service, console, stop_service, install_service, uninstall_service };

// The comparison is exact and case-sensitive; anything else, or no argument, is the window.
Role choose_role(int argc, const char* const* argv);

}  // namespace vornik

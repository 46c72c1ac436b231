#pragma once

#include <string_view>

namespace vornik {

// The workspace domain built into this program, exactly as the build gave it (it may be empty).
// The rules that use it trim it themselves.
std::string_view built_in_workspace_domain();

}  // namespace vornik

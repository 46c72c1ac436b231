// The folder of the running executable.
#pragma once

#include <expected>
#include <filesystem>

namespace vornik::os {

// The folder of /proc/self/exe, or the errno of the failure to read it.
std::expected<std::filesystem::path, int> executable_folder();

}  // namespace vornik::os

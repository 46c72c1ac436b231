#pragma once

#include <expected>
#include <string>

namespace vornik::os {

// Raises this process's soft limit on open files to its hard limit, so that the service can hold
// as many connections as the system lets it. Failure: the system's words.
std::expected<void, std::string> raise_open_file_limit();

}  // namespace vornik::os

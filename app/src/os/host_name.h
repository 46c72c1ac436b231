#pragma once

#include <optional>
#include <string>

namespace vornik::os {

// This machine's host name; none when it cannot be read or is empty.
std::optional<std::string> host_name();

}  // namespace vornik::os

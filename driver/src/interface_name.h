// The Linux interface name that an adapter name becomes.
#pragma once

#include <optional>
#include <string>

#include "wireguard_abi.h"

namespace vornik::driver {

// ASCII letters (lower-cased), digits, "-", "_" and "." stay; every other UTF-16 unit (blanks,
// "/", ":", anything beyond ASCII) becomes "-"; the result is cut to 15 bytes, the kernel's
// limit. None when the name is missing or empty, or would be "." or "..".
std::optional<std::string> interface_name_for(const WIREGUARD_WCHAR* adapter_name);

}  // namespace vornik::driver

#pragma once

// Counts as people read them in the log and the status: digits grouped by three.

#include <cstdint>
#include <string>

namespace vornik {

// The number in decimal with a comma between each group of three digits: "9,999", "1,234,567".
std::string with_thousands(std::uint64_t number);

}  // namespace vornik

#pragma once

#include <cstdint>

namespace vornik {

// Whole seconds since 1970 in UTC; 0 for a clock set before 1970.
std::uint64_t unix_now();

}  // namespace vornik

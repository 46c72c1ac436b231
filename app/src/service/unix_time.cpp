/*
 * Reads the system clock, floors it to whole seconds since the epoch, and clamps any negative
 * count to zero.
 */
#include "service/unix_time.h"

#include <chrono>

namespace vornik {

std::uint64_t unix_now() {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                           .time_since_epoch()
                           .count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace vornik

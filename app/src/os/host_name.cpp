/*
 * Reads the host name into a buffer one byte longer than the longest allowed name.
 */
#include "os/host_name.h"

#include <unistd.h>

#include <array>
#include <climits>

namespace vornik::os {

std::optional<std::string> host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  // Passing one byte less than the buffer leaves a final NUL even if a truncated name comes back
  // without one.
  if (::gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  std::string text(name.data());
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vornik::os

/*
 * Fills the buffer from getrandom in a loop, because one call may return fewer bytes than were
 * asked for; interrupted calls are retried, and an empty buffer succeeds at once.
 */
#include "os/random.h"

#include <sys/random.h>

#include <cerrno>

#include "os/os_error.h"

namespace vornik::os {

std::expected<void, std::string> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("no randomness: " + os_message(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace vornik::os

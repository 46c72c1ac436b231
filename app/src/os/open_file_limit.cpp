/*
 * Lifts this process's soft RLIMIT_NOFILE to its hard limit and does nothing when the two already
 * match; each failing system call is reported with its step through os_failure.
 */
#include "os/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>

#include "os/os_error.h"

namespace vornik::os {

std::expected<void, std::string> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(os_failure("the open-file limit", errno));
  if (limit.rlim_cur == limit.rlim_max) return {};
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(os_failure("raising the open-file limit", errno));
  }
  return {};
}

}  // namespace vornik::os

#include "os/unique_fd.h"

#include <unistd.h>

namespace vornik::os {

void UniqueFd::reset(int fd) {
  // close() is not repeated on EINTR: on Linux the descriptor is released whatever it returns.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace vornik::os

// The kernel's own record of which unix socket is bound to which file (socket diagnostics over
// netlink, UNIX_DIAG): numbers that no process can shape, unlike the names in /proc/net/unix, which
// the kernel prints byte for byte as each socket's owner chose them.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <set>

namespace vornik::driver {

// The inode numbers of the sockets of the caller's network namespace that are bound to the file
// that `file` (from lstat) describes: the same device and inode. Gives an errno when the kernel
// cannot say, as where it was built without unix socket diagnostics.
std::expected<std::set<unsigned long>, int> sockets_bound_to(const struct stat& file);

}  // namespace vornik::driver

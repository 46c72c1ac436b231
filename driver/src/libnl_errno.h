// libnl reports its own codes; the library's callers read errno.
#pragma once

namespace vornik::driver {

// The errno for a libnl result (0 for success, EIO for a code without a match).
int errno_from_libnl(int code);

}  // namespace vornik::driver

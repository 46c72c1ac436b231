/*
 * Translates libnl result codes into errno values; codes without a match become EIO.
 */
#include "libnl_errno.h"

#include <netlink/errno.h>

#include <cerrno>

namespace vornik::driver {

int errno_from_libnl(int code) {
  // libnl returns negative codes, so the sign is dropped: -NLE_INVAL and NLE_INVAL both give
  // EINVAL.
  switch (code < 0 ? -code : code) {
    case 0: return 0;
    case NLE_NOMEM: return ENOMEM;
    case NLE_INVAL: return EINVAL;
    case NLE_PERM: return EPERM;
    case NLE_NOACCESS: return EACCES;
    case NLE_NODEV: return ENODEV;
    // A missing object also reads as ENODEV, which link_state code takes to mean no such link.
    case NLE_OBJ_NOTFOUND: return ENODEV;
    case NLE_BUSY: return EBUSY;
    case NLE_AGAIN: return EAGAIN;
    case NLE_OPNOTSUPP: return EOPNOTSUPP;
    case NLE_AF_NOSUPPORT: return EAFNOSUPPORT;
    case NLE_PROTO_MISMATCH: return EPROTONOSUPPORT;
    case NLE_RANGE: return ERANGE;
    case NLE_EXIST: return EEXIST;
    case NLE_INTR: return EINTR;
    default: return EIO;
  }
}

}  // namespace vornik::driver

// Maps POSIX errno values to the operating-system error numbers whose
// meanings the callers rely on (the Windows numbers: 2 not found, 5 access
// denied / in use, 6 invalid handle).
#pragma once

#include <cerrno>
#include <cstdint>

#include "varn_results.h"

namespace varn {

// For files: a missing file is 2, a refused one 5, a bad descriptor 6, an
// I/O error 31. Anything else keeps its errno value.
inline int32_t SysErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return kSysNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
      return kSysAccessDenied;
    case EBADF:
      return kSysInvalidHandle;
    // EIO is 5 on Linux: passed on as it is, it would read as "access denied".
    case EIO:
      return kSysNotFunctioning;
    default:
      return err;
  }
}

}  // namespace varn

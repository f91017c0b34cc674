#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "log_file.h"
#include "sys_error.h"

namespace varn {

int32_t LogFileBytes(const char* fileName) {
  struct stat st {};
  if (stat(fileName, &st) != 0) return -SysErrorFromErrno(errno);
  // A file past 2 GiB must not wrap to a small, zero or negative size: the
  // front ends delete a log whose size is 0.
  return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

std::tm LogLocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace varn

#include <windows.h>

#include <climits>

#include "log_file.h"

namespace varn {

int32_t LogFileBytes(const char* fileName) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(fileName, GetFileExInfoStandard, &data)) {
    return -static_cast<int32_t>(GetLastError());
  }
  // A file past 2 GiB must not wrap to a small, zero or negative size: the
  // front ends delete a log whose size is 0.
  if (data.nFileSizeHigh != 0 || data.nFileSizeLow > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(data.nFileSizeLow);
}

std::tm LogLocalTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

}  // namespace varn

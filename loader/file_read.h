// Private to the loader (not API): reading a whole file, one source file per
// platform.
#pragma once

#include <cstdint>
#include <string>

namespace varn {

enum class FileRead {
  kOk,
  kFailed,        // could not be opened or read: *sysError holds the system error
  kUnacceptable,  // not a regular file, larger than maxBytes, or changed while read
  kNoMemory,
};

// Reads the whole regular file at `path` into `text` (changed only on kOk).
// System errors have the meanings of sys_error.h (2 not found, 5 denied).
FileRead ReadWholeFile(const char* path, uint32_t maxBytes, std::string* text, int32_t* sysError);

}  // namespace varn

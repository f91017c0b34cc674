// Private to the loader (not API): reading a whole file, one source file per
// platform.
#pragma once

#include <cstdint>
#include <string>

namespace varn {

// Reads the whole regular file at `path` into `text`. Returns 1; the negated
// system error number (varn_results.h meanings: -2 not found, -5 denied) when
// it cannot be opened or read; kErrInvalidArgument when it is not a regular
// file, is larger than maxBytes, or changed size while it was read;
// kErrOutOfMemory when the buffer cannot be had. `text` is only changed on
// success.
int32_t ReadWholeFile(const char* path, uint32_t maxBytes, std::string* text);

}  // namespace varn

// Private to the log: the file and clock services behind message_log.cpp,
// one source file per platform.
#pragma once

#include <cstdint>
#include <ctime>

namespace varn {

// Size of the file in bytes (at most INT32_MAX), or the negated system error
// number (-2 not found, -5 access denied).
int32_t LogFileBytes(const char* fileName);

// The local time of `t`.
std::tm LogLocalTime(std::time_t t);

}  // namespace varn

// The four commands of varnbsl-cli. Each returns the process exit status:
// 0 success; 1 failed, after a last line "result N" on `err`.
// Results go to `out`, notices and progress to `err`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli_args.h"
#include "serial_port.h"

namespace varn {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The ports whose USB adapter has the serial number `given`, or whose
// "VID:PID" it is (hex digits in either case).
std::vector<const CommPortEntry*> MatchPortsByUsb(std::string_view given,
                                                  const CommPortEntry* entries, uint32_t count);

// --port NAME is a COMn name, a device path of any length, or a USB adapter's
// serial number or VID:PID that exactly one present port matches (several:
// exit 2 with a message that lists them). With --json each command prints one
// JSON document on `out`; `err` is the same either way.
int CliPorts(const CliOptions& options, std::FILE* out, std::FILE* err);
int CliIdentify(const CliOptions& options, std::FILE* out, std::FILE* err);
int CliUpdate(const CliOptions& options, std::FILE* out, std::FILE* err);
int CliCheckFile(const CliOptions& options, std::FILE* out, std::FILE* err);

}  // namespace varn

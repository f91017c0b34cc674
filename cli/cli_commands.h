// The four commands of varnbsl-cli. Each returns the process exit status:
// 0 success; 1 failed, after a last line "result N" on `err`.
// Results go to `out`, notices and progress to `err`.
#pragma once

#include <cstdio>

#include "cli_args.h"

namespace varn {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int CliPorts(const CliOptions& options, std::FILE* out, std::FILE* err);
int CliIdentify(const CliOptions& options, std::FILE* out, std::FILE* err);
int CliUpdate(const CliOptions& options, std::FILE* out, std::FILE* err);
int CliCheckFile(const CliOptions& options, std::FILE* out, std::FILE* err);

}  // namespace varn

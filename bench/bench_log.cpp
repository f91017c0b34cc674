// The log's cost: a filtered message must not touch the file; a written one
// opens, appends and closes it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "message_log.h"

namespace {

std::string BenchLogPath() { return "/tmp/varn_bench_log.txt"; }

void BM_LogFilteredOut(benchmark::State& state) {
  varn::MessageLog log(BenchLogPath().c_str(), varn::LOG_ERRORS, true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        varn::LogMessage(&log, varn::LOG_TRACE, "COM3", "VSRead read %d btyes", 42));
  }
}
BENCHMARK(BM_LogFilteredOut);

void BM_LogWritten(benchmark::State& state) {
  varn::MessageLog log(BenchLogPath().c_str(), varn::LOG_VERBOSE, true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(varn::LogMessage(&log, varn::LOG_VERBOSE, "Varn_protocol",
                                              "VPCheckBattery: %d%% battery (%d ms)", 85, 12));
  }
  std::remove(BenchLogPath().c_str());
}
BENCHMARK(BM_LogWritten);

}  // namespace

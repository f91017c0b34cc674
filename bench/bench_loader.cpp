// Converting a firmware file: read whole, converted in one pass into one
// contiguous image text.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "builtin_firmware.h"
#include "firmware_image.h"
#include "host_bsl.h"

namespace {

// Builds the path of the built-in TI-Text file from the firmware folder the build defines, so both
// benchmarks read the same file.
std::string BuiltInFilePath() {
  return std::string(VARNBSL_FIRMWARE_DIR) + "/" + varn::kBuiltInTIFileName;
}

// The file is read into memory once before the loop, so each timed iteration covers only the
// conversion into a fresh FirmwareImage.
void BM_ConvertTIText(benchmark::State& state) {
  std::ifstream in(BuiltInFilePath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string file = text.str();
  for (auto _ : state) {
    varn::FirmwareImage image;
    benchmark::DoNotOptimize(varn::BSLConvertTIText(image, file));
  }
  // Throughput is the file size times the iterations, so results compare across firmware files of
  // different lengths.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ConvertTIText)->Unit(benchmark::kMicrosecond);

void BM_LoadTIFile(benchmark::State& state) {
  varn::HostBSL loader(nullptr);
  const std::string path = BuiltInFilePath();
  for (auto _ : state) {
    // Unlike the conversion benchmark, each iteration here also opens and reads the file from
    // disk.
    benchmark::DoNotOptimize(varn::BSLLoadTIFile(loader, path.c_str()));
  }
}
BENCHMARK(BM_LoadTIFile)->Unit(benchmark::kMicrosecond);

}  // namespace

// One instrument command transaction against the simulator, and what it
// allocates: the serial look-ahead buffer and the answer buffer are made once
// per connection, so a transaction itself should allocate nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "device_link.h"
#include "varn_protocol.h"
#include "varnsim.h"

namespace {

// Counts allocations made by the thread that runs the benchmark only; the
// simulator's own thread allocates as it pleases.
thread_local bool tCounting = false;
thread_local long tAllocations = 0;

constexpr uint8_t kBaudCode9600 = 2;
constexpr uint32_t kConnectTries = 3;
constexpr uint32_t kCommandTimeoutMs = 1000;

void BM_DeviceCommandRoundTrip(benchmark::State& state) {
  varn::sim::SimOptions options;
  options.type = "FH";
  varn::sim::Simulator sim(options);
  if (sim.Start() != 1) {
    state.SkipWithError("simulator did not start");
    return;
  }
  varn::VarnProtocol protocol(nullptr);
  varn::InstrumentIdentity identity;
  if (varn::VPConnect(protocol, sim.SlavePath().c_str(), kBaudCode9600, kConnectTries, &identity) !=
      1) {
    state.SkipWithError("no connection");
    return;
  }
  char answer[64];
  long allocations = 0;
  for (auto _ : state) {
    uint32_t length = sizeof answer;
    uint32_t elapsed = 0;
    tAllocations = 0;
    tCounting = true;
    int32_t result = varn::DeviceCommand(protocol.device, "get -batt\r", '>', kCommandTimeoutMs,
                                         answer, &length, &elapsed);
    tCounting = false;
    allocations += tAllocations;
    benchmark::DoNotOptimize(result);
  }
  state.counters["allocations_per_transaction"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  varn::VPDisconnect(protocol);
}
BENCHMARK(BM_DeviceCommandRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

void* operator new(std::size_t size) {
  if (tCounting) ++tAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

// GCC pairs free() with the library's operator new, not with the one above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

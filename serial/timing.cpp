// The pumped sleep; the clocks are in timing_<platform>.cpp.
#include <atomic>

#include "serial_platform.h"
#include "serial_port.h"

namespace varn {
namespace {

// Shorter waits are plain sleeps: not worth a trip through the event loop.
constexpr uint32_t kPumpedSleepMinMs = 170;

std::atomic<PumpHook> gPumpHook{nullptr};

}  // namespace

void SetPumpHook(PumpHook hook) { gPumpHook = hook; }

int32_t PumpedSleep(uint32_t ms) {
  PumpHook hook = gPumpHook;
  if (hook == nullptr) hook = platform::SystemPump();
  if (ms < kPumpedSleepMinMs || hook == nullptr) {
    platform::SleepMs(ms);
    return 0;
  }
  uint32_t remaining = ms;
  uint32_t start = TickMs();
  for (;;) {
    hook(remaining);
    uint32_t now = TickMs();
    uint32_t elapsed = now - start;
    if (elapsed >= remaining) return 0;
    remaining -= elapsed;
    start = now;
  }
}

}  // namespace varn

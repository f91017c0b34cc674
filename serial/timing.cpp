// The pumped sleep and the UTC offset; the clocks are in
// timing_<platform>.cpp.
#include <ctime>
#include <utility>

#include "serial_platform.h"
#include "serial_port.h"

namespace varn {
namespace {

// Shorter waits are plain sleeps: not worth a trip through the event loop.
constexpr uint32_t kPumpedSleepMinMs = 170;
constexpr int32_t kSecondsPerHour = 3600;

// Each thread has its own hook: a run installs its own on the thread that
// runs it, so two runs in one process never pump each other's front end.
thread_local PumpFunction tPumpHook;

}  // namespace

void SetPumpHook(PumpHook hook) {
  tPumpHook = hook == nullptr ? PumpFunction() : PumpFunction(hook);
}

ScopedPumpHook::ScopedPumpHook(PumpFunction hook) : previous_(std::move(tPumpHook)) {
  tPumpHook = std::move(hook);
}

ScopedPumpHook::~ScopedPumpHook() { tPumpHook = std::move(previous_); }

int32_t PumpedSleep(uint32_t ms) {
  PumpFunction hook = tPumpHook;
  if (!hook) {
    if (PumpHook system = platform::SystemPump(); system != nullptr) hook = system;
  }
  if (ms < kPumpedSleepMinMs || !hook) {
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

int32_t UtcOffsetSeconds() {
  const std::time_t t = std::time(nullptr);
  const bool dst = platform::LocalTime(t).tm_isdst > 0;
  std::tm utc = platform::UtcTime(t);
  utc.tm_isdst = 0;  // read the UTC fields back as local standard time
  const std::time_t u = std::mktime(&utc);
  return static_cast<int32_t>(t - u) + (dst ? kSecondsPerHour : 0);
}

}  // namespace varn

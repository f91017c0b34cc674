// The pumped sleep and the UTC offset; the clocks are in
// timing_<platform>.cpp.
#include <ctime>

#include "serial_platform.h"
#include "serial_port.h"

namespace varn {
namespace {

// Shorter waits are plain sleeps: not worth a trip through the event loop.
constexpr uint32_t kPumpedSleepMinMs = 170;
constexpr int32_t kSecondsPerHour = 3600;

}  // namespace

int32_t PumpedSleep(uint32_t ms, const PumpFunction& pump) {
  PumpFunction hook = pump;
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

int32_t VSPause(const SerialPort& port, uint32_t ms) { return PumpedSleep(ms, port.pump); }

int32_t UtcOffsetSeconds() {
  const std::time_t t = std::time(nullptr);
  const bool dst = platform::LocalTime(t).tm_isdst > 0;
  std::tm utc = platform::UtcTime(t);
  utc.tm_isdst = 0;  // read the UTC fields back as local standard time
  const std::time_t u = std::mktime(&utc);
  return static_cast<int32_t>(t - u) + (dst ? kSecondsPerHour : 0);
}

}  // namespace varn

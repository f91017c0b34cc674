#include <atomic>
#include <chrono>
#include <ctime>

#include "serial_platform.h"
#include "serial_port.h"

namespace varn {
namespace {

// Shorter waits are plain sleeps: not worth a trip through the event loop.
constexpr uint32_t kPumpedSleepMinMs = 170;
constexpr int32_t kSecondsPerHour = 3600;

std::atomic<PumpHook> gPumpHook{nullptr};

}  // namespace

void SetPumpHook(PumpHook hook) { gPumpHook = hook; }

int32_t PumpedSleep(uint32_t ms) {
  PumpHook hook = gPumpHook;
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

uint32_t TickMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int32_t UtcOffsetSeconds() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  const bool dst = local.tm_isdst > 0;
  std::tm utc{};
  gmtime_r(&t, &utc);
  utc.tm_isdst = 0;  // read the UTC fields back as local standard time
  std::time_t u = std::mktime(&utc);
  return static_cast<int32_t>(t - u) + (dst ? kSecondsPerHour : 0);
}

}  // namespace varn

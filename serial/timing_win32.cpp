// Clocks and the message pump on Windows.
#include <windows.h>

#include <ctime>

#include "serial_platform.h"
#include "serial_port.h"

namespace varn {
namespace {

constexpr int32_t kSecondsPerHour = 3600;
constexpr uint64_t kMsPerSecond = 1000;

// Waits for the remaining time or the first window message, then dispatches
// everything queued, so the thread's windows stay responsive.
void PumpMessages(uint32_t maxWaitMs) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, maxWaitMs, QS_ALLINPUT);
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace

PumpHook platform::SystemPump() { return &PumpMessages; }

uint32_t TickMs() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Whole seconds and the rest apart, so the product can't overflow.
  const uint64_t seconds = static_cast<uint64_t>(now.QuadPart / frequency);
  const uint64_t rest = static_cast<uint64_t>(now.QuadPart % frequency);
  return static_cast<uint32_t>(seconds * kMsPerSecond + rest * kMsPerSecond / frequency);
}

int32_t UtcOffsetSeconds() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &t);
  const bool dst = local.tm_isdst > 0;
  std::tm utc{};
  gmtime_s(&utc, &t);
  utc.tm_isdst = 0;  // read the UTC fields back as local standard time
  std::time_t u = std::mktime(&utc);
  return static_cast<int32_t>(t - u) + (dst ? kSecondsPerHour : 0);
}

}  // namespace varn

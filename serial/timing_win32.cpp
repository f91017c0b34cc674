// Clocks and the message pump on Windows.
#include <windows.h>

#include <ctime>

#include "serial_platform.h"
#include "serial_port.h"

namespace varn {
namespace {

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

std::tm platform::LocalTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

std::tm platform::UtcTime(std::time_t t) {
  std::tm utc{};
  gmtime_s(&utc, &t);
  return utc;
}

}  // namespace varn

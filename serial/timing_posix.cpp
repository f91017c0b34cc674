// Clocks on POSIX systems.
#include <chrono>
#include <ctime>

#include "serial_platform.h"
#include "serial_port.h"

namespace varn {
namespace {

constexpr int32_t kSecondsPerHour = 3600;

}  // namespace

PumpHook platform::SystemPump() { return nullptr; }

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

// Clocks on POSIX systems.
#include <chrono>
#include <ctime>

#include "serial_platform.h"
#include "serial_port.h"

namespace varn {

// Returning null makes PumpedSleep a plain sleep here unless the caller passes its own pump.
PumpHook platform::SystemPump() { return nullptr; }

uint32_t TickMs() {
  using namespace std::chrono;
  // The count wraps at 32 bits, but the unsigned difference of two readings still gives the
  // elapsed milliseconds.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::tm platform::LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::tm platform::UtcTime(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  return utc;
}

}  // namespace varn

// Helpers shared by the device module's sources. Not part of its interface.
#pragma once

#include <cstdint>

#include "device_link.h"

namespace varn {

// Milliseconds since startMs (a TickMs value), for the log lines.
int32_t ElapsedSince(uint32_t startMs);

// Empties the connection state (the logger settings record) and resetCount.
inline void ClearConnectionState(DeviceLink& device) {
  device.state = LoggerSettings{};
  device.resetCount = 0;
}

inline bool OnRelayLink(const DeviceLink& device) {
  return device.request.connectionKind == kConnectionRelay;
}

inline bool OldDialectLogger(const DeviceLink& device) {
  return device.state.family == DeviceFamily::Qv3 && !device.state.newFirmware;
}

// Hands a sent or received text to the trace hook when traceMode asks for it.
void TraceText(DeviceLink& device, uint8_t mode, const char* text);

// Asks the progress hook whether to go on (no hook: go on).
bool ProgressGoOn(DeviceLink& device, int32_t total, int32_t done, int32_t phase);

}  // namespace varn

// Private: the operating-system services the serial driver needs. One
// implementation file per platform (serial_posix.cpp here). Every call that
// can fail returns 0 or a system error number with Windows meanings
// (2 not found, 5 in use, kSysPermissionDenied, ...), never negated.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "serial_port.h"

namespace varn::platform {

// errno to the system error numbers above: of any port call, and of an open.
int32_t PortErrorFromErrno(int err);
int32_t PortOpenErrorFromErrno(int err);

// Opens a serial device for exclusive read/write, existing device only.
int32_t PortOpen(const char* devicePath, PortHandle* handle);
int32_t PortClose(PortHandle handle);

// Line settings: 8N1, raw, no flow control, receiver on, modem control.
int32_t PortGetSettings(PortHandle handle);
int32_t PortApplyLineSettings(PortHandle handle, uint32_t baud);
// Reads return at once with what is queued, or wait at most
// kPortReadTimeoutMs for the first byte.
int32_t PortApplyTimeouts(PortHandle handle);
inline constexpr uint32_t kPortReadTimeoutMs = 100;
// Write time-out: per byte plus a constant, as a real line needs.
inline constexpr uint32_t kPortWriteMsPerByte = 10;
inline constexpr uint32_t kPortWriteConstantMs = 100;

int32_t PortSetBaud(PortHandle handle, uint32_t baud);
// Modem lines; a device without them (a pseudo-terminal) is not an error.
void PortSetDtr(PortHandle handle, bool on);
void PortSetRts(PortHandle handle, bool on);
void PortDiscardInput(PortHandle handle);

// Reads at most `capacity` bytes with the time-out above; *got is 0 on a
// time-out. A port that went away gives an error.
int32_t PortRead(PortHandle handle, char* buffer, uint32_t capacity, uint32_t* got);
int32_t PortWrite(PortHandle handle, const void* bytes, uint32_t count, uint32_t* written);

void SleepMs(uint32_t ms);

// The system's own message pump for PumpedSleep when the link has none
// of its own: Windows dispatches the thread's window messages; null elsewhere
// (a plain sleep).
PumpHook SystemPump();

// The calendar fields of `t` in local time and in UTC (thread-safe forms).
std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);

// One present serial device of the system's device list.
struct PresentDevice {
  std::string devicePath;   // /dev/ttyUSB0
  std::string deviceName;   // ttyUSB0
  std::string description;  // product text; empty when the system has none
  std::string location;     // bus path; empty when none
  std::string usbId;        // USB adapter's "VID:PID" (hex); empty when none
  std::string usbSerial;    // USB adapter's serial number; empty when none
};

// False when the operating system's version can't be read.
bool OsVersionReadable();
std::vector<PresentDevice> ListPresentDevices(const char* sysfsTtyRoot);

}  // namespace varn::platform

/*
 * Opens, configures, reads, writes and closes the serial port held in a SerialPort through the
 * platform calls. VSOpen resolves the name, opens the device, applies line settings and time-outs,
 * raises DTR and RTS, and sets up the read buffer gReadBuffer. VSWait fills gReadBuffer until a
 * given character arrives and then sets answerComplete. VSRead hands out that buffered text first,
 * and reads the port only when no answer is complete. VSOpen and VSPurge empty the buffer so that
 * stale bytes are never returned, and platform errors come back as negated system numbers or
 * kErrPortClosed.
 */
#include "serial_port.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "serial_platform.h"

namespace varn {
namespace {

// The log source for messages written while the port has no usable name, such as those about a
// closed port.
constexpr const char* kSerialSource = "VarnSerial";
// Pause between closing a port found open and opening it again.
constexpr uint32_t kReopenPauseMs = 100;
// VSWait: long waits pause through VSPause once the line has been quiet
// for a while, so a window stays responsive.
constexpr uint32_t kWaitPumpAfterMs = 400;
// Counts empty reads over the whole wait and never resets. With a time-out above 400 ms, from the
// sixth empty read onward each empty read adds a VSPause of 200 ms.
constexpr uint32_t kWaitQuietPollsBeforePump = 5;
constexpr uint32_t kWaitPumpPauseMs = 200;

bool IsOpen(const SerialPort& port) { return port.handle >= 0; }

uint32_t ElapsedMs(uint32_t startMs) { return TickMs() - startMs; }

}  // namespace

// VSClose frees an owned buffer only when the port is open; this frees it in the other case.
SerialPort::~SerialPort() {
  VSClose(*this);
  if (ownsReadBuffer) {
    delete[] gReadBuffer;
    gReadBuffer = nullptr;
  }
}

// Returns kResultOk, a negated system error or kErrOutOfMemory. A port still open is closed first
// and reopened after 100 ms. A null name leaves portName empty and gives -kSysNotFound.
int32_t VSOpen(SerialPort& port, const char* name, uint32_t baud) {
  if (IsOpen(port)) {
    if (port.log) {
      LogMessage(port.log, LOG_TRACE, kSerialSource, "VSOpen found port \"%d\" already open",
                 port.handle);
    }
    VSClose(port);
    platform::SleepMs(kReopenPauseMs);
  }
  // Nothing of an earlier session may be handed over as an answer, not even
  // when this open fails.
  if (port.gReadBuffer) port.gReadBuffer[0] = '\0';
  port.answerComplete = false;
  port.portName = name ? name : "";
  const char* source = port.portName.c_str();

  // The full name, not the 64-character copy: device paths such as
  // /dev/serial/by-id/... are often longer.
  PortPath devicePath;
  // Stays kSysNotFound when the name can't be resolved, so that case fails like a missing device.
  int32_t err = kSysNotFound;
  if (VSResolvePortName(name, &devicePath)) {
    err = platform::PortOpen(devicePath.c_str(), &port.handle);
  } else {
    port.handle = kInvalidHandle;
  }
  if (err != 0) {
    if (port.log) {
      LogMessage(port.log, LOG_ERRORS, source, "VSOpen failed to open comm port (error %d)", err);
    }
    return -err;
  }

  // A baud of 0 selects kDefaultBaud.
  port.baudRate = baud == 0 ? kDefaultBaud : baud;
  // Failures from here on return with the handle still open; VSClose or the destructor closes it
  // later.
  if ((err = platform::PortGetSettings(port.handle)) != 0) {
    if (port.log) {
      LogMessage(port.log, LOG_ERRORS, source,
                 "VSOpen failed to retreive DCB on comm port (error %d)", err);
    }
    return -err;
  }
  if ((err = platform::PortApplyLineSettings(port.handle, port.baudRate)) != 0) {
    if (port.log) {
      LogMessage(port.log, LOG_ERRORS, source, "VSOpen failed to apply DCB on comm port (error %d)",
                 err);
    }
    return -err;
  }
  if ((err = platform::PortApplyTimeouts(port.handle)) != 0) {
    if (port.log) {
      LogMessage(port.log, LOG_ERRORS, source,
                 "VSOpen failed to set timeouts on comm port (error %d)", err);
    }
    return -err;
  }
  // Raised here and dropped by VSClose before the close.
  platform::PortSetDtr(port.handle, true);
  platform::PortSetRts(port.handle, true);

  // Allocated only once: a buffer that is already set is reused, and one not owned here is never
  // freed here.
  if (port.gReadBuffer == nullptr) {
    // With nothrow, running out of memory returns kErrOutOfMemory with the port left open instead
    // of throwing.
    port.gReadBuffer = new (std::nothrow) char[kReadBufferSize];
    if (port.gReadBuffer == nullptr) return kErrOutOfMemory;
    port.ownsReadBuffer = true;
  }
  // Zeroed so that VSRead's strlen sees an empty answer.
  std::memset(port.gReadBuffer, 0, kReadBufferSize);
  port.answerComplete = false;
  if (port.log) {
    LogMessage(port.log, LOG_VERBOSE, source,
               "VSOpen successfully opened and configured comm port at %d baud",
               static_cast<int>(port.baudRate));
  }
  return kResultOk;
}

// Returns kResultNone when the port is not open, otherwise kResultOk or the negated close error.
// The handle is reset and an owned buffer freed even when the close fails, so it is never retried.
int32_t VSClose(SerialPort& port) {
  if (!IsOpen(port)) {
    // A failed open leaves the invalid value; closing forgets it.
    port.handle = kNoHandle;
    return kResultNone;
  }
  platform::PortSetDtr(port.handle, false);
  int32_t err = platform::PortClose(port.handle);
  port.handle = kNoHandle;
  if (port.ownsReadBuffer) {
    delete[] port.gReadBuffer;
    port.gReadBuffer = nullptr;
    port.ownsReadBuffer = false;
  }
  if (err != 0) {
    if (port.log) {
      LogMessage(port.log, LOG_ERRORS, port.portName.c_str(),
                 "VSClose failed to close comm port (error %d)", err);
    }
    return -err;
  }
  if (port.log)
    LogMessage(port.log, LOG_VERBOSE, port.portName.c_str(), "VSClose closed comm port");
  return kResultOk;
}

// Returns the count written. Any write failure is reported as kErrPortClosed, with *written
// holding the bytes that did go out.
int32_t VSWrite(SerialPort& port, const void* bytes, uint32_t count, uint32_t* written) {
  uint32_t done = 0;
  if (written) *written = 0;
  if (!IsOpen(port)) {
    if (port.log) {
      LogMessage(port.log, LOG_ERRORS, kSerialSource, "VSWrite tried to write to a closed port");
    }
    return kErrPortClosed;
  }
  int32_t err = platform::PortWrite(port.handle, bytes, count, &done);
  if (written) *written = done;
  if (err != 0) {
    if (port.log) {
      LogMessage(port.log, LOG_ERRORS, port.portName.c_str(), "VSWrite WriteFile failed (error %d)",
                 err);
    }
    return kErrPortClosed;
  }
  if (port.log) {
    LogMessage(port.log, LOG_TRACE, port.portName.c_str(), "VSWrite wrote %d bytes",
               static_cast<int>(done));
  }
  return static_cast<int32_t>(done);
}

// Mode 1 also discards the system's input queue; every mode empties gReadBuffer, and
// answerComplete is left as it is.
int32_t VSPurge(SerialPort& port, int mode) {
  if (mode == 1 && IsOpen(port)) platform::PortDiscardInput(port.handle);
  if (port.gReadBuffer) port.gReadBuffer[0] = '\0';
  return kResultNone;
}

// The steady clock always counts in milliseconds, so the fallback of a
// missing high-resolution counter (sleep the whole time-out) never applies.
int32_t VSWait(SerialPort& port, uint32_t msTimeout, char ch) {
  if (!IsOpen(port)) {
    if (port.log) {
      LogMessage(port.log, LOG_ERRORS, kSerialSource, "VSWait tried to operate on a closed port");
    }
    return kErrPortClosed;
  }
  if (port.gReadBuffer == nullptr) return kErrOutOfMemory;

  // Returns ch as an unsigned char on success and kResultNone on time-out. Each call starts the
  // buffer empty, so anything left from earlier is lost.
  const uint32_t start = TickMs();
  uint32_t fill = 0;
  uint32_t quietPolls = 0;
  port.gReadBuffer[0] = '\0';
  for (;;) {
    uint32_t got = 0;
    // One byte is kept back for the terminator written after each read.
    int32_t err =
        platform::PortRead(port.handle, port.gReadBuffer + fill, kReadBufferSize - 1 - fill, &got);
    if (err != 0) {
      if (port.log) {
        LogMessage(port.log, LOG_ERRORS, port.portName.c_str(), "VSWait ReadFile failed (error %d)",
                   err);
      }
      return kErrPortClosed;
    }
    if (got > 0) {
      fill += got;
      port.gReadBuffer[fill] = '\0';
      // The whole buffer is searched each time, so a ch in a later chunk is still found; a
      // received zero byte ends the search early.
      if (std::strchr(port.gReadBuffer, ch) != nullptr) {
        port.answerComplete = true;
        if (port.log) {
          LogMessage(port.log, LOG_TRACE, port.portName.c_str(), "VSWait found '%c' in %d ms", ch,
                     static_cast<int>(ElapsedMs(start)));
        }
        return static_cast<unsigned char>(ch);
      }
      // The time-out is checked only after an empty read, so data that keeps arriving keeps the
      // loop reading.
      continue;
    }
    uint32_t elapsed = ElapsedMs(start);
    // Strictly greater: with 2000 ms the wait ends at the first empty read after 2000 ms have
    // passed.
    if (elapsed > msTimeout) {
      if (port.log) {
        LogMessage(port.log, LOG_TRACE, port.portName.c_str(),
                   "VSWait read %d bytes, but never found '%c' in %d ms", static_cast<int>(fill),
                   ch, static_cast<int>(elapsed));
      }
      return kResultNone;
    }
    if (++quietPolls > kWaitQuietPollsBeforePump && msTimeout > kWaitPumpAfterMs) {
      VSPause(port, kWaitPumpPauseMs);
    }
  }
}

// Buffered text comes first, up to capacity, and the whole buffer is then cleared. After VSWait
// leaves "ab\r", a capacity of 2 copies "ab", drops "\r" and returns 2 without reading the port.
// The output is not NUL-terminated.
int32_t VSRead(SerialPort& port, char* buffer, uint32_t capacity, uint32_t* size) {
  uint32_t placed = 0;
  if (size) *size = 0;
  if (port.gReadBuffer == nullptr) return kErrOutOfMemory;

  std::size_t buffered = std::strlen(port.gReadBuffer);
  if (buffered > 0) {
    // Marking the answer complete stops the port read below, which would have had no room left.
    if (buffered > capacity) {
      buffered = capacity;
      port.answerComplete = true;
    }
    std::memcpy(buffer, port.gReadBuffer, buffered);
    placed = static_cast<uint32_t>(buffered);
    port.gReadBuffer[0] = '\0';
    if (size) *size = placed;
    if (port.log) {
      LogMessage(port.log, LOG_TRACE, port.portName.c_str(),
                 "VSRead read %d bytes from gReadBuffer", static_cast<int>(placed));
    }
  }
  if (port.answerComplete) {
    port.answerComplete = false;
    return static_cast<int32_t>(placed);
  }
  if (!IsOpen(port)) {
    if (port.log) {
      LogMessage(port.log, LOG_ERRORS, kSerialSource, "VSRead tried to read from a closed port");
    }
    return kErrPortClosed;
  }
  uint32_t got = 0;
  // placed never exceeds capacity, so the unsigned difference can't wrap.
  int32_t err = platform::PortRead(port.handle, buffer + placed, capacity - placed, &got);
  if (err != 0) {
    if (port.log) {
      LogMessage(port.log, LOG_ERRORS, port.portName.c_str(), "VSRead ReadFile failed (error %d)",
                 err);
    }
    return kErrPortClosed;
  }
  placed += got;
  if (size) *size = placed;
  if (port.log) {
    LogMessage(port.log, LOG_TRACE, port.portName.c_str(), "VSRead read %d btyes",
               static_cast<int>(placed));
  }
  return static_cast<int32_t>(placed);
}

// An unchanged rate returns kResultNone without touching the port, and baudRate changes only on
// success. VSOpen sets portName even when it fails, so only a port never opened gives
// kErrNeverOpened, while a closed one gives -kSysInvalidHandle.
int32_t VSHostBaud(SerialPort& port, uint32_t baud) {
  if (baud == port.baudRate) return kResultNone;
  if (port.portName.empty()) return kErrNeverOpened;
  int32_t err = IsOpen(port) ? platform::PortSetBaud(port.handle, baud) : kSysInvalidHandle;
  if (err != 0) {
    if (port.log) {
      LogMessage(port.log, LOG_ERRORS, port.portName.c_str(),
                 "VSHostBaud failed to apply new baud rate \"%d\" (error %d)",
                 static_cast<int>(baud), err);
    }
    return -err;
  }
  port.baudRate = baud;
  return kResultOk;
}

}  // namespace varn

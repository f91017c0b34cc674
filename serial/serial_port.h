// The serial link: the system's only access to serial hardware.
//
// Contract (all operations run on the caller's thread and block it):
//  - Results are signed 32-bit: positive success, 0 nothing done / time-out,
//    negative an error number (varn_results.h). Opening, configuring, closing
//    or re-rating a port that fails returns the operating-system error number
//    negated, with Windows meanings: -2 the port does not exist, -5 it is in
//    use by another program, kErrPermissionDenied the user may not open it.
//  - Reads block at most 100 ms each; VSWait polls until its character or its
//    time-out. A time-out is not an error.
//  - A port that vanishes while open makes reads and writes return -21.
//  - Calling order: VSOpen; any number of VSPurge(1), VSWrite, VSWait, VSRead
//    cycles; VSHostBaud between cycles; VSClose (the destructor also closes).
// Ownership: the record owns its OS handle. gReadBuffer is owned only when
// VSOpen allocated it (ownsReadBuffer); a buffer supplied by the owner before
// the first open (at least kReadBufferSize bytes) is never freed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "fixed_text.h"
#include "message_log.h"
#include "varn_results.h"

namespace varn {

inline constexpr uint32_t kReadBufferSize = 2048;  // bytes, terminator included
inline constexpr uint32_t kDefaultBaud = 9600;

// A closed port holds kNoHandle; a failed open leaves kInvalidHandle so that
// later reads and writes fail with -21.
using PortHandle = int;
inline constexpr PortHandle kNoHandle = -1;
inline constexpr PortHandle kInvalidHandle = -2;

// A front end's pump: waits at most maxWaitMs or until a front-end event
// arrives, and dispatches what is queued.
using PumpHook = void (*)(uint32_t maxWaitMs);
using PumpFunction = std::function<void(uint32_t maxWaitMs)>;

struct SerialPort {
  MessageLog* log = nullptr;  // null: nothing is logged
  PortHandle handle = kNoHandle;
  uint32_t baudRate = 0;
  FixedText<64> portName;       // as given to VSOpen; also this port's log source
  char* gReadBuffer = nullptr;  // zero-terminated look-ahead buffer
  bool answerComplete = false;  // gReadBuffer holds a whole answer
  bool ownsReadBuffer = false;
  // Called during this link's longer pauses (VSPause) so the front end that
  // runs it stays alive; empty: the system's pump, if the platform has one.
  // Each link has its own, so runs on other links and threads keep theirs.
  PumpFunction pump;

  SerialPort() = default;
  explicit SerialPort(MessageLog* messageLog) : log(messageLog) {}
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
};

// Opens `name` (a COMn name or a device path, see VSResolvePortName) at
// `baud` (0 means 9600), 8N1 raw, DTR and RTS on, exclusive. An open port is
// closed first (then a 100 ms pause). Returns 1 or a negative code.
int32_t VSOpen(SerialPort& port, const char* name, uint32_t baud);

// Lowers DTR and closes. 1 closed, 0 nothing was open, negative on failure
// (the handle is null afterwards either way).
int32_t VSClose(SerialPort& port);

// One synchronous write. Returns the count written (also in *written) or -21;
// a write that the line does not take within 10 ms a byte plus 100 ms is a
// failure (*written then holds what went out).
int32_t VSWrite(SerialPort& port, const void* bytes, uint32_t count, uint32_t* written);

// Mode 1 discards the driver's receive queue; any mode empties gReadBuffer.
// Returns 0.
int32_t VSPurge(SerialPort& port, int mode);

// Reads into gReadBuffer until `ch` is among the received bytes (returns ch)
// or msTimeout ms pass (returns 0; the bytes stay buffered for VSRead).
// -21 closed port or read failure, -60 no buffer. Past the fifth empty poll of
// a wait longer than 400 ms it pauses 200 ms through PumpedSleep.
int32_t VSWait(SerialPort& port, uint32_t msTimeout, char ch);

// Hands over what VSWait buffered (cut to capacity) and, unless the answer is
// complete, what else the driver holds. Returns the byte count (also in
// *size; the buffer is not terminated), -21 or -60.
int32_t VSRead(SerialPort& port, char* buffer, uint32_t capacity, uint32_t* size);

// Changes the host's rate (any rate, standard or not). 1 changed, 0 same
// rate, -6 never opened, or the system error negated.
int32_t VSHostBaud(SerialPort& port, uint32_t baud);

struct CommPortEntry {
  FixedText<24> portName;     // "COMn"
  FixedText<64> description;  // shown in the port chooser
  FixedText<64> location;     // empty if none
  int32_t portNumber = 0;
  // What the name opens, in full; and for a USB adapter its "VID:PID" (hex)
  // and serial number. Empty when unknown.
  std::string devicePath;
  FixedText<9> usbId;
  FixedText<64> usbSerial;
};

// Where CommPortEnum looks for devices; tests point sysfsTtyRoot at a fixture.
struct CommPortEnumOptions {
  const char* sysfsTtyRoot = "/sys/class/tty";
  // Forces the case of an unreadable operating-system version: the device
  // list is skipped and the COM1..COM16 probe runs.
  bool osVersionUnreadable = false;
};

// Fills `entries` (capacity *count on entry, number filled on return): the
// system's present serial devices and ports named in the port map, then,
// with findAll, the probe of COM1..COM16. Returns the number from the device
// list (1 when it was skipped), -10 missing entries/count, -11 capacity 0.
int32_t CommPortEnum(SerialPort* context, CommPortEntry* entries, uint32_t* count, bool findAll,
                     const CommPortEnumOptions& options = {});

// Room for any device path the system can open (PATH_MAX less the
// terminator): the stable /dev/serial/by-id/... names are often longer than
// a shown port name, and a cut path would open another device or none.
inline constexpr std::size_t kPortPathCapacity = 4095;
using PortPath = FixedText<kPortPathCapacity>;

// Port names. Shown and stored names are "COMn". A name resolves through,
// in order: the VARNBSL_PORTS environment variable ("COM7=/dev/pts/3;..."),
// the stored map (the settings store's [Ports] group, same form, given by the
// front end), a path given as such ("/dev/..."), and the fixed rule
// COM1-32 = /dev/ttyS0-31, COM33-64 = /dev/ttyUSB0-31, COM65-96 = /dev/ttyACM0-31.
// Returns true and the device path, or false for a name that maps nowhere.
bool VSResolvePortName(const char* name, PortPath* devicePath);
// Sets the stored map (the front end reads it from its settings store).
void VSSetStoredPortMap(const char* map);
// Maps portName to devicePath inside this process, ahead of the environment's
// and the stored map (the demo's simulated instrument); an empty path removes
// the mapping. Nothing process-wide outside this layer changes.
void VSMapPort(const char* portName, const char* devicePath);
// Gives a mapped port the text CommPortEnum shows after its name (for
// example "Simulated FieldHarbor"); an empty text removes it.
void VSSetPortDescription(const char* portName, const char* description);

// Sleeps ms milliseconds; from 170 ms on it keeps calling `pump` (empty:
// the system's, if the platform has one) so a front end stays alive.
// Returns 0.
int32_t PumpedSleep(uint32_t ms, const PumpFunction& pump);

// PumpedSleep with the link's own pump: every pause of a link's exchange.
int32_t VSPause(const SerialPort& port, uint32_t ms);

// Free-running millisecond counter (wraps at 32 bits).
uint32_t TickMs();

// Local time minus UTC in seconds, daylight saving included.
int32_t UtcOffsetSeconds();

}  // namespace varn

// VarnProtocol: the one object through which the update run talks to an
// instrument's normal firmware, whatever its type: connect, checks, data
// erase, clock, and the save and restore of the instrument's settings.
//
// Contract:
//  - Results are signed 32-bit (varn_results.h): positive success, negative
//    error. Numbers specific here: kErrMissingArgument (-10),
//    kErrNotApplicable (-13) the operation does not apply to this instrument
//    type, kErrNoAnswer (-20) nothing answered, kErrLoginRefused (-25) the
//    privileged login failed, kErrNotRecognised (-30) an unreadable answer,
//    kErrPartlyFailed (-35) some settings failed while the others were
//    handled, kErrUninitialised (-36) an uninitialised instrument (nothing
//    saved), kErrBrokenStorage (-65) "DataFlash FAIL", kErrLoaderActive /
//    kErrLoaderWaiting (-80/-81) the instrument's loader answers,
//    kErrUnsupportedFirmware (-120) connected but not supported, -12 the
//    instrument refused the serial number. Other negative numbers come from
//    the command transaction, the connection layer or the settings file.
//  - Time-outs: privileged login / logout 1000 ms, firmware check 6000 ms,
//    data erase 15000 ms, battery 1000 ms, clock 10000 ms, every settings
//    query and restore command 1000 ms (each command retried by the
//    DeviceLink's tries).
//  - Every log line uses the source "Varn_protocol".
// Ownership: VarnProtocol owns its DeviceLink and SDIChannel (the channel
// uses the link's port) and only points to the log. Between VPConnect and
// VPDisconnect the port is held; VPDisconnect releases it for the loader.
#pragma once

#include <cstdint>
#include <ctime>

#include "device_link.h"
#include "fixed_text.h"
#include "logger_settings.h"
#include "message_log.h"
#include "sdi_channel.h"
#include "settings_file.h"

namespace varn {

inline constexpr const char* kProtocolLogSource = "Varn_protocol";

// The update run connects at 9600 baud with three tries.
inline constexpr uint8_t kUpdateBaudCode = kBaudCode9600;
inline constexpr uint32_t kUpdateConnectTries = 3;

// Seconds since 1970-01-01 00:00 UTC, or the negated system error when the
// computer's clock can't be read.
using ClockSource = int64_t (*)();
int64_t SystemClockSeconds();

struct VarnProtocol {
  DeviceLink device;
  SDIChannel sdi;
  LoggerSettings logger;          // logger settings and the connection facts
  InstrumentSettings instrument;  // every other instrument's settings
  InstrumentType type = InstrumentType::UNKNOWN;
  InstrumentIdentity identity;  // copy of the last successful VPConnect's
  bool settingsHeld = false;    // the buffers hold a saved or read-back set
  MessageLog* log = nullptr;
  uint32_t savedFlags = 0;                 // flags word of the set that is held
  ClockSource clock = SystemClockSeconds;  // tests pin the time here
  // Set by a save that failed because the file can't hold a value: names
  // the setting and the character, as a sentence for the user.
  FixedText<128> saveProblem;

  explicit VarnProtocol(MessageLog* messageLog);
  VarnProtocol(const VarnProtocol&) = delete;
  VarnProtocol& operator=(const VarnProtocol&) = delete;
};

// Clears both settings blocks, the saved flags and the settings-held flag;
// the update run calls it before each run.
void VPClearSettings(VarnProtocol& protocol);

// For an instrument whose settings could not be read: marks the settings as
// held, with the serial number as the only setting of both blocks, so that
// VPRestoreInfo with a new serial number writes that alone (and reads no
// settings file).
void VPPrepareSerialNumberRestore(VarnProtocol& protocol);

// Opens `portName` (a COMn name or a device path) on a direct line at the
// rate of `baudCode`, identifies the instrument and fills *identity. With
// the privileged login (WMINI, W3X, W4X) also logs in ("login *5837"; a
// refused login is kErrLoginRefused but the instrument stays connected).
// Returns 1 or: -10, -20 nothing answered, -80/-81 its loader answers,
// -120 an identity that does not parse or a firmware version that can't be
// updated, or a connection error. A failed connect may leave the port open:
// call VPDisconnect.
int32_t VPConnect(VarnProtocol& protocol, const char* portName, uint8_t baudCode, uint32_t tries,
                  InstrumentIdentity* identity);

// Logs out of the privileged login, leaves the instrument, closes the port
// and pauses 100 ms. Returns DisconnectDevice's result (0 when not connected).
int32_t VPDisconnect(VarnProtocol& protocol);

// "post" (or "post -init" when `initialise`): 1 "Code Good!", kErrRefused
// (-1) "Code Corrupt!", -30 anything else, or the command's result when it
// failed.
int32_t VPCheckFirmware(VarnProtocol& protocol, bool initialise);

// Erases the stored measurement data: loggers through EraseData, TZ, QX60,
// SG, DSVG, FM and W4X with "yes" (1, -65 "DataFlash FAIL", -30); any other
// type -13 without sending anything.
int32_t VPEraseData(VarnProtocol& protocol);

// "get -batt": 1 with *percent; -30 (no number, *percent unchanged); a failed
// command stores -1 and returns its result. -10 without percent.
int32_t VPCheckBattery(VarnProtocol& protocol, int32_t* percent);

// Sets the instrument's clock to the computer's local time (seconds since
// 2000-01-01 00:00 local). -13 for a type without a clock. Returns 1, -30
// (the instrument did not confirm, or no system time), or the command's error.
int32_t VPSetTime(VarnProtocol& protocol);

// Runs "command\r" (512-character answer) and copies the answer's first line
// into `destination` (room for length + 1 characters). 1, -30 when the line
// is empty, or the command's error.
int32_t GetValueString(VarnProtocol& protocol, const char* command, uint32_t timeoutMs,
                       char* destination, uint32_t length);

template <std::size_t N>
int32_t GetValueString(VarnProtocol& protocol, const char* command, uint32_t timeoutMs,
                       FixedText<N>& destination) {
  char buffer[N + 1];
  int32_t rc = GetValueString(protocol, command, timeoutMs, buffer, N);
  if (rc > 0) destination = buffer;
  return rc;
}

// Runs "command\r" and reads a decimal number after the answer's first
// carriage return. 1, -30 (no number, or one outside 32 bits), or the error.
int32_t GetValueLong(VarnProtocol& protocol, const char* command, uint32_t timeoutMs,
                     int32_t* value);

// Collects the flagged settings (kInst* bits) of an instrument with text
// commands into protocol.instrument. 1; 0 for empty flags; -35 some failed;
// -36 the serial-number query kept finding an uninitialised instrument;
// -21 / -32 at once; or the last query's error when only that failed.
int32_t GetInstInfo(VarnProtocol& protocol, uint32_t flags);

// Restores the flagged settings from protocol.instrument. 1; 0 for empty
// flags; -35 some failed; -12 the serial number was refused; -21 / -32 / -33
// at once; or the last command's error when only that failed. A positive
// answer without "OK" counts as restored.
int32_t SetInstInfo(VarnProtocol& protocol, uint32_t flags);

// Collects the connected instrument's settings and writes the settings file
// `path` (see WriteInfoFile). With -35 the settings that were read are kept
// and saved. Returns 1, -13 (a type without settings), -36, a collection
// error, or a settings-file error; a failed save leaves settingsHeld as it
// was.
int32_t VPSaveInfo(VarnProtocol& protocol, const char* path);

// Writes the settings back: those held in memory, else those of the
// settings file `path` (see ReadInfoFile). `newSerialNumber` (null or empty:
// keep) replaces the saved serial number, cut to 15 characters. Every value
// a restore command carries ends at its first line break. Returns the
// restore's result: 1, -35, -13 (a type without settings), or an error.
int32_t VPRestoreInfo(VarnProtocol& protocol, const char* path, const char* newSerialNumber);

}  // namespace varn

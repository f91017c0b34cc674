// DeviceLink: one connection to an instrument's normal firmware, and the
// command transaction every instrument command rests on.
//
// Contract:
//  - Results are signed 32-bit (varn_results.h): positive success, negative
//    error. The instrument protocol's numbers: -1 not supported, -10 missing
//    argument, -11 out of range, -12 not possible in this direction or over
//    this link, -13 connection kind not supported / firmware too old for
//    "show", -20 nothing listening, -21 no answer at all or port closed, -22
//    no answer on the last try, -23 radio modem configuration failed, -30 an
//    answer not understood, -31 empty answer (only a prompt), -32 the device
//    echoes commands, -33 a relay must be active, -34 "ERROR" / "Unsupported"
//    / "?", -35 partly failed, -36 empty "get -i", -37 identity not confirmed
//    before erasing, -40 cancelled, -45 no radio, -50..-54 illegal device
//    name, -60 out of memory, -65 broken data flash, -80/-81 the instrument's
//    loader answers. Serial-level codes pass through unchanged.
//  - A transaction blocks for up to tries x (time-out + extraWaitMs + 100 ms)
//    plus pauses; a front end stays alive only through the link's pump (VSPause).
//  - Every message is logged with the port's name as source.
// Ownership: the DeviceLink owns its answer and look-ahead buffers and closes
// its port (after logging out) when destroyed; it only points to the log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "command_set.h"
#include "fixed_text.h"
#include "instrument_types.h"
#include "logger_settings.h"
#include "message_log.h"
#include "progress_hook.h"
#include "serial_port.h"
#include "varn_results.h"

namespace varn {

inline constexpr uint32_t kMaxTries = 12;
inline constexpr uint32_t kDefaultTries = 3;
inline constexpr uint32_t kDefaultRelayTries = 5;
inline constexpr uint32_t kMaxExtraWaitMs = 30000;
inline constexpr uint8_t kMaxTraceMode = 3;
inline constexpr uint32_t kResponseSize = 2049;  // bytes, terminator included

// traceMode values (bits): what is handed to the trace hook.
inline constexpr uint8_t kTraceAnswers = 1;
inline constexpr uint8_t kTraceCommands = 2;

struct ConnectionOptions {
  uint8_t keepPortOpen = 0;                  // disconnecting leaves the port open at 9600 baud
  uint32_t tries = kDefaultTries;            // per command on a direct line, 1..12 (0 = 3)
  uint32_t relayTries = kDefaultRelayTries;  // per command through a relay/radio (0 = 5)
  uint8_t cancelPolling = 0;                 // long operations call the progress hook
  uint8_t traceMode = 0;                     // 0 none, 1 answers, 2 commands, 3 both
  uint32_t extraWaitMs = 0;                  // added to every command's time-out, at most 30000
};

// Connection kinds.
inline constexpr uint8_t kConnectionNone = 0;
inline constexpr uint8_t kConnectionDirect = 10;
inline constexpr uint8_t kConnectionRelay = 30;  // relay or radio link
// Kinds other instruments' links use; this layer knows them and refuses them.
inline constexpr uint8_t kUnsupportedConnectionKinds[] = {4, 20, 40, 100, 110, 120};

// Baud codes: index into the host baud table (0 -> 0, 1 -> 1200, 2 -> 9600,
// 3 -> 19200, 4 -> 38400, 5 -> 57600, 6 -> 115200, 7 -> 230400).
inline constexpr uint8_t kBaudCode9600 = 2;
inline constexpr uint8_t kBaudCodeCount = 8;
uint32_t BaudFromCode(uint8_t baudCode);  // 0 for a code outside the table

struct ConnectRequest {
  // A device path may be longer than a COMn name, and a cut path would open
  // another device, so this holds any path the system can open.
  PortPath portName;
  uint8_t connectionKind = kConnectionNone;
  uint8_t baudCode = kBaudCode9600;
  FixedText<kDeviceNameLength> deviceName;
  FixedText<24> loginText;
  int32_t radioChannel = 0;
  int32_t radioSubchannel = 0;
  uint8_t radioModem = 0;  // configure the radio modem at connect
};

// Trace hook: receives command and answer texts by traceMode. Null discards.
using TraceHook = std::function<void(const char* text)>;

// The wake sequence of a radio link: 909 one-byte packets, one every 55 ms.
inline constexpr uint32_t kWakePackets = 909;
inline constexpr uint32_t kWakePacketPauseMs = 55;

struct DeviceLink : SerialPort {
  int32_t status = kResultOk;  // kErrOutOfMemory when a buffer could not be allocated
  ConnectionOptions options;
  LoggerSettings state;    // connection state, cleared at every connect and disconnect
  ConnectRequest request;  // connectionKind is kConnectionNone when not connected
  uint32_t tries = kDefaultTries;
  int32_t resetCount = 0;
  std::unique_ptr<char[]> response;   // kResponseSize bytes, the last answer
  std::unique_ptr<char[]> lookAhead;  // kReadBufferSize bytes, the port's gReadBuffer
  ProgressHook progressHook;          // null answers "go on"
  TraceHook traceHook;
  // Test seam: the wake sequence's packet count and pacing. Production code
  // leaves them at kWakePackets / kWakePacketPauseMs.
  uint32_t wakePackets = kWakePackets;
  uint32_t wakePacketPauseMs = kWakePacketPauseMs;

  explicit DeviceLink(MessageLog* messageLog);
  // Logs out (DisconnectDevice with keepPortOpen cleared) when connected.
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;
};

inline bool DeviceConnected(const DeviceLink& device) {
  return device.request.connectionKind != kConnectionNone;
}

// set false: copies the options out, returns 1. set true: -11 when tries or
// relayTries > 12, traceMode > 3 or extraWaitMs > 30000 (old options kept);
// 0 tries become 3 and 0 relay tries 5; stores them and sets device.tries.
int32_t DeviceConnectionOptions(DeviceLink& device, ConnectionOptions& options, bool set);

// One command transaction: purge, write, wait for `terminator` for
// timeoutMs + extraWaitMs, read, judge; up to device.tries attempts.
// `answer` may be null; *answerLength is its capacity on entry and the
// copied length on return (0 on error). *elapsedMs (may be null) gets the
// duration. Returns the bytes received, or -21 (every attempt silent), -22
// (last attempt silent), -32 (echo, at once), -34 (error answer on the last
// attempt, or a damaged one: an answer to a "get " query that holds a byte
// other than printable text and line breaks, or lacks the terminator, is
// asked again), -31 (only a prompt: "\r\r>"), or a serial error.
int32_t DeviceCommand(DeviceLink& device, const char* command, char terminator, uint32_t timeoutMs,
                      char* answer, uint32_t* answerLength, uint32_t* elapsedMs);

// Identifies the connected device ("get -ver", or "show" for the oldest
// dialect unless skipShow): sets family, familyName, newFirmware,
// versionText, versionNumber and commandSet. Returns 1, -30, -32, -21,
// -80 / -81 (its loader answers) or a transaction error.
int32_t VerCommand(DeviceLink& device, bool skipShow);

// 1 for a legal device name, else -53 empty, -54 longer than 8, -52 a
// firmware word, -50 control character / blank / 127 / 255, -51 one of
// ? \ " / < > * | : ; ,
int32_t CheckDeviceName(const char* name);

// Recomputes state.commandSet from family, newFirmware and versionNumber.
void UpdateCommandSet(DeviceLink& device);

const char* DeviceFamilyName(DeviceFamily family);
// Codes compared exactly (the caller upper-cases); unknown codes give Unknown.
DeviceFamily DeviceFamilyFromCode(const char* code);

struct InstrumentIdentity {
  InstrumentType type = InstrumentType::UNKNOWN;
  FixedText<32> displayName;
  FixedText<21> identityText;
  uint32_t version = 0;  // x100 form
  uint32_t restartWaitMs = 0;
  uint8_t saveSettings = 0;
  uint8_t eraseData = 0;
  uint8_t checkBattery = 0;
  uint8_t privilegedLogin = 0;
  uint8_t setClock = 0;
  uint8_t updatable = 0;
  uint8_t checkLogger = 0;
  uint8_t calibrationNotice = 0;
  uint32_t flashStart = 0;
  uint32_t flashEnd = 0;
  uint8_t largeMemory = 0;
  uint32_t infoStart = 0;
  uint32_t infoSegments = 0;
  uint32_t infoSegmentSize = 0;
  uint32_t loaderBaud = 0;
};

// Fills `identity` from an identity line ("QV30 1.17"). -10 for a missing or
// empty text; -30 for a text with "." that doesn't parse (record untouched)
// or an unknown code (type UNKNOWN). A text without "." gives UNKNOWN,
// version 0 and 1.
int32_t IdentifyInstrument(InstrumentIdentity& identity, const char* identityText);

// Zeroes `identity` and fills it from the table; a type outside UNKNOWN..END
// (exclusive) becomes UNKNOWN.
void SetInstrumentIdentity(InstrumentIdentity& identity, int32_t type, uint32_t version);

// The log source of the instrument command layer: the port's name.
inline const char* DeviceLogSource(const DeviceLink& device) { return device.portName.c_str(); }

}  // namespace varn

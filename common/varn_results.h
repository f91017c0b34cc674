// Result numbers shared by every module.
//
// Every operation below the front ends returns a signed 32-bit result: a
// positive value is success (1, a count, a character or a version), 0 is
// "nothing done / nothing found / time-out without error" where an operation
// says so, and a negative value is one of the error numbers below. Numbers are
// fixed per meaning and passed upward unchanged unless a module maps them.
// Where two modules use the same number for slightly different situations,
// the number keeps one name and the module's header says what it means there.
#pragma once

#include <cstdint>

namespace varn {

inline constexpr int32_t kResultOk = 1;
inline constexpr int32_t kResultNone = 0;

// Generic
inline constexpr int32_t kErrRefused = -1;      // command refused or not supported by the device
inline constexpr int32_t kErrNotFound = -2;     // (serial) port or file does not exist
inline constexpr int32_t kErrInUse = -5;        // (serial) port held by another program
inline constexpr int32_t kErrNeverOpened = -6;  // baud change on a port that was never opened
inline constexpr int32_t kErrMissingArgument = -10;
inline constexpr int32_t kErrInvalidArgument = -11;  // argument or option out of range
inline constexpr int32_t kErrNotPossible = -12;  // not possible in this direction / over this link
inline constexpr int32_t kErrNotApplicable =
    -13;  // connection kind or instrument type not supported

// Transport and answers
inline constexpr int32_t kErrNoAnswer = -20;  // nothing is listening
inline constexpr int32_t kErrPortClosed =
    -21;  // port closed, no reply at all, or read/write failed
inline constexpr int32_t kErrNoAnswerLastTry = -22;  // no answer on the last attempt
inline constexpr int32_t kErrRadioConfig = -23;      // configuring the radio modem failed
inline constexpr int32_t kErrLoginRefused = -25;     // privileged login refused
inline constexpr int32_t kErrNotRecognised = -30;    // an answer came but could not be understood
inline constexpr int32_t kErrEmptyAnswer = -31;      // only a prompt came back
inline constexpr int32_t kErrEcho = -32;             // the device echoes commands
inline constexpr int32_t kErrRelayActive = -33;    // a relay must be active (device echoes "query")
inline constexpr int32_t kErrDeviceError = -34;    // "ERROR", "Unsupported" or "?"
inline constexpr int32_t kErrPartlyFailed = -35;   // part of a group failed, another part succeeded
inline constexpr int32_t kErrUninitialised = -36;  // empty answer to "get -i"
inline constexpr int32_t kErrIdentityUnconfirmed = -37;
inline constexpr int32_t kErrCancelled = -40;  // stopped by the user through the progress hook
inline constexpr int32_t kErrNoRadio = -45;

// Device names (-50 .. -54)
inline constexpr int32_t kErrNameIllegalChar = -50;  // control character or blank
inline constexpr int32_t kErrNameReservedChar = -51;
inline constexpr int32_t kErrNameReservedWord = -52;
inline constexpr int32_t kErrNameEmpty = -53;
inline constexpr int32_t kErrNameTooLong = -54;

// Resources and storage
inline constexpr int32_t kErrOutOfMemory = -60;    // also: no look-ahead buffer
inline constexpr int32_t kErrBrokenStorage = -65;  // "DataFlash FAIL"

// Bootstrap loader answers instead of the firmware
inline constexpr int32_t kErrLoaderActive = -80;
inline constexpr int32_t kErrLoaderWaiting = -81;

// Firmware images and files
inline constexpr int32_t kErrInvalidTIText = -100;
inline constexpr int32_t kErrImageCorrupt = -101;
inline constexpr int32_t kErrFileNotFound = -102;
inline constexpr int32_t kErrFileAccessDenied = -105;
inline constexpr int32_t kErrFileInvalidHandle = -106;

// Loader link
inline constexpr int32_t kErrLoaderUnexpected =
    -110;                                      // "ERROR" from the firmware, or no "#" after "P"
inline constexpr int32_t kErrNoLoader = -112;  // no working bootstrap loader

// Update run
inline constexpr int32_t kErrUnsupportedFirmware = -120;  // firmware too old / not supported
inline constexpr int32_t kErrWrongDevice = -121;
inline constexpr int32_t kErrLowBattery = -130;

// Operating-system error numbers, Windows meanings kept: the serial and file
// layers map errno to these and return them negated.
inline constexpr int32_t kSysNotFound = 2;
inline constexpr int32_t kSysAccessDenied = 5;  // "in use" for a port
inline constexpr int32_t kSysInvalidHandle = 6;
inline constexpr int32_t kSysNotFunctioning = 31;
inline constexpr int32_t kSysSharingViolation = 32;
inline constexpr int32_t kSysSemaphoreTimeout = 121;
// A port that exists but that this user may not open (Linux EACCES/EPERM).
// Not one of the Windows numbers on purpose: the front ends tell the user to
// join the group that owns the device instead of saying "in use".
inline constexpr int32_t kSysPermissionDenied = 1314;
inline constexpr int32_t kErrPermissionDenied = -kSysPermissionDenied;

// Settings file: written, but it does not read back to the settings held.
inline constexpr int32_t kErrSettingsReadBack = -103;

}  // namespace varn

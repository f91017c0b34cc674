// HostBSL: the host side of the instruments' bootstrap loader ("VarnBSL").
//
// The loader speaks a line protocol of its own on the instrument's serial
// line: one command letter, a hexadecimal payload, ".", a four-digit check sum
// (byte sum of letter, payload and period, modulo 65535) and a carriage
// return; it answers "+" (done) or "-"/"?" (refused).
//
// Contract:
//  - Results are signed 32-bit (varn_results.h). Positive: success (1, a reply
//    length, or the loader version from BSLConnect). Errors used here:
//      kErrRefused (-1)            refused ("-", "?") or any answer but "+";
//                                  word-form commands also for transport failures
//      kErrMissingArgument (-10)   empty port name, no reply record, no payload
//      kErrInvalidArgument (-11)   too many values or payload characters; an
//                                  erase starting in the loader area; an image
//                                  block that needs five address digits sent
//                                  to a four-digit loader
//      kErrPortClosed (-21)        no open port, or no reply at all
//      kErrNoAnswerLastTry (-22)   no attempt made (tries is 0)
//      kErrNotRecognised (-30)     the version query's answer holds no version
//      kErrCancelled (-40)         the progress hook answered stop
//      kErrOutOfMemory (-60), kErrImageCorrupt (-101)   construction status
//      kErrLoaderActive (-80), kErrLoaderWaiting (-81)  from BSLCheck
//      kErrLoaderUnexpected (-110) "ERROR" from the firmware, or no "#" after "P"
//      kErrNoLoader (-112)         "VarnBSL MISSING", no answer to the boot
//                                  command, or no "$" prompt
//    and the serial driver's negated system errors from opening the port.
//  - Every loader command waits at most kBSLReplyTimeoutMs for its awaited
//    character; a time-out is not an error by itself, the reply decides.
//  - `tries` (set by BSLConnect) counts connection attempts. The erase,
//    program and vector operations try each command up to kBSLFrameTries
//    times, with the input purged after a kBSLRetryPauseMs pause between
//    tries, and stop at the first command that fails every try. A "W" frame
//    is only ever sent again after an "@" with its own start address.
//  - With showProgress set they call progressHook (if one is installed):
//    erasing before every tenth segment, programming at every 512 image
//    characters, and once more with kProgressPhaseEnd at the end, also after
//    an error or a stop.
//  - All logging goes to loaderLog with the source "VarnBSL".
// Ownership: HostBSL owns its image and buffers, and the port it opened
// (BSLDisconnect or the destructor closes it). It points to the log but does
// not own it. Not for use by two threads.
#pragma once

#include <cstdint>

#include "firmware_image.h"
#include "message_log.h"
#include "progress_hook.h"
#include "serial_port.h"

namespace varn {

inline constexpr uint32_t kBSLBufferBytes = 544;
inline constexpr uint32_t kBSLMaxPayloadChars = 512;  // 128 words per "W"
inline constexpr uint32_t kBSLMaxWordValues = 128;
inline constexpr uint32_t kBSLReplyChars = 20;  // read at most, per command
inline constexpr uint32_t kBSLReplyTimeoutMs = 1000;
inline constexpr uint32_t kBSLSegmentBytes = 0x200;  // main-flash erase step
// Tries per erase, address, program or vector command. On a line that damages
// one byte in 1000 each way, a full 519-byte "W" frame fails about 41 % of
// the time (measured 40 %); twelve tries leave 0.41^12 = 2e-5 per frame, under
// 0.2 % for the 63 frames of a FieldHarbor image, where three tries failed
// every update. A clean refusal costs one short reply and the pause.
inline constexpr uint32_t kBSLFrameTries = 12;
inline constexpr uint32_t kBSLRetryPauseMs = 50;  // before a command goes out again
// After a damaged reply to "V": how often and how far apart the firmware's
// identity query asks whether the new firmware already runs.
inline constexpr uint32_t kBSLRestartChecks = 3;
inline constexpr uint32_t kBSLRestartCheckMs = 1000;
// Rounds of "V" and identity queries without one byte back after which the
// line is taken for cut. Noise damages bytes but never swallows a whole reply
// and three identity answers, so a few silent rounds in a row mean no line;
// each round costs about 5.5 s.
inline constexpr uint32_t kBSLSilentVectorRounds = 3;
// How often one upload may erase again and start over. A frame whose reply
// was damaged may have been programmed; sent again, the loader refuses it
// (flash words can't be programmed twice) and only an erase makes room. On a
// line damaging one byte in 1000 each way about one upload in ten needs a
// restart, which again meets a damaged "+" about as often: three restarts
// leave about 1e-3.
inline constexpr uint32_t kBSLUploadRestarts = 3;

struct HostBSL : SerialPort {
  // Sets the built-in image (FieldHarbor 1.10, type FH) and checks its length
  // and byte sum; status tells the outcome (0, -60 or -101).
  explicit HostBSL(MessageLog* messageLog);
  // Closes the loader link if open.
  ~HostBSL();

  int32_t loaderVersion = 0;  // as reported to the last BSLConnect
  FixedText<kFirmwareLabelChars> firmwareLabel;
  int32_t firmwareVersion = 0;
  uint8_t firmwareType = 0;  // instrument type number of the image
  int32_t status = 0;        // construction status
  FirmwareImage image;       // text and vector table
  MessageLog* loaderLog = nullptr;
  bool portOpen = false;
  bool showProgress = false;
  uint32_t tries = 0;
  uint32_t loaderBaud = 0;  // as given to the last BSLConnect
  bool imageFromFile = false;
  ProgressHook progressHook;  // installed by the application
  // What the last erase calls since BSLConnect cleared, so that an upload
  // can erase again and start over (a count or end of 0: nothing).
  uint32_t infoEraseStart = 0;
  uint32_t infoEraseCount = 0;
  uint32_t infoEraseStep = 0;
  uint32_t flashEraseStart = 0;
  uint32_t flashEraseEnd = 0;
  char commandBuffer[kBSLBufferBytes] = {};
  char payloadBuffer[kBSLBufferBytes] = {};
};

// One loader reply: the characters read (terminated), their count, and how
// long the exchange took.
struct BSLReply {
  char text[kBSLReplyChars + 1] = {};
  uint32_t length = 0;
  uint32_t elapsedMs = 0;
};

// Opens `portName` at 9600 baud, starts the loader through the running
// firmware (or finds it already running) and asks its version. Stores
// showProgress and tries. Returns the loader version, or an error; on an error
// the port is closed again.
int32_t BSLConnect(HostBSL& bsl, const char* portName, uint32_t loaderBaud, bool showProgress,
                   uint32_t tries);

// Closes the port if this object opened it and pauses 100 ms. Returns
// VSClose's result, or 0 when nothing was open.
int32_t BSLDisconnect(HostBSL& bsl);

// Word form: each value as "%04X" (or "%05X" with fiveDigits) back to back.
// Returns the reply length on "+", else kErrRefused (-1); kErrPortClosed,
// kErrInvalidArgument (more than 128 values, or a frame that does not fit the
// command buffer) and kErrMissingArgument before anything is sent.
int32_t BSLCommand(HostBSL& bsl, char letter, const uint32_t* values, uint32_t count, char awaited,
                   BSLReply* reply, bool fiveDigits);

// Text form: the payload characters unchanged (none for "g"). Returns the
// reply length on "+"; -1 on "-" or "?"; otherwise the transport error
// (kErrPortClosed when nothing came back), else -1.
int32_t BSLCommand(HostBSL& bsl, char letter, const char* payload, uint32_t length, char awaited,
                   BSLReply* reply);

// Sends "boot ZUPH" at 9600 baud, then a carriage return at the loader rate
// (expecting the "$" prompt) and "P" (expecting "#"), up to `tries` attempts.
// Returns 1 (also when the loader was already running) or an error.
int32_t BSLInvocation(HostBSL& bsl, uint32_t loaderBaud);

// Probes the line once with a carriage return at the loader rate, opening the
// port first if needed. Returns kErrLoaderActive, kErrLoaderWaiting,
// kErrPortClosed (no loader answered) or an error; never a positive value.
int32_t BSLCheck(HostBSL& bsl, const char* portName, uint32_t loaderBaud);

// Erases `count` information segments from `address`, `step` bytes apart,
// and records them for BSLSendFirmware. Returns the last reply length, or an
// error; a count of 0 gives -11.
int32_t BSLEraseINFO(HostBSL& bsl, uint32_t address, uint32_t count, uint32_t step,
                     bool fiveDigits);

// Erases the main flash in 512-byte segments from `start` while below `end`,
// never touching 0xFA00 .. 0xFFFF (continues at 0x10000). A start inside that
// area, a start not below end, or an end past 0x100000 gives -11 at once.
// A successful erase is recorded for BSLSendFirmware.
int32_t BSLEraseFlash(HostBSL& bsl, uint32_t start, uint32_t end, bool fiveDigits);

// Programs the image: "@" with each block's address (the last four digits
// without fiveDigits), then "W" commands of at most 512 digits; a "W" that is
// not acknowledged goes out again only after "@" with its own address.
// When a frame fails every try after a damaged or missing reply (the loader
// may have programmed it and now refuses the words as written), the areas the
// last BSLEraseINFO and BSLEraseFlash cleared are erased again and the upload
// starts over, at most kBSLUploadRestarts times; without a recorded main
// flash erase it fails instead. Returns the last reply length, 1 for an empty
// image, or an error (-1 when the loader refused a frame on every try).
int32_t BSLSendFirmware(HostBSL& bsl, bool fiveDigits);

// Writes the 16 vector words with "V"; the instrument then restarts into the
// new firmware. When the reply is not "+", the firmware's identity query (at
// 9600 baud) first finds out whether the new firmware already runs; only a
// loader still waiting gets "V" again. After kBSLSilentVectorRounds rounds
// in a row without a byte back it stops early. Returns the reply length, 1
// when the new firmware answered, or an error.
int32_t BSLSendVectors(HostBSL& bsl);

}  // namespace varn

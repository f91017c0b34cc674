// The simulated instrument's state and the handlers that turn heard bytes
// into answers. Not API: used only inside tools/varnsim. All handlers run on
// the serving thread with the core's mutex held.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim_flash.h"
#include "sim_types.h"
#include "varnsim.h"

namespace varn::sim {

// Time the firmware takes between a vector write and answering again is
// SimOptions::restartMs; these are the other fixed times of the instrument.
inline constexpr double kPacedDataEraseMs = 1200;  // "yes" erasing the data flash, with --pace
inline constexpr int64_t kUnixSecondsAt2000 = 946684800;
inline constexpr size_t kLineMax = 600;                 // longest command line kept
inline constexpr int32_t kFirstVersionWithHertz = 165;  // the oldest firmware has no sampling rate

// One answer waiting to go out.
struct SimTxItem {
  std::string bytes;
  double notBeforeMs = 0;
  uint32_t baudAfter = 0;  // the instrument changes its rate once this is sent
};

// The radio modem's command state (both the modem in front of the host and
// the one inside a logger reached through "term").
struct SimModem {
  bool atMode = false;
  std::string channel = "0";  // hexadecimal, as "ATHP" reports it
  std::string subchannel = "0";
  std::string line;
  int plusCount = 0;
};

struct SimInstrument {
  SimOptions options;
  const SimTypeInfo* type = nullptr;
  std::string version;
  int32_t versionNumber = 0;
  bool oldDialect = false;
  uint32_t commandSet = 0;
  SimMode mode = SimMode::kFirmware;
  uint32_t baud = kSimStartBaud;
  std::map<std::string, std::string> settings;
  bool dataErased = false;
  bool loggedIn = false;
  std::string lastCommand;  // the previous command line, for the erase confirmation
  uint32_t restarts = 0;
  uint32_t steps = 0;
  int64_t clockOffsetSeconds = 0;  // device seconds minus local seconds since 2000
  int32_t battery = 85;

  SimFlash flash;
  std::map<uint32_t, uint16_t> programmed;
  std::vector<uint32_t> erasedSegments;
  bool vectorSegmentErased = false;
  uint32_t loaderAddress = 0;
  bool loaderAddressSet = false;

  std::string line;  // bytes of the command being heard
  std::vector<SimFault> faults;
  uint32_t bytesHeard = 0;
  uint32_t answersSent = 0;
  uint32_t bytesSent = 0;
  std::mt19937 noise;       // the noise faults' generator, seeded from the options
  uint32_t noisyBytes = 0;  // bytes the noise faults damaged
  bool silenced = false;    // cable pulled or never back from a restart
  bool silenceOnRestart = false;

  // Relay and radio link.
  bool awake = true;
  double awakeUntilMs = 0;
  uint32_t wakeCount = 0;
  bool addressed = false;  // logged in by name on a relay or radio link
  double deafUntilMs = 0;
  SimModem linkModem;    // the host's radio modem (SimLink::kRadio)
  SimModem loggerModem;  // the logger's own modem, reached with "term"
  bool termPassThrough = false;

  SimSdiSensor sensor;
  double sdiAwakeUntilMs = 0;

  double restartAtMs = 0;
  double nowMs = 0;  // time of the byte being handled
  std::vector<SimTxItem> tx;
};

// Sets the instrument up as SimOptions describes (old firmware in flash,
// sample settings, faults).
void InstrumentInit(SimInstrument& inst, const SimOptions& options);

// Hands one byte heard at inst.nowMs to the mode's handler.
void InstrumentHear(SimInstrument& inst, uint8_t byte);

// Runs timed events (restart); returns the time of the next one or 0.
double InstrumentTick(SimInstrument& inst);

// Queues bytes for the host, after `delayMs` of work.
void SimSend(SimInstrument& inst, std::string_view bytes, double delayMs = 0);
// Queues an answer that still goes out at the current rate; the instrument
// switches to `baud` once its last byte is on the line.
void SimSendThenChangeRate(SimInstrument& inst, std::string_view bytes, uint32_t baud);

// Fault helpers.
bool FaultSet(const SimInstrument& inst, SimFaultKind kind, uint32_t* n = nullptr);
// Counts one use of a counted answer fault; true when it applies now.
bool FaultTakeAnswer(SimInstrument& inst, SimFaultKind kind);
// Applies drop/flip to bytes going out; returns what reaches the line.
std::string FaultMangleOutgoing(SimInstrument& inst, std::string_view bytes);
// Applies the two-way noise fault to a byte the host sent; returns what the
// instrument hears.
uint8_t FaultMangleIncoming(SimInstrument& inst, uint8_t byte);
// Before the n-th answer of a garbage fault: the burst to send first.
std::string FaultGarbageBurst(SimInstrument& inst);

// Handlers of the modes.
void FirmwareHandleLine(SimInstrument& inst, std::string_view line);
void LoaderHear(SimInstrument& inst, uint8_t byte);
void LoaderStart(SimInstrument& inst);
// Generic and logger settings: true when the command was a setting command.
bool SettingsHandle(SimInstrument& inst, std::string_view verb, std::string_view rest);
// SDI-12 relay: answers a command that ends in "!".
void SdiHandleCommand(SimInstrument& inst, std::string_view command);
bool LooksLikeSdiCommand(std::string_view line);
// Radio modem AT mode; returns true when the byte was the modem's.
bool ModemHear(SimInstrument& inst, SimModem& modem, uint8_t byte, bool loggerSide);
// Relay addressing: true when the firmware may act on this line.
bool RelayAdmitsLine(SimInstrument& inst, std::string_view line);
void RelayHearByte(SimInstrument& inst, uint8_t byte);
bool RelayListening(const SimInstrument& inst);

// Answer framing of the firmware: "\r" body "\r>".
void FirmwareAnswer(SimInstrument& inst, std::string_view body);
// Success marker of the dialect: "OK" answer, or the bare prompt.
void FirmwareAnswerOk(SimInstrument& inst);
void FirmwareAnswerError(SimInstrument& inst);
void FirmwareAnswerUnsupported(SimInstrument& inst);
void FirmwareAnswerUnknown(SimInstrument& inst);

// Restart into the (new) firmware after the vector write.
void InstrumentScheduleRestart(SimInstrument& inst);

int64_t LocalSecondsSince2000();

}  // namespace varn::sim

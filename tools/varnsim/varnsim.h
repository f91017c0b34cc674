// varnsim: a simulated instrument on the master side of a pseudo-terminal.
//
// The simulator is the other end of the serial line. It has its own type
// tables and parsers (it shares no code with device/, loader/ or serial/) so
// that it catches a host that sends one wrong byte.
//
// Contract:
//  - Simulator::Start opens a pseudo-terminal pair, keeps the slave open
//    itself (so the line never hangs up between host sessions) and serves on
//    its own thread until Stop or destruction. Start returns kResultOk,
//    kErrInvalidArgument for an unknown type code or a version that is not
//    "D.DD", or the negated system error number of the failed pty call.
//  - The host opens SlavePath() with any serial driver. A pty carries no real
//    rate: the simulator reads the rate the host set on the slave and, when
//    it differs from the instrument's own rate (9600 at start, changed by
//    "set -baud", 9600 for "boot", the loader's rate afterwards), turns what
//    either side sends into garbage, as a real line would.
//  - Without `pace` answers are written at once; with it every byte takes 10
//    bit times at the instrument's rate in both directions (1.04 ms at 9600).
//  - All accessors are thread-safe and may be called while serving; State()
//    and Transcript() return snapshots.
//  - Faults (SimFault) change behaviour from the moment they are set.
// Ownership: the Simulator owns the pty, its thread and all state; the
// destructor stops the thread and closes the pty.
//
// What the instrument answers (so tests can state expectations):
//  - Firmware: a value as "\r" value "\r>"; a successful "set" as "\rOK\r>"
//    (oldest dialect: the bare prompt "\r>"); a bad value "\rERROR\r>"; a
//    command this type or firmware version lacks "\rUnsupported\r>"; an
//    unknown command "\r?\r>"; an empty setting (an uninitialised name)
//    "\r\r>". A bare carriage return gets no answer.
//  - Numbers are digits with an optional minus sign, list values are
//    separated by single blanks, and a query carries nothing after its key
//    (but the index of "get -cal N"): anything else is "\rERROR\r>".
//  - The oldest dialect answers "?" to every "get" (it reads with "show",
//    "hertz" and "time") and to a "set" it lacks; it sets the sampling rate
//    with "set -p" from version 1.65 on.
//  - "set -baud" needs command-set bit 0x1 (a QV3R has none); "set -sec"
//    needs a clock in seconds (bit 0x80000, or a DSVG, QX60, W4X).
//  - Loggers erase their data ("yes") only right after "get -i" ("show" in
//    the oldest dialect); WMINI, W3X and W4X need "login *5837" before any
//    "set" but "set -baud" (which comes at login), and before "yes".
//  - Settings start as the type's sample values (the name of an FH is
//    "FHLOG1", of a QV30 "QV30LOG1", of an HCD "HCDDEV1" ...), see
//    SimState::settings for the keys. A restart after "V" leaves factory
//    values: empty name and serial number, empty numbered lists.
//  - Loader: "+\r" acknowledges, "-\r" refuses (bad check sum or framing,
//    address outside the erasable flash or in the loader's own area
//    0xFA00-0xFDFF, a word over unerased flash), "?\r" for an unknown
//    letter or a bare carriage return, "+110+\r" to "g" (and to the
//    firmware's "get -ver"), "+" to "V".
//    Addresses are four hexadecimal digits, five on W4X. Main-flash segments
//    are 512 bytes on 512-byte boundaries (0x1100 starts a short one); the
//    first main-flash erase also clears the vector segment 0xFE00-0xFFFF.
//    After the restart "post" says "Code Good!" only when the reset vector
//    (0xFFFE) points at programmed main flash.
//  - SDI-12 (HCD, FM, HUMUX-DE): "a...!" commands, answered "a...\r\n".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varn::sim {

// The instrument's line settings and the simulator's own time constants.
inline constexpr uint32_t kSimStartBaud = 9600;
inline constexpr uint32_t kSimBootBaud = 9600;  // "boot" is always heard at 9600

// Relay and radio links (SimLink::kRelay, kRadio): a sleeping device wakes
// after this many carriage returns and stays awake while bytes keep coming,
// falling asleep again after kWakeIdleMs of quiet. After "logout" its radio
// is off (deaf) for kLogoutDeafMs, so the host's test "login" goes unheard.
inline constexpr uint32_t kWakeCarriageReturns = 20;
inline constexpr double kWakeIdleMs = 60000;
inline constexpr double kLogoutDeafMs = 1500;
// The SDI-12 sensor hears commands only within this time after a "|" break
// or after its last answer.
inline constexpr double kSdiAwakeMs = 1000;

enum class SimLink : uint8_t {
  kDirect,  // serial cable: answers at once, no name needed
  kRelay,   // relay on the line: "query"/"login NAME" address the instrument
  kRadio,   // radio modem in front ("+++" AT mode); the instrument may sleep
};

enum class SimMode : uint8_t {
  kFirmware,         // normal firmware, text commands
  kLoaderWaiting,    // loader started, prompts "$" on a carriage return
  kLoaderConnected,  // loader attached ("P" answered "#"), framed commands
  kRestarting,       // between a vector write and the new firmware's start
};

enum class SimFaultKind : uint8_t {
  kSilenceFromByte,      // from the N-th byte heard on, hear and answer nothing
  kCablePulled,          // from protocol step N (command line or loader frame) on, silence
  kSilenceAfterRestart,  // the next restart never comes back
  kEcho,                 // every command line is echoed before its answer
  kGarbage,              // every N-th answer is preceded by a burst of garbage
  kDropBytes,            // every N-th byte sent to the host is lost
  kFlipBytes,            // every N-th byte sent to the host has a bit flipped
  kErrorAnswers,         // the next N commands (0: all) answer "ERROR"
  kUnsupportedAnswers,   // the next N commands (0: all) answer "Unsupported"
  kBattery,              // the battery reads N percent
  kDataFlashFail,        // the data erase answers "DataFlash FAIL"
  kUninitialised,        // "get -i" gives an empty answer
  kNoRadio,              // radio queries answer "No Radio"
  kCodeCorrupt,          // "post" answers "Code Corrupt!"
  kLoaderRefuses,        // the loader answers "-" to every frame
  kNoLoader,             // "boot" answers "VarnBSL MISSING"
  kNoise,                // line noise: one byte in N, either way, gets one bit flipped
  kReplyNoise,           // the same on the bytes sent to the host only
};

struct SimFault {
  SimFaultKind kind = SimFaultKind::kEcho;
  uint32_t n = 0;  // the fault's number (byte, step, rate, count, percent)
};

// Parses a fault as written on the command line, "NAME" or "NAME@N":
// silence, cable, restart-silence, echo, garbage, drop, flip, error,
// unsupported, battery, dataflash-fail, uninitialised, no-radio,
// code-corrupt, loader-refuses, no-loader, noise, reply-noise. Returns false for an unknown name
// or a malformed number.
bool ParseSimFault(const std::string& text, SimFault* fault);

// True for a type code of the InstrumentType table (QV3 ... W4X), any case.
bool IsSimTypeCode(const std::string& code);

struct SimSdiSensor {
  char address = '0';
  std::string vendor = "VARNOCK ";  // 8 characters
  std::string model = "VX-DE ";     // 6 characters: "K9P   ", "VX-DM ", "VX-DE "
  std::string version = "210";      // 3 digits; "?X8!" is answered from 208 on
  std::string serial = "00417";
  std::string calibration = "1.0021 -0.0040 0.9987 0.0012";
  char typeLetter = 0x7F;  // answer to "?X8!"
};

struct SimOptions {
  std::string type = "FH";       // type code of the InstrumentType table (upper case)
  std::string version = "1.10";  // firmware version "X.YZ"
  std::string newVersion;        // version after reprogramming; empty keeps `version`
  bool oldDialect = false;       // oldest logger dialect (QV3 only): no "get -ver"
  SimLink link = SimLink::kDirect;
  bool asleep = false;     // relay/radio: needs the wake sequence first
  std::string deviceName;  // empty: the type's sample name
  bool pace = false;
  bool loaderPresent = true;               // false answers "boot" with "VarnBSL MISSING"
  SimMode startMode = SimMode::kFirmware;  // start in the loader (interrupted update)
  uint32_t loaderVersion = 110;            // "g" answers "+110+"
  uint32_t eraseMsPerSegment = 0;          // realistic flash timing (0: instant)
  uint32_t writeUsPerWord = 0;
  uint32_t restartMs = 200;  // silence between a vector write and the new firmware
  int32_t batteryPercent = 85;
  std::vector<SimFault> faults;
  uint32_t noiseSeed = 1;  // seeds the noise faults' random generator: runs repeat exactly
  // Settings set on top of the type's sample values, by key (see SimState).
  std::map<std::string, std::string> settings;
  SimSdiSensor sensor;  // the sensor behind HCD, FM and HUMUX-DE
};

struct SimState {
  std::string type;
  std::string version;
  SimMode mode = SimMode::kFirmware;
  uint32_t instrumentBaud = kSimStartBaud;
  // Setting key -> value text. Keys are the command words after "-":
  // "i" name, "sn", "w", "padc", "ports", "data", "build", "r", "adc30",
  // "adc15", "rch", "rsch", "rver", "lang", "contr", "units", "fvals", ...,
  // numbered list entries as "cal 3", "user 0", "eqn 9".
  std::map<std::string, std::string> settings;
  bool dataErased = false;
  bool loggedIn = false;  // privileged login active
  uint32_t restarts = 0;
  uint32_t steps = 0;                            // command lines and loader frames handled
  std::string flashDigest;                       // FNV-1a 64 of the whole flash, 16 hex digits
  uint32_t noisyBytes = 0;                       // bytes the noise faults damaged
  std::map<uint32_t, uint16_t> programmedWords;  // words written by "W" since start
  std::vector<uint16_t> vectors;                 // 0xFFE0 ... 0xFFFE (16 words)
  std::vector<uint32_t> erasedSegments;          // start addresses, in order of "X"
  int64_t clockSeconds = 0;                      // device time, seconds since 2000-01-01 local
  SimSdiSensor sensor;
};

enum class SimDirection : uint8_t { kHostToSim, kSimToHost };

struct TranscriptEntry {
  SimDirection direction = SimDirection::kHostToSim;
  double timeMs = 0;     // since Start
  std::string bytes;     // host to sim: as the host wrote them; sim to host: as the host got them
  bool garbled = false;  // the two ends were at different rates
};

struct SimCore;  // private: sim_core.h

class Simulator {
 public:
  explicit Simulator(SimOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  int32_t Start();
  void Stop();
  const std::string& SlavePath() const;

  SimState State() const;
  std::vector<TranscriptEntry> Transcript() const;
  std::string HostBytes() const;  // everything the host sent, concatenated
  void ClearTranscript();

  // Bytes of the flash model from `address` (0xFF where erased).
  std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t count) const;

  void SetFault(SimFault fault);
  void ClearFaults();
  void SetSetting(const std::string& key, const std::string& value);
  void SetBattery(int32_t percent);

 private:
  std::unique_ptr<SimCore> core_;
};

// Writes the state as "key=value" lines (the --state file).
std::string FormatSimState(const SimState& state);

}  // namespace varn::sim

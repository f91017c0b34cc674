/*
 * Carries every command and answer between the host and an instrument, and keeps track of which
 * device is on the other end. DeviceCommand repeats CommandAttempt up to device.tries times and
 * sorts the answers into silence, echo, error words or damaged reads. VerCommand uses it with "get
 * -ver" to fill device.state with the family, version and command set, falling back to the old Qv3
 * "show" dialect. kFamilies ties family codes, names and version-gated command bits together, and
 * the instrument-type helpers fill an InstrumentIdentity from kInstrumentTypes. The constructor
 * allocates the response and look-ahead buffers and points gReadBuffer at the latter; the
 * destructor disconnects and clears that pointer.
 */
#include "device_link.h"

#include <cstring>
#include <new>

#include "connection.h"
#include "device_answers.h"
#include "device_private.h"

namespace varn {

namespace {

constexpr uint32_t kSilentTryPauseMs = 50;
constexpr uint32_t kVerTimeoutMs = 360;
constexpr uint32_t kVerRetryPauseMs = 360;
constexpr uint32_t kLoaderWaitPauseMs = 3000;  // a waiting loader gets time to settle
// VerCommand may make this many attempts beyond device.tries.
constexpr uint32_t kVerExtraAttempts = 3;
constexpr uint32_t kVerAnswerSize = 32;
// The number of bare-prompt answers VerCommand tolerates before giving up.
constexpr uint32_t kMaxEmptyVerAnswers = 3;
constexpr std::size_t kLoaderAnswerMinLength = 4;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kFirstNonAscii = 0x7F;

// Indexed by baud code. Code 0 maps to 0, the same value BaudFromCode returns for an out-of-range
// code, and code 2 is 9600.
constexpr uint32_t kBaudTable[kBaudCodeCount] = {0,     1200,  9600,   19200,
                                                 38400, 57600, 115200, 230400};

// A later firmware version's additions to its family's command set.
struct CommandSetStep {
  int32_t fromVersion;  // x100 form
  uint32_t bits;
};

// Rows with fewer steps are zero-filled; UpdateCommandSet skips any step whose bits are 0.
constexpr std::size_t kMaxCommandSetSteps = 5;

struct FamilyRow {
  const char* code;  // null: no "get -ver" code maps here
  const char* name;
  uint32_t commandSet = kCmdSetDefault;
  CommandSetStep steps[kMaxCommandSetSteps] = {};
};

// The row index is the DeviceFamily value in both directions, so rows must stay in enum order.
// Rows without a code can only be reached by setting the family directly.
constexpr FamilyRow kFamilies[] = {
    {nullptr, "Unknown"},
    {nullptr, "Unknown Logger"},
    {"QV3", "Qv3", kCmdSetQv3},
    {"QV30",
     "Qv30",
     kCmdSetQv30,
     {{118, kCmdQv30From118},
      {114, kCmdQv30From114},
      {112, kCmdQv30From112},
      {108, kCmdQv30From108},
      {105, kCmdQv30From105}}},
    {"FH",
     "FieldHarbor",
     kCmdSetFieldHarbor,
     {{109, kCmdFieldHarborFrom109}, {105, kCmdFieldHarborFrom105}}},
    {"LH", "LinkHarbor"},
    {"QV3R", "Qv3r", kCmdSetQv3r, {{204, kCmdQv3rFrom204}}},
    {nullptr, "Generic"},
    {"HCD", "HUMUX Comm Dev", kCmdSetHcd},
    {"HUMUX_CAL", "HUMUX Calibrator", kCmdSetHumuxCalibrator},
    {"FM", "Fieldmon", kCmdSetFieldmon},
    {nullptr, "END of List"},
};

// Index 0 and END are not real types: lookups scan only 1 to END-1, and row 0 serves as the
// fallback.
constexpr int32_t kFirstRealType = 1;
constexpr int32_t kLastRealType = static_cast<int32_t>(InstrumentType::END) - 1;

// The firmware's own words: a device of that name would be mistaken for a
// command or an answer.
constexpr const char* kReservedNames[] = {
    "ERROR", "Unsupported", "volt",   "show", "yes",  "hertz", "time", "dump", "erase",
    "login", "logout",      "query",  "help", "temp", "scan",  "term", "ping", "post",
    "get",   "set",         "teltst", "ack",  "nack", "OK",    "boot"};

constexpr const char kReservedChars[] = "?\\\"/<>*|:;,";

// A query's answer is text between line breaks and ends in the awaited
// character; anything else was damaged on the line and is asked again.
// The identity query judges its own answers (a loader answers it too).
bool IsReadCommand(const char* command) {
  // The exact match includes the CR, so only "get -ver\r" is exempt from the damage check.
  return std::strncmp(command, "get ", 4) == 0 && std::strcmp(command, "get -ver\r") != 0;
}

bool IsDamagedAnswer(const char* text, char terminator) {
  for (const char* p = text; *p != '\0'; ++p) {
    auto byte = static_cast<unsigned char>(*p);
    // Any byte 0x7F or above, or any control byte other than CR and LF, marks the answer as
    // damaged.
    if (byte >= kFirstNonAscii || (byte < kFirstPrintable && byte != '\r' && byte != '\n')) {
      return true;
    }
  }
  return std::strchr(text, terminator) == nullptr;
}

// A '?' anywhere in the answer counts as an error, even inside data.
bool IsErrorAnswer(const char* text) {
  return std::strstr(text, "ERROR") != nullptr || std::strchr(text, '?') != nullptr ||
         std::strstr(text, "Unsupported") != nullptr;
}

// One attempt of DeviceCommand: > 0 bytes received, 0 silence, or a serial
// error (already logged).
int32_t CommandAttempt(DeviceLink& device, const char* command, char terminator,
                       uint32_t timeoutMs) {
  const char* source = DeviceLogSource(device);
  // Purging first keeps leftover bytes from an earlier exchange from being read as this answer.
  VSPurge(device, 1);
  // Cleared so that a failed attempt leaves no stale text for the caller's checks.
  device.response[0] = '\0';
  uint32_t written = 0;
  int32_t rc = VSWrite(device, command, static_cast<uint32_t>(std::strlen(command)), &written);
  TraceText(device, kTraceCommands, command);
  if (rc < 0) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "DeviceCommand got unexpected response (%d) from DCommWrite", rc);
    return rc;
  }
  rc = VSWait(device, timeoutMs + device.options.extraWaitMs, terminator);
  if (rc < 0) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "DeviceCommand got unexpected response (%d) from DCommWait", rc);
    return rc;
  }
  uint32_t received = 0;
  // One byte is kept free for the terminator written below.
  rc = VSRead(device, device.response.get(), kResponseSize - 1, &received);
  if (rc < 0) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "DeviceCommand got unexpected response (%d) from DCommRead", rc);
    return rc;
  }
  device.response[received] = '\0';
  return static_cast<int32_t>(received);
}

// The caller's buffer is cleared only when it has room, so a null buffer or a zero length is never
// written to.
int32_t FailCommand(int32_t result, char* answer, uint32_t* answerLength) {
  if (answer != nullptr && answerLength != nullptr && *answerLength > 0) answer[0] = '\0';
  if (answerLength != nullptr) *answerLength = 0;
  return result;
}

void SetFamily(DeviceLink& device, DeviceFamily family) {
  device.state.family = family;
  device.state.familyName = DeviceFamilyName(family);
}

void ClearIdentity(DeviceLink& device) {
  device.state.newFirmware = false;
  SetFamily(device, DeviceFamily::Unknown);
  device.state.versionText.Clear();
  device.state.versionNumber = 0;
}

// The "." branch of VerCommand: 1 identified, 0 the line is not complete yet,
// kErrNotRecognised a line that doesn't parse.
int32_t TakeVersionLine(DeviceLink& device, const char* answer, uint32_t startMs) {
  const char* line = answer;
  while (*line == '\r') ++line;
  const char* cr = std::strchr(line, '\r');
  if (cr == nullptr) return kResultNone;
  device.state.versionText = std::string_view(line, static_cast<std::size_t>(cr - line));
  FixedText<20> code;
  int32_t version = 0;
  if (ParseIdentityLine(device.state.versionText.c_str(), &code, &version) < 3) {
    return kErrNotRecognised;
  }
  device.state.versionNumber = version;
  device.state.newFirmware = true;
  SetFamily(device, DeviceFamilyFromCode(code.c_str()));
  UpdateCommandSet(device);
  LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
             "VerCommand found \"%s\" ver %d (%d ms)", device.state.versionText.c_str(),
             device.state.versionNumber, ElapsedSince(startMs));
  return kResultOk;
}

bool IsLoaderAnswer(const char* answer) {
  const char* text = answer;
  while (*text == '\r') ++text;
  // After any leading CRs, the answer must be '+' followed by at least three more characters.
  return text[0] == '+' && std::strlen(text) >= kLoaderAnswerMinLength;
}

}  // namespace

// Unsigned subtraction stays correct across a wrap of the tick counter.
int32_t ElapsedSince(uint32_t startMs) { return static_cast<int32_t>(TickMs() - startMs); }

void TraceText(DeviceLink& device, uint8_t mode, const char* text) {
  if ((device.options.traceMode & mode) != 0 && device.traceHook) device.traceHook(text);
}

bool ProgressGoOn(DeviceLink& device, int32_t total, int32_t done, int32_t phase) {
  return !device.progressHook || device.progressHook(total, done, phase, 0);
}

DeviceLink::DeviceLink(MessageLog* messageLog) : SerialPort(messageLog) {
  response.reset(new (std::nothrow) char[kResponseSize]);
  lookAhead.reset(new (std::nothrow) char[kReadBufferSize]);
  // On failure, status holds the error and gReadBuffer is left alone; DeviceCommand then refuses
  // every command with kErrOutOfMemory.
  if (!response || !lookAhead) {
    status = kErrOutOfMemory;
    return;
  }
  response[0] = '\0';
  lookAhead[0] = '\0';
  gReadBuffer = lookAhead.get();
  ownsReadBuffer = false;
}

DeviceLink::~DeviceLink() {
  if (DeviceConnected(*this)) {
    // Cleared so that DisconnectDevice really closes the port instead of leaving it open at 9600.
    options.keepPortOpen = 0;
    DisconnectDevice(*this);
  }
  // The port must not keep pointing at the buffer this object frees.
  VSClose(*this);
  gReadBuffer = nullptr;
}

uint32_t BaudFromCode(uint8_t baudCode) {
  return baudCode < kBaudCodeCount ? kBaudTable[baudCode] : 0;
}

int32_t DeviceConnectionOptions(DeviceLink& device, ConnectionOptions& options, bool set) {
  if (!set) {
    options = device.options;
    return kResultOk;
  }
  // Limits are checked before defaults are applied, so 0 is valid and means the default.
  // device.tries is what DeviceCommand actually loops on.
  if (options.tries > kMaxTries || options.relayTries > kMaxTries ||
      options.traceMode > kMaxTraceMode || options.extraWaitMs > kMaxExtraWaitMs) {
    return kErrInvalidArgument;
  }
  if (options.tries == 0) options.tries = kDefaultTries;
  if (options.relayTries == 0) options.relayTries = kDefaultRelayTries;
  device.options = options;
  device.tries = options.tries;
  return kResultOk;
}

// On success, returns the number of bytes received, which is always positive. The caller's copy of
// the answer is cut to *answerLength-1 characters, and *answerLength is set to the copied length.
int32_t DeviceCommand(DeviceLink& device, const char* command, char terminator, uint32_t timeoutMs,
                      char* answer, uint32_t* answerLength, uint32_t* elapsedMs) {
  uint32_t start = TickMs();
  int32_t result = kResultOk;
  uint32_t silent = 0;
  uint32_t attempts = 0;
  int32_t received = 0;
  if (!device.response) return FailCommand(kErrOutOfMemory, answer, answerLength);
  if (command == nullptr) return FailCommand(kErrMissingArgument, answer, answerLength);
  // A serial error or an echo stops the loop. Silence, an error word or a damaged read tries
  // again, so the result reflects the last attempt only.
  for (uint32_t i = 0; i < device.tries; ++i) {
    ++attempts;
    received = CommandAttempt(device, command, terminator, timeoutMs);
    if (received < 0) {
      result = received;
      break;
    }
    if (received == 0) {
      ++silent;
      VSPause(device, kSilentTryPauseMs);
      result = kErrNoAnswerLastTry;
      continue;
    }
    TraceText(device, kTraceAnswers, device.response.get());
    // The answer containing the command text itself means the line is looping it back, which no
    // retry would cure.
    if (std::strstr(device.response.get(), command) != nullptr) {
      LogMessage(device.log, LOG_ERRORS, DeviceLogSource(device),
                 "DeviceCommand is hearing echoed commands -- device is broken? Relay active?");
      result = kErrEcho;
      break;
    }
    if (IsErrorAnswer(device.response.get())) {
      result = kErrDeviceError;
      continue;
    }
    if (IsReadCommand(command) && IsDamagedAnswer(device.response.get(), terminator)) {
      LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
                 "DeviceCommand got a damaged answer (%s)", command);
      result = kErrDeviceError;
      continue;
    }
    result = kResultOk;
    break;
  }
  if (elapsedMs != nullptr) *elapsedMs = TickMs() - start;
  // Without a single attempt nothing was received; that is no success.
  if (attempts == 0 || silent == attempts) result = kErrPortClosed;
  if (result < 0) return FailCommand(result, answer, answerLength);
  const char* text = device.response.get();
  if (answer != nullptr && answerLength != nullptr && *answerLength > 0) {
    std::size_t copied = strnlen(text, *answerLength - 1);
    std::memcpy(answer, text, copied);
    answer[copied] = '\0';
    *answerLength = static_cast<uint32_t>(copied);
    if (copied < static_cast<std::size_t>(received)) {
      LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
                 "DeviceCommand got %d more bytes than expected (%s)",
                 received - static_cast<int32_t>(copied), command);
    }
  }
  // The answer has already been copied, but a bare prompt is still reported as kErrEmptyAnswer.
  if (std::strncmp(text, "\r\r>", 3) == 0) {
    LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
               "DeviceCommand: device returned empty answer");
    return kErrEmptyAnswer;
  }
  return received;
}

int32_t VerCommand(DeviceLink& device, bool skipShow) {
  LoggerSettings& state = device.state;
  // An already-known old-firmware Qv3 skips "get -ver" entirely.
  if (state.family == DeviceFamily::Qv3 && !state.newFirmware) {
    return ParseShowCommand(device, nullptr);
  }
  uint32_t start = TickMs();
  int32_t result = kResultOk;
  uint32_t emptyAnswers = 0;
  bool loaderWaitingSeen = false;
  uint32_t attempt = 0;
  while (attempt < device.tries + kVerExtraAttempts) {
    ++attempt;
    char answer[kVerAnswerSize] = {};
    uint32_t length = sizeof answer;
    int32_t rc = DeviceCommand(device, "get -ver\r", '>', kVerTimeoutMs, answer, &length, nullptr);
    // With a single try per DeviceCommand, silence is retried here instead of ending the
    // identification.
    if (device.tries == 1 && rc == kErrPortClosed) {
      result = kErrPortClosed;
      continue;
    }
    // One character followed directly by the prompt is treated as an echo and retried.
    if (answer[1] == '>' && answer[0] != '\0') {
      result = kErrEcho;
      continue;
    }
    if (std::strcmp(answer, "\r") == 0 || std::strcmp(answer, ">") == 0) {
      result = kErrNotRecognised;
      if (++emptyAnswers >= kMaxEmptyVerAnswers) break;
      // Resetting here makes each bare prompt grant a fresh set of attempts; kMaxEmptyVerAnswers
      // alone bounds this loop.
      attempt = 0;  // a bare prompt starts the count of attempts again
      continue;
    }
    if (rc > 0 || rc == kErrDeviceError) {
      // The '.' test comes first, so an answer with both '.' and '+' is read as a version line.
      if (std::strchr(answer, '.') != nullptr) {
        int32_t taken = TakeVersionLine(device, answer, start);
        if (taken == kResultOk) {
          result = kResultOk;
          break;
        }
        // An incomplete line also counts as a failed attempt, so that running
        // out of attempts never reports an unidentified device as found.
        result = kErrNotRecognised;
        VSPause(device, kVerRetryPauseMs);
        continue;
      }
      if (std::strchr(answer, '+') != nullptr) {
        if (IsLoaderAnswer(answer)) {
          result = kErrLoaderActive;
          break;
        }
        // A stray "+" identifies nothing; without this the call could end
        // "successfully" with no identity.
        result = kErrNotRecognised;
        continue;
      }
      if (std::strchr(answer, '$') != nullptr) {
        result = kErrLoaderWaiting;
        // The first waiting answer earns a 3 s pause and another try; a second one ends with
        // kErrLoaderWaiting.
        if (loaderWaitingSeen) break;
        loaderWaitingSeen = true;
        VSPause(device, kLoaderWaitPauseMs);
        continue;
      }
      // When error answers run out the retries, FailCommand has already cleared the answer, so
      // this branch sees empty text. The first error answer is retried; any later one concludes an
      // old-firmware Qv3, because result is then already negative.
      if (rc == kErrDeviceError) {
        if (result == kResultOk) {
          result = kErrNotRecognised;
          VSPause(device, kVerRetryPauseMs);
          continue;
        }
        state.newFirmware = false;
        SetFamily(device, DeviceFamily::Qv3);
        LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
                   "VerCommand found Qv3 with old firmware (%d ms)", ElapsedSince(start));
        if (!skipShow) ParseShowCommand(device, nullptr);
        UpdateCommandSet(device);
        result = kResultOk;
        break;
      }
      result = kErrNotRecognised;
      LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
                 "VerCommand couldn't deciper \"%s\" (%d ms)", answer, ElapsedSince(start));
      continue;
    }
    result = rc;
    if (rc == kErrPortClosed) break;
  }
  if (result < 0) {
    LogMessage(device.log, LOG_ERRORS, DeviceLogSource(device),
               "VerCommand failed with error %d (%d ms)", result, ElapsedSince(start));
    // On failure the identity is wiped, so device.state never keeps a family from an earlier
    // device.
    ClearIdentity(device);
  }
  return result;
}

// Checks run in order: empty, too long, reserved word, then characters. The word match is
// case-sensitive, so "Erase" passes while "erase" fails. Bytes 0x80 to 0xFE are accepted.
int32_t CheckDeviceName(const char* name) {
  if (name == nullptr || name[0] == '\0') return kErrNameEmpty;
  if (std::strlen(name) > kDeviceNameLength) return kErrNameTooLong;
  for (const char* word : kReservedNames) {
    if (std::strcmp(name, word) == 0) return kErrNameReservedWord;
  }
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == ' ' || c == 127 || c == 255) return kErrNameIllegalChar;
    if (std::strchr(kReservedChars, c) != nullptr) return kErrNameReservedChar;
  }
  return kResultOk;
}

void UpdateCommandSet(DeviceLink& device) {
  LoggerSettings& state = device.state;
  // The old dialect overrides the family table entirely.
  if (OldDialectLogger(device)) {
    state.commandSet = kCmdSetQv3Old;
    return;
  }
  auto index = static_cast<std::size_t>(state.family);
  if (index >= std::size(kFamilies)) index = 0;
  const FamilyRow& row = kFamilies[index];
  uint32_t set = row.commandSet;
  // Every step reached is OR-ed in. QV30 at 1.14 gets the 1.05, 1.08, 1.12 and 1.14 bits but not
  // the 1.18 bits.
  for (const CommandSetStep& step : row.steps) {
    if (step.bits != 0 && state.versionNumber >= step.fromVersion) set |= step.bits;
  }
  state.commandSet = set;
}

const char* DeviceFamilyName(DeviceFamily family) {
  auto index = static_cast<std::size_t>(family);
  if (index >= std::size(kFamilies)) index = 0;
  return kFamilies[index].name;
}

// The comparison is case-sensitive; ParseIdentityLine upper-cases codes before they get here.
DeviceFamily DeviceFamilyFromCode(const char* code) {
  if (code == nullptr) return DeviceFamily::Unknown;
  for (std::size_t i = 0; i < std::size(kFamilies); ++i) {
    if (kFamilies[i].code != nullptr && std::strcmp(kFamilies[i].code, code) == 0) {
      return static_cast<DeviceFamily>(i);
    }
  }
  return DeviceFamily::Unknown;
}

InstrumentType InstrumentTypeFromCode(const char* code) {
  if (code == nullptr) return InstrumentType::UNKNOWN;
  for (int32_t t = kFirstRealType; t <= kLastRealType; ++t) {
    if (std::strcmp(kInstrumentTypes[t].code, code) == 0) return static_cast<InstrumentType>(t);
  }
  return InstrumentType::UNKNOWN;
}

// Text without a '.' is accepted as type UNKNOWN, version 0, and returns kResultOk. A '.' line
// that fails to parse returns before the identity is touched. An unknown code still fills the
// identity with the parsed version but returns kErrNotRecognised.
int32_t IdentifyInstrument(InstrumentIdentity& identity, const char* identityText) {
  if (identityText == nullptr || identityText[0] == '\0') return kErrMissingArgument;
  int32_t result = kResultOk;
  InstrumentType type = InstrumentType::UNKNOWN;
  int32_t version = 0;
  if (std::strchr(identityText, '.') != nullptr) {
    FixedText<20> code;
    if (ParseIdentityLine(identityText, &code, &version) < 3) return kErrNotRecognised;
    type = InstrumentTypeFromCode(code.c_str());
    if (type == InstrumentType::UNKNOWN) result = kErrNotRecognised;
  }
  SetInstrumentIdentity(identity, static_cast<int32_t>(type),
                        version < 0 ? 0 : static_cast<uint32_t>(version));
  identity.identityText = identityText;
  return result;
}

void SetInstrumentIdentity(InstrumentIdentity& identity, int32_t type, uint32_t version) {
  // All fields are reset first, so nothing from a previous identity survives.
  identity = InstrumentIdentity{};
  // Out-of-range types fall back to row 0.
  if (type < kFirstRealType || type > kLastRealType) type = 0;
  const InstrumentTypeInfo& row = kInstrumentTypes[type];
  identity.type = static_cast<InstrumentType>(type);
  identity.version = version;
  // For example, a row with updatableFrom 110 gives false for version 105 and true for 110.
  identity.updatable = row.updatableFrom != kUpdatableNever && version >= row.updatableFrom;
  identity.displayName = row.displayName;
  identity.restartWaitMs = row.restartWaitMs;
  identity.saveSettings = row.saveSettings;
  identity.eraseData = row.eraseData;
  identity.checkBattery = row.checkBattery;
  identity.privilegedLogin = row.privilegedLogin;
  identity.setClock = row.clock != ClockForm::kNone;
  identity.checkLogger = row.checkLogger;
  identity.calibrationNotice = row.calibrationText != nullptr;
  identity.flashStart = row.memory.flashStart;
  identity.flashEnd = row.memory.flashEnd;
  identity.largeMemory = row.memory.largeMemory;
  identity.infoStart = row.memory.infoStart;
  identity.infoSegments = row.memory.infoSegments;
  identity.infoSegmentSize = row.memory.infoSegmentSize;
  identity.loaderBaud = row.memory.loaderBaud;
}

}  // namespace varn

/*
 * Reads and writes a logger's settings over the device link, one command and its answer at a time,
 * and picks each command's wording from the dialect flag and command bits held in device.state.
 * One-value settings are rows of a table, and all of them run through one template that checks
 * support, direction and value, sends the command and takes the value out of the answer. ADC
 * calibration, the clock and the radio values have their own paths; the radio ones go either
 * through the modem's AT command mode or through logger commands. DeviceSettings runs a set of
 * requested flags one step at a time in a fixed order, logs in again when the port closes, and
 * reports the flags it obtained. Results are positive on success and negative error codes
 * otherwise, and failures are logged with the milliseconds since the call began.
 */
#include "logger_settings.h"

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "connection.h"
#include "device_answers.h"
#include "device_link.h"
#include "device_private.h"

namespace varn {

namespace {

constexpr uint32_t kSettingTimeoutMs = 1000;
constexpr uint32_t kSettingAnswerSize = 32;
// Larger than kSettingAnswerSize because a full calibration answer carries up to kAdcValueCount
// numbers.
constexpr uint32_t kAdcAnswerSize = 96;
// Clock commands get twice the time of a plain setting command.
constexpr uint32_t kTimeTimeoutMs = 2000;
constexpr uint32_t kTimeAnswerSize = 48;
constexpr int32_t kPadcOldDialectMinVersion = 164;  // "hertz" needs firmware above 1.64
constexpr int32_t kTraitMax = 255;
constexpr uint32_t kByteMax = 255;
// Five slope/offset pairs and their checksum, as WriteAdc sends them.
constexpr int32_t kAdcValueCount = 11;
// One slope/offset pair and its checksum, on devices that report kCmdAdcSingle.
constexpr int32_t kAdcSingleValueCount = 3;
// Unix seconds at the start of 2000: 10957 days times 86400. Device clock values count from here.
constexpr int64_t kUnixSecondsAt2000 = 946684800;
constexpr int64_t kSecondsPerDay = 86400;
constexpr uint32_t kAtModeTimeoutMs = 1500;
constexpr uint32_t kAtCommandTimeoutMs = 1000;
// Saving the modem configuration (ATWR) is given longer than the other AT commands.
constexpr uint32_t kAtSaveTimeoutMs = 2000;
constexpr uint32_t kRadioSettlePauseMs = 100;
constexpr uint32_t kTermPauseMs = 500;  // the logger's pass-through to its modem
constexpr uint32_t kRetryPauseMs = 100;
// Largest radio channel accepted on reads and writes; values travel as hexadecimal.
constexpr int32_t kRadioChannelMax = 6;
constexpr int32_t kRadioSubchannelMax = 0xFFFF;
// A radio version word must have exactly this many hex digits.
constexpr std::size_t kRadioVersionDigits = 4;

// Any other value counts as a write here, so callers run ValidDirection first.
bool Reading(int32_t direction) { return direction == kDirectionRead; }
bool ValidDirection(int32_t direction) {
  return direction == kDirectionRead || direction == kDirectionWrite;
}

// The success marker of a setting write: "OK" on the newer dialect, the
// prompt "\r>" on the old one.
const char* DialectMarker(const DeviceLink& device) {
  return device.state.newFirmware ? "OK" : "\r>";
}

// Sends a setting command; `answer` gets kSettingAnswerSize bytes at most.
int32_t Exchange(DeviceLink& device, const char* command, char* answer, uint32_t size,
                 uint32_t timeoutMs = kSettingTimeoutMs, char terminator = '>') {
  // DeviceCommand takes the size through a pointer, so it gets a local copy and the caller's
  // `size` is left as given.
  uint32_t length = size;
  return DeviceCommand(device, command, terminator, timeoutMs, answer, &length, nullptr);
}

// A write: 1 when the answer carries `marker`, -30 otherwise, or the
// transaction's error.
int32_t WriteSetting(DeviceLink& device, const char* command, const char* marker) {
  // Zero-filled so that strstr sees a terminated string whenever the answer is shorter than the
  // buffer.
  char answer[kSettingAnswerSize] = {};
  int32_t rc = Exchange(device, command, answer, sizeof answer);
  if (rc < 0) return rc;
  // The marker may appear anywhere in the answer, not only at its start.
  return std::strstr(answer, marker) != nullptr ? kResultOk : kErrNotRecognised;
}

// Logs only negative results and hands `result` back unchanged, so callers can log and return in
// one step; zero and positive results pass silently.
int32_t Failed(DeviceLink& device, const char* name, int32_t result, uint32_t start) {
  if (result < 0) {
    LogMessage(device.log, LOG_ERRORS, DeviceLogSource(device), "%s failed with error %d (%d ms)",
               name, result, ElapsedSince(start));
  }
  return result;
}

// Texts sent inside a command line must not carry a line break of their own
// (it would end the command early and start another).
bool SafeCommandText(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    // Rejects every byte below 0x20 and DEL; bytes of 0x80 and above pass, and an empty text is
    // accepted.
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  }
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Counts years from March, so January and February belong to the year before. Example for
  // 2000-01-01: year becomes 1999, era 4, yoe 399, doy 306, doe 146037, giving 584388 + 146037 -
  // 719468 = 10957 days, which matches kUnixSecondsAt2000 / 86400.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count of 1970-01-01 on this scale, so that date gives 0: year 1969, era 4,
  // yoe 369, doy 306, doe 135080, and 584388 + 135080 = 719468.
  return era * 146097 + doe - 719468;
}

// Calendar fields with a one-based month and day; zero-filled when nothing has been parsed.
struct CivilTime {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Device seconds (local time since 2000) as calendar fields.
CivilTime CivilFromDeviceSeconds(int64_t seconds) {
  // The device seconds are already local time, so gmtime_r is used to split them without any time
  // zone shift. For example, 0 gives 2000-01-01 00:00:00.
  std::time_t t = static_cast<std::time_t>(seconds + kUnixSecondsAt2000);
  std::tm fields{};
  gmtime_r(&t, &fields);
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
          fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

int64_t DeviceSecondsFromCivil(const CivilTime& c) {
  // The inverse of CivilFromDeviceSeconds: days times 86400 plus the time of day, minus the 2000
  // offset. 2000-01-01 00:00:00 gives 10957 * 86400 - 946684800 = 0.
  return (DaysFromCivil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 + c.minute * 60 +
          c.second) -
         kUnixSecondsAt2000;
}

// "%d-%d-%d %d:%d:%d"; the number of fields found.
int32_t ParseDateTime(const char* text, CivilTime* out) {
  // The field order matches `separators`: the entry at i is the character expected after field i.
  int32_t* fields[] = {&out->year, &out->month, &out->day, &out->hour, &out->minute, &out->second};
  // The ' ' after the day and the end marker after the seconds are not checked; the space is
  // skipped by the whitespace loop at the top of the next round.
  const char separators[] = {'-', '-', ' ', ':', ':', '\0'};
  const char* p = text;
  int32_t found = 0;
  for (int32_t i = 0; i < 6; ++i) {
    while (*p == ' ' || *p == '\r' || *p == '\n' || *p == '\t') ++p;
    // Parsing stops at the first field that is not a number, leaving the later fields as they
    // were.
    if (!ParseInt(p, fields[i])) break;
    ++found;
    // The sign and digits ParseInt has just read are stepped over here, so that p lands on the
    // separator.
    if (*p == '-' || *p == '+') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    // The separator is consumed only when it is checked, so "2000-1-1 0:00:00" yields 6 fields,
    // and "2000-1-1" yields 3 because nothing follows the day.
    if (separators[i] != '\0' && separators[i] != ' ' && *p++ != separators[i]) break;
  }
  return found;
}

// Checks ranges only, not month lengths, so day 31 passes for every month; second 60 is allowed.
bool PlausibleCivil(const CivilTime& c) {
  return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31 && c.hour >= 0 &&
         c.hour <= 23 && c.minute >= 0 && c.minute <= 59 && c.second >= 0 && c.second <= 60;
}

// How a setting's value is found in the answer to its query.
enum class AnswerForm : uint8_t {
  kNumber,                // a decimal number at the start
  kNumberAfterFirstLine,  // a decimal number on the line after the first
  kWordAfterFirstLine,    // one word after the first line; the prompt is none
  kSecondLine,            // the whole second line
  kPortList,              // kPortCount numbers
};

// What a write's answer must carry.
enum class WriteMarker : uint8_t {
  kOK,       // "OK"
  kDialect,  // DialectMarker: "OK", or the prompt on the oldest dialect
};

// What a text value must be before it is sent.
enum class TextRule : uint8_t {
  kCommandText,  // no control characters (SafeCommandText), else -11 without a log line
  kDeviceName,   // CheckDeviceName, its code returned and logged
};

// One logger setting command. The log lines are composed from the texts:
// "<logName><setText><value><unit> (N ms)" after a write,
// "<logName><foundText><value><unit> (N ms)" after a read, and
// "<logName> <missingText> (N ms)" for an answer without the value. Texts
// are shown in double quotes.
struct SettingCommand {
  // Also the name that Failed and the verbose lines begin with.
  const char* logName;
  const char* query;               // read
  const char* oldQuery = nullptr;  // the oldest dialect's query; null: the same
  const char* setWord = nullptr;   // write: the value follows; null: read only
  // The write word used on the oldest dialect; null means setWord is used there too.
  const char* oldSetWord = nullptr;
  uint32_t neededBit = 0;  // kCmd* bit the device must report; 0: every device
  AnswerForm answer = AnswerForm::kNumber;
  int32_t readMin = INT32_MIN;  // a number read outside [readMin, readMax] is not understood
  int32_t readMax = INT32_MAX;
  int32_t (*decode)(int32_t) = nullptr;  // turns the number read into the value
  int32_t writeMin = INT32_MIN;          // a lower number is -11 (logged)
  TextRule textRule = TextRule::kCommandText;
  bool writeNeedsNewDialect = false;     // the oldest dialect can't write it: -1
  bool emptyMeansUninitialised = false;  // an empty answer (only the prompt) is -36
  bool emptyAccepted = false;            // an empty second line is a value
  WriteMarker marker = WriteMarker::kOK;
  const char* setText = "";
  const char* foundText = "";
  const char* unit = "";
  const char* missingText = nullptr;  // null: no line of its own
};

// The device reports the inverted trait byte.
int32_t TraitFromByte(int32_t n) { return (kTraitMax - n) + kTraitKnown; }

// Indexes into kSettingCommands, so the order of these enumerators must match the order of the
// table's rows.
enum SettingId : uint8_t {
  kNameSetting,
  kSerialNumberSetting,
  kWakeSetting,
  kSamplingRateSetting,
  kPortsSetting,
  kDataParameterSetting,
  kBuildSetting,
  kRadioModeSetting,
  kTraitSetting,
};

// Rows follow SettingId order. Designated initialisers have to appear in member declaration order,
// and any member left out keeps the default from SettingCommand.
constexpr SettingCommand kSettingCommands[] = {
    {.logName = "NameCommand",
     .query = "get -i\r",
     .setWord = "set -i",
     .answer = AnswerForm::kWordAfterFirstLine,
     .textRule = TextRule::kDeviceName,
     .emptyMeansUninitialised = true,
     .marker = WriteMarker::kDialect,
     .setText = " set device name to ",
     .foundText = " found device named ",
     .missingText = "couldn't find device name"},
    {.logName = "SNCommand",
     .query = "get -sn\r",
     .setWord = "set -sn",
     .answer = AnswerForm::kSecondLine,
     .writeNeedsNewDialect = true,
     .setText = " set device serial number to ",
     .foundText = " found device serial number "},
    {.logName = "WakeCommand",
     .query = "get -w\r",
     .setWord = "set -w",
     .neededBit = kCmdWakeInterval,
     .answer = AnswerForm::kNumberAfterFirstLine,
     .writeMin = 0,
     .marker = WriteMarker::kDialect,
     .setText = " set device measurment interval to ",
     .foundText = " found device measurement interval ",
     .missingText = "could not find device measurement interval"},
    {.logName = "PADCCommand",
     .query = "get -padc\r",
     .oldQuery = "hertz\r",
     .setWord = "set -padc",
     .oldSetWord = "set -p",
     .neededBit = kCmdWakeInterval,
     .answer = AnswerForm::kNumberAfterFirstLine,
     .writeMin = 0,
     .marker = WriteMarker::kDialect,
     .setText = " set device PADC ",
     .foundText = " found device PADC ",
     .unit = " Hz",
     .missingText = "could not find device PADC value"},
    {.logName = "PortsCommand",
     .query = "get -ports\r",
     .setWord = "set -ports",
     .neededBit = kCmdPorts,
     .answer = AnswerForm::kPortList,
     .setText = " set ports to ",
     .foundText = ": ports are "},
    {.logName = "DataParameterCommand",
     .query = "get -data\r",
     .setWord = "set -data",
     .neededBit = kCmdDataParameter,
     .setText = " set data parameter to ",
     .foundText = " found data parameter ",
     .missingText = "could not find device data parameter"},
    {.logName = "VarnBuildCommand",
     .query = "get -build\r",
     .setWord = "set -build",
     .neededBit = kCmdBuild,
     .answer = AnswerForm::kSecondLine,
     .emptyAccepted = true,
     .setText = " set VarnBuild number to ",
     .foundText = " found VarnBuild info "},
    {.logName = "RmodeCommand",
     .query = "get -r\r",
     .setWord = "set -r",
     .neededBit = kCmdRadioMode,
     .marker = WriteMarker::kDialect,
     .setText = " set rmode to ",
     .foundText = " found rmode ",
     .missingText = "could not find device rmode"},
    {.logName = "TraitCommand",
     .query = "get -trait\r",
     .neededBit = kCmdTrait,
     .readMin = 0,
     .readMax = kTraitMax,
     .decode = TraitFromByte,
     .foundText = ": found "},
};

// A command with neededBit 0 runs on every device; otherwise the device's commandSet must carry
// that bit.
bool Supported(const DeviceLink& device, const SettingCommand& c) {
  return c.neededBit == 0 || (device.state.commandSet & c.neededBit) != 0;
}

// A value as its command carries it, and as the log lines show it.
FixedText<64> CommandValue(int32_t value) {
  // Plain decimal, the same text both in the command and in its log line.
  FixedText<64> out;
  out.Format("%d", value);
  return out;
}

template <std::size_t N>
FixedText<64> CommandValue(const FixedText<N>& value) {
  // Text values are sent exactly as held, without quotes.
  return FixedText<64>(value.view());
}

FixedText<64> CommandValue(const std::array<uint8_t, kPortCount>& p) {
  FixedText<64> out;
  // Formats the first five ports as space-separated decimals, e.g. "1 0 3 0 0".
  out.Format("%d %d %d %d %d", p[0], p[1], p[2], p[3], p[4]);
  return out;
}

template <class Value>
FixedText<64> LogValue(const Value& value) {
  // Numbers and port lists appear in the log just as they were sent.
  return CommandValue(value);
}

template <std::size_t N>
FixedText<64> LogValue(const FixedText<N>& value) {
  // Text values are logged in double quotes, so an empty name or one with spaces stays visible.
  FixedText<64> out;
  out.Format("\"%s\"", value.c_str());
  return out;
}

// 1 when the value may be sent, else the result to return.
int32_t CheckWriteValue(DeviceLink& device, const SettingCommand& c, int32_t value,
                        uint32_t start) {
  // Example: a wake interval of -1 against writeMin 0 gives -11 and an error line. Rows that leave
  // writeMin at INT32_MIN accept every number.
  return value < c.writeMin ? Failed(device, c.logName, kErrInvalidArgument, start) : kResultOk;
}

template <std::size_t N>
int32_t CheckWriteValue(DeviceLink& device, const SettingCommand& c, const FixedText<N>& value,
                        uint32_t) {
  // Refused without a log line; in the table only the serial number row sets writeNeedsNewDialect.
  if (c.writeNeedsNewDialect && !device.state.newFirmware) return kErrRefused;
  if (c.textRule == TextRule::kCommandText) {
    // Rejected text produces -11 without a log line.
    return SafeCommandText(value.c_str()) ? kResultOk : kErrInvalidArgument;
  }
  // CheckDeviceName's own negative code goes back to the caller unchanged.
  int32_t check = CheckDeviceName(value.c_str());
  if (check < 0) {
    LogMessage(device.log, LOG_ERRORS, DeviceLogSource(device),
               "%s: \"%s\" is an illegal device name (error %d)", c.logName, value.c_str(), check);
    return check;
  }
  return kResultOk;
}

int32_t CheckWriteValue(DeviceLink&, const SettingCommand&, const std::array<uint8_t, kPortCount>&,
                        uint32_t) {
  // Port bytes are sent without any check.
  return kResultOk;
}

// Takes the value out of a read's answer; false when it isn't there.
bool TakeValue(DeviceLink&, const SettingCommand& c, const char* answer, int32_t& value, uint32_t) {
  // kNumber reads from the start of the answer; kNumberAfterFirstLine reads after the first
  // carriage return.
  const char* text = c.answer == AnswerForm::kNumberAfterFirstLine ? AfterFirstCR(answer) : answer;
  int32_t n = 0;
  // A number outside [readMin, readMax] counts as not found; for the trait row that range is 0 to
  // 255. `value` is written only after both checks pass.
  if (!ParseInt(text, &n) || n < c.readMin || n > c.readMax) return false;
  // With a decoder, the trait row turns byte 255 into kTraitKnown and byte 254 into kTraitKnown +
  // 1.
  value = c.decode != nullptr ? c.decode(n) : n;
  return true;
}

template <std::size_t N>
bool TakeValue(DeviceLink&, const SettingCommand& c, const char* answer, FixedText<N>& value,
               uint32_t) {
  // Filled into a local first, so the caller's text stays as it was when the value is missing.
  FixedText<N> found;
  if (c.answer == AnswerForm::kWordAfterFirstLine) {
    // The prompt that ends every answer is no value.
    if (!ParseWord(AfterFirstCR(answer), found) || found.view().front() == '>') return false;
  } else {
    SecondLine(answer, found);
    // An empty second line counts as a value only for rows with emptyAccepted, which in the table
    // is the build row alone.
    if (found.empty() && !c.emptyAccepted) return false;
  }
  value = found.view();
  return true;
}

bool TakeValue(DeviceLink& device, const SettingCommand& c, const char* answer,
               std::array<uint8_t, kPortCount>& ports, uint32_t start) {
  uint32_t values[kPortCount] = {};
  // Parses at most kPortCount numbers; fewer than that is a failure and leaves `ports` untouched.
  int32_t found = ParseUnsignedList(answer, values, static_cast<int32_t>(kPortCount));
  if (found < static_cast<int32_t>(kPortCount)) {
    LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
               "%s only found %d of %d ports (%d ms)", c.logName, found,
               static_cast<int32_t>(kPortCount), ElapsedSince(start));
    return false;
  }
  for (std::size_t i = 0; i < kPortCount; ++i) {
    // Numbers above a byte are clamped rather than rejected, e.g. 300 is stored as 255.
    ports[i] = static_cast<uint8_t>(values[i] > kByteMax ? kByteMax : values[i]);
  }
  return true;
}

// The read and write of every setting command: -1 without the command's
// bit, -11 for a bad direction or value, then one transaction.
template <class Value>
int32_t RunSettingCommand(DeviceLink& device, const SettingCommand& c, Value& value,
                          int32_t direction) {
  const char* source = DeviceLogSource(device);
  // Taken before the checks so that every log line measures from the call's start.
  uint32_t start = TickMs();
  // Support is checked before direction, so an unsupported command answers -1 even when the
  // direction is bad.
  if (!Supported(device, c)) return kErrRefused;
  if (!ValidDirection(direction)) return kErrInvalidArgument;
  const bool oldDialect = !device.state.newFirmware;
  if (!Reading(direction)) {
    // Each value type has its own CheckWriteValue overload; anything other than kResultOk is
    // returned as it is.
    int32_t check = CheckWriteValue(device, c, value, start);
    if (check != kResultOk) return check;
    FixedText<48> command;
    // Builds "<word> <value>\r"; for example, wake 60 becomes "set -w 60\r", and on the oldest
    // dialect the PADC row sends "set -p 100\r" for 100 Hz.
    command.Format("%s %s\r", oldDialect && c.oldSetWord ? c.oldSetWord : c.setWord,
                   CommandValue(value).c_str());
    // Rows marked kDialect accept the prompt as success on the oldest dialect; every other row
    // needs "OK".
    const char* marker = c.marker == WriteMarker::kDialect ? DialectMarker(device) : "OK";
    int32_t rc = WriteSetting(device, command.c_str(), marker);
    if (rc > 0) {
      LogMessage(device.log, LOG_VERBOSE, source, "%s%s%s%s (%d ms)", c.logName, c.setText,
                 LogValue(value).c_str(), c.unit, ElapsedSince(start));
    }
    // A successful write returns WriteSetting's positive result; a missing marker returns -30 and
    // is logged as a failure.
    return Failed(device, c.logName, rc, start);
  }
  char answer[kSettingAnswerSize] = {};
  // The oldest dialect uses oldQuery where a row has one, e.g. "hertz\r" for PADC.
  int32_t rc =
      Exchange(device, oldDialect && c.oldQuery ? c.oldQuery : c.query, answer, sizeof answer);
  // Only the name row maps an empty answer to -36, which DeviceSettings treats as a reason to
  // stop.
  if (rc == kErrEmptyAnswer && c.emptyMeansUninitialised) rc = kErrUninitialised;
  if (rc < 0) return Failed(device, c.logName, rc, start);
  // On failure the row's missingText, if any, is logged first, then -30 goes back through Failed.
  if (!TakeValue(device, c, answer, value, start)) {
    if (c.missingText != nullptr) {
      LogMessage(device.log, LOG_VERBOSE, source, "%s %s (%d ms)", c.logName, c.missingText,
                 ElapsedSince(start));
    }
    return Failed(device, c.logName, kErrNotRecognised, start);
  }
  LogMessage(device.log, LOG_VERBOSE, source, "%s%s%s%s (%d ms)", c.logName, c.foundText,
             LogValue(value).c_str(), c.unit, ElapsedSince(start));
  return kResultOk;
}

}  // namespace

int32_t NameCommand(DeviceLink& device, FixedText<kDeviceNameLength>& name, int32_t direction) {
  return RunSettingCommand(device, kSettingCommands[kNameSetting], name, direction);
}

// A serial number write is refused with -1 on the oldest dialect.
int32_t SNCommand(DeviceLink& device, FixedText<15>& serialNumber, int32_t direction) {
  return RunSettingCommand(device, kSettingCommands[kSerialNumberSetting], serialNumber, direction);
}

int32_t WakeCommand(DeviceLink& device, int32_t& interval, int32_t direction) {
  return RunSettingCommand(device, kSettingCommands[kWakeSetting], interval, direction);
}

// The sampling rate in Hz; writes below 0 are rejected with -11.
int32_t PADCCommand(DeviceLink& device, int32_t& hertz, int32_t direction) {
  const SettingCommand& c = kSettingCommands[kSamplingRateSetting];
  // A refusal also tells the caller there is no rate.
  if (!Supported(device, c) ||
      (!device.state.newFirmware && device.state.versionNumber <= kPadcOldDialectMinVersion)) {
    hertz = -1;
    return kErrRefused;
  }
  return RunSettingCommand(device, c, hertz, direction);
}

int32_t PortsCommand(DeviceLink& device, std::array<uint8_t, kPortCount>& ports,
                     int32_t direction) {
  const SettingCommand& c = kSettingCommands[kPortsSetting];
  // The direction is checked first so that an invalid call leaves `ports` unchanged.
  if (!ValidDirection(direction)) return kErrInvalidArgument;
  // A logger without port commands has no ports configured.
  if (Reading(direction) && !Supported(device, c)) ports.fill(0);
  // On a device without the ports bit the zero-filled ports are kept and this call returns -1.
  return RunSettingCommand(device, c, ports, direction);
}

int32_t DataParameterCommand(DeviceLink& device, int32_t& value, int32_t direction) {
  return RunSettingCommand(device, kSettingCommands[kDataParameterSetting], value, direction);
}

// An empty build line is a valid value on reads.
int32_t VarnBuildCommand(DeviceLink& device, FixedText<16>& build, int32_t direction) {
  return RunSettingCommand(device, kSettingCommands[kBuildSetting], build, direction);
}

int32_t RmodeCommand(DeviceLink& device, int32_t& mode, int32_t direction) {
  return RunSettingCommand(device, kSettingCommands[kRadioModeSetting], mode, direction);
}

namespace {

// Devices without "get -trait": whether a radio is fitted is worked out.
int32_t EmulatedTrait(DeviceLink& device, int32_t& trait) {
  const char* source = DeviceLogSource(device);
  // A device without the radio link commands is known to have no radio.
  if ((device.state.commandSet & kCmdRadioLink) == 0) {
    trait = kTraitKnown;
    return kResultOk;
  }
  // Over a relay link the connection itself runs through a radio, so a radio is taken as present
  // without asking.
  if (OnRelayLink(device)) {
    trait = kTraitKnown | kTraitRadio;
    LogMessage(device.log, LOG_VERBOSE, source, "TraitCommand (emulated): knows %d", trait);
    return kResultOk;
  }
  // Only the version is asked for; on return `flags` keeps kSettingRadioVersion only if the
  // version was found.
  uint32_t flags = kSettingRadioVersion;
  FixedText<8> version;
  int32_t rc = MSRadioCommand(device, nullptr, nullptr, &version, kDirectionRead, &flags);
  // Failures other than kErrNoRadio leave `trait` unchanged and report kResultNone; kErrNoRadio
  // yields kTraitKnown without kTraitRadio.
  if (rc < 0 && rc != kErrNoRadio) return kResultNone;
  trait = (flags & kSettingRadioVersion) != 0 ? (kTraitKnown | kTraitRadio) : kTraitKnown;
  LogMessage(device.log, LOG_VERBOSE, source, "TraitCommand (emulated): found %d", trait);
  return kResultOk;
}

}  // namespace

// Reads the trait: writes are never possible, FieldHarbor devices get a fixed value, devices with
// "get -trait" are asked, and the rest are worked out by EmulatedTrait.
int32_t TraitCommand(DeviceLink& device, int32_t& trait, int32_t direction) {
  const char* source = DeviceLogSource(device);
  if (!ValidDirection(direction)) return kErrInvalidArgument;
  if (!Reading(direction)) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "TraitCommand doesn't support setting device traits");
    return kErrNotPossible;
  }
  // FieldHarbor devices are taken to have a radio without asking.
  if (device.state.family == DeviceFamily::FieldHarbor) {
    trait = kTraitKnown | kTraitRadio;
    LogMessage(device.log, LOG_VERBOSE, source, "TraitCommand: set trait to %d for FieldHarbor",
               trait);
    return kResultOk;
  }
  const SettingCommand& c = kSettingCommands[kTraitSetting];
  if (!Supported(device, c)) return EmulatedTrait(device, trait);
  return RunSettingCommand(device, c, trait, direction);
}

namespace {

// Stores one read calibration factor; false when the device holds no valid
// factor there (0 or 255 and above).
bool StoreAdcFactor(uint8_t* slot, uint32_t value) {
  // The slot is still written, 0 here and 255 below, so the caller sees the clamped factor even
  // when it is marked invalid.
  if (value == 0) {
    *slot = 0;
    return false;
  }
  if (value >= kByteMax) {
    *slot = static_cast<uint8_t>(kByteMax);
    return false;
  }
  *slot = static_cast<uint8_t>(value);
  return true;
}

uint32_t AdcSum(const uint8_t* slopes, const uint8_t* offsets) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < kAdcChannels; ++i) sum += slopes[i] + offsets[i];
  // The low byte of the sum of all slopes and offsets; for example, five slopes of 100 and five
  // offsets of 50 give 750 % 256 = 238.
  return sum % 256;
}

int32_t WriteAdc(DeviceLink& device, const char* setName, const uint8_t* s, const uint8_t* o,
                 uint32_t start) {
  FixedText<96> command;
  uint32_t sum = 0;
  if ((device.state.commandSet & kCmdAdcSingle) != 0) {
    // In single mode only the first pair is sent, with its own checksum: slope 200 and offset 100
    // give 300 % 256 = 44.
    sum = (s[0] + o[0]) % 256;
    command.Format("set %s %u %u %u\r", setName, s[0], o[0], sum);
  } else {
    sum = AdcSum(s, o);
    command.Format("set %s %u %u %u %u %u %u %u %u %u %u %u\r", setName, s[0], o[0], s[1], o[1],
                   s[2], o[2], s[3], o[3], s[4], o[4], sum);
  }
  char answer[kSettingAnswerSize] = {};
  int32_t rc = Exchange(device, command.c_str(), answer, sizeof answer);
  if (rc < 0) return rc;
  // Only "OK" counts as success here, on both dialects.
  if (std::strstr(answer, "OK") == nullptr) return kErrNotRecognised;
  LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
             "ADCcalCommand set %s %u %u %u %u %u %u %u %u %u %u %u (%d ms)", setName, s[0], o[0],
             s[1], o[1], s[2], o[2], s[3], o[3], s[4], o[4], sum, ElapsedSince(start));
  return kResultOk;
}

int32_t ReadAdc(DeviceLink& device, const char* setName, uint8_t* s, uint8_t* o, uint32_t start) {
  const char* source = DeviceLogSource(device);
  FixedText<24> command;
  command.Format("get %s\r", setName);
  char answer[kAdcAnswerSize] = {};
  int32_t rc = Exchange(device, command.c_str(), answer, sizeof answer);
  if (rc < 0) return rc;
  uint32_t values[kAdcValueCount] = {};
  // At most kAdcValueCount numbers are taken from the answer.
  int32_t found = ParseUnsignedList(answer, values, kAdcValueCount);
  const bool single = (device.state.commandSet & kCmdAdcSingle) != 0;
  const int32_t expected = single ? kAdcSingleValueCount : kAdcValueCount;
  // The count must match exactly: 3 in single mode, 11 otherwise.
  if (found != expected) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "ADCcalCommand only found %d of %d cal %s factors (%d ms)", found, kAdcValueCount,
               setName, ElapsedSince(start));
    return kErrNotRecognised;
  }
  const int32_t pairs = single ? 1 : static_cast<int32_t>(kAdcChannels);
  bool valid = true;
  for (int32_t i = 0; i < pairs; ++i) {
    // StoreAdcFactor is called before `&& valid` so that every slot is still filled after an
    // invalid factor.
    valid = StoreAdcFactor(&s[i], values[2 * i]) && valid;
    valid = StoreAdcFactor(&o[i], values[2 * i + 1]) && valid;
  }
  // The checksum is the last number found: the third in single mode, the eleventh otherwise.
  uint32_t checksum = values[found - 1];
  if (AdcSum(s, o) != checksum) valid = false;
  LogMessage(device.log, LOG_VERBOSE, source,
             "ADCcalCommand found (%s) %s %u %u %u %u %u %u %u %u %u %u %u (%d ms)",
             valid ? "valid" : "not valid", setName, s[0], o[0], s[1], o[1], s[2], o[2], s[3], o[3],
             s[4], o[4], checksum, ElapsedSince(start));
  // Invalid factors yield -1, though they have already been stored in the caller's arrays.
  return valid ? kResultOk : kErrRefused;
}

}  // namespace

int32_t ADCcalCommand(DeviceLink& device, int32_t set, uint8_t* slopes, uint8_t* offsets,
                      int32_t direction) {
  uint32_t start = TickMs();
  // Only kAdcSet30 and kAdcSet15 are known; any other set is -11.
  const char* setName = set == kAdcSet30 ? "-adc30" : set == kAdcSet15 ? "-adc15" : nullptr;
  if (setName == nullptr) return kErrInvalidArgument;
  if (slopes == nullptr || offsets == nullptr) return kErrMissingArgument;
  if ((device.state.commandSet & kCmdAdcCal) == 0) return kErrRefused;
  if (!ValidDirection(direction)) return kErrInvalidArgument;
  // Reads and writes both send "get"/"set" with the set name, e.g. "get -adc30\r".
  int32_t rc = Reading(direction) ? ReadAdc(device, setName, slopes, offsets, start)
                                  : WriteAdc(device, setName, slopes, offsets, start);
  // -1 is not logged as an error here, since invalid factors already have their own verbose line.
  if (rc < 0 && rc != kErrRefused) {
    LogMessage(device.log, LOG_ERRORS, DeviceLogSource(device),
               "ADCcalCommand (%s) failed with error %d (%d ms)", setName, rc, ElapsedSince(start));
  }
  return rc;
}

namespace {

int32_t WriteTime(DeviceLink& device, int64_t* seconds, uint32_t start) {
  const char* source = DeviceLogSource(device);
  // Zero means "now": the system time moved to device seconds in local time, and the value sent is
  // stored back into *seconds.
  if (*seconds == 0) {
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
      LogMessage(device.log, LOG_ERRORS, source,
                 "DeviceTime failed to get system time with error %d", errno);
      return kErrNotRecognised;
    }
    *seconds = static_cast<int64_t>(now) - kUnixSecondsAt2000 + UtcOffsetSeconds();
  }
  const bool oldDialect = !device.state.newFirmware;
  // An answer with "OK" is accepted, and so is one with the prompt on the oldest dialect.
  auto accepted = [&](const char* answer) {
    return std::strstr(answer, "OK") != nullptr ||
           (oldDialect && std::strchr(answer, '>') != nullptr);
  };
  char answer[kTimeAnswerSize] = {};
  // Devices with kCmdClockSeconds take the clock as one number of device seconds.
  if ((device.state.commandSet & kCmdClockSeconds) != 0) {
    FixedText<32> command;
    command.Format("set -sec %lld\r", static_cast<long long>(*seconds));
    int32_t rc = Exchange(device, command.c_str(), answer, sizeof answer, kTimeTimeoutMs);
    if (rc < 0) return rc;
    if (!accepted(answer)) return kErrNotRecognised;
    LogMessage(device.log, LOG_VERBOSE, source, "DeviceTime set device varnseconds to %d (%d ms)",
               static_cast<int32_t>(*seconds), ElapsedSince(start));
    return kResultOk;
  }
  // Other devices take the time and then the date as two commands.
  CivilTime c = CivilFromDeviceSeconds(*seconds);
  FixedText<32> command;
  command.Format("set -t %d:%d:%d\r", c.hour, c.minute, c.second);
  int32_t rc = Exchange(device, command.c_str(), answer, sizeof answer, kTimeTimeoutMs);
  // The time command's answer only decides whether a line is logged; the date command's answer
  // decides the result.
  if (rc > 0 && std::strstr(answer, DialectMarker(device)) != nullptr) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "DeviceTime set device time to %d:%02d:%02d (%d ms)", c.hour, c.minute, c.second,
               ElapsedSince(start));
  }
  command.Format("set -d %d-%d-%d\r", c.year, c.month, c.day);
  rc = Exchange(device, command.c_str(), answer, sizeof answer, kTimeTimeoutMs);
  if (rc < 0) return rc;
  if (!accepted(answer)) return kErrNotRecognised;
  LogMessage(device.log, LOG_VERBOSE, source, "DeviceTime set device date to %d-%d-%d (%d ms)",
             c.year, c.month, c.day, ElapsedSince(start));
  return kResultOk;
}

int32_t ReadTime(DeviceLink& device, int64_t* seconds, uint32_t start) {
  const char* source = DeviceLogSource(device);
  const bool inSeconds = (device.state.commandSet & kCmdClockSeconds) != 0;
  // One of three queries: seconds where supported, "get -t" on the newer dialect, "time" on the
  // oldest.
  const char* command = inSeconds ? "get -sec\r" : device.state.newFirmware ? "get -t\r" : "time\r";
  char answer[kTimeAnswerSize] = {};
  int32_t rc = Exchange(device, command, answer, sizeof answer, kTimeTimeoutMs);
  // Every transaction error is reported as -30 here.
  if (rc < 0) return kErrNotRecognised;
  if (inSeconds) {
    int32_t value = 0;
    // A negative number also sets *seconds to 0 before -30 is returned.
    if (!ParseInt(answer, &value)) return kErrNotRecognised;
    if (value < 0) {
      *seconds = 0;
      return kErrNotRecognised;
    }
    *seconds = value;
    LogMessage(device.log, LOG_VERBOSE, source,
               "DeviceTime found device date/timr %ld VarnSeconds (%d ms)",
               static_cast<long>(*seconds), ElapsedSince(start));
    return kResultOk;
  }
  // The label contains a literal backslash; without a label the whole answer is parsed.
  const char* text = std::strstr(answer, "Date\\Time:");
  text = text != nullptr ? text + std::strlen("Date\\Time:") : answer;
  CivilTime c;
  // All six fields must be found and in range, or -30 is returned.
  if (ParseDateTime(text, &c) < 6 || !PlausibleCivil(c)) return kErrNotRecognised;
  *seconds = DeviceSecondsFromCivil(c);
  LogMessage(device.log, LOG_VERBOSE, source,
             "DeviceTime found device date/time %d-%d-%d %d:%02d:%02d or %ld (%d ms)", c.year,
             c.month, c.day, c.hour, c.minute, c.second, static_cast<long>(*seconds),
             ElapsedSince(start));
  return kResultOk;
}

}  // namespace

// Reads or writes the logger clock as device seconds. Null `seconds` is -5; without kCmdClock
// *seconds becomes -1; a failed read also sets -1, while a failed write keeps whatever was put
// into *seconds.
int32_t DeviceTime(DeviceLink& device, int64_t* seconds, int32_t direction) {
  uint32_t start = TickMs();
  if (seconds == nullptr) return kErrMissingArgument;
  if ((device.state.commandSet & kCmdClock) == 0) {
    *seconds = -1;
    return kErrRefused;
  }
  if (!ValidDirection(direction)) return kErrInvalidArgument;
  int32_t rc =
      Reading(direction) ? ReadTime(device, seconds, start) : WriteTime(device, seconds, start);
  if (rc < 0) {
    if (Reading(direction)) *seconds = -1;
    Failed(device, "DeviceTime", rc, start);
  }
  return rc;
}

namespace {

// Added into RadioTally.errors; each is added at most once per call, so the sum is a bit set, e.g.
// 1 + 8 = 9 for a failed channel and a failed save.
constexpr int32_t kRq7MissingChannel = 1;
constexpr int32_t kRq7MissingSubchannel = 2;
constexpr int32_t kRq7MissingVersion = 4;
constexpr int32_t kRq7SaveFailed = 8;

bool AnswerHasOK(DeviceLink& device, const char* command, uint32_t timeoutMs) {
  char answer[kSettingAnswerSize] = {};
  // 'K' ends the read at the last letter of "OK".
  int32_t rc = Exchange(device, command, answer, sizeof answer, timeoutMs, 'K');
  return rc > 0 && std::strstr(answer, "OK") != nullptr;
}

// Reads one AT value ("ATHP", "ATDT") as hexadecimal, at most `maxValue`.
bool ReadAtHex(DeviceLink& device, const char* command, int32_t maxValue, int32_t* value) {
  char answer[kSettingAnswerSize] = {};
  // AT answers end at a carriage return and hold a bare hexadecimal value.
  int32_t rc = Exchange(device, command, answer, sizeof answer, kAtCommandTimeoutMs, '\r');
  uint32_t v = 0;
  // Values above `maxValue` count as not found, and *value is left untouched.
  if (rc <= 0 || !ParseHex(answer, &v) || v > static_cast<uint32_t>(maxValue)) {
    return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

// `done` collects the kSettingRadio* bits that succeeded; `errors` sums the kRq7* codes of the
// parts that failed.
struct RadioTally {
  uint32_t done = 0;
  int32_t errors = 0;
};

void Rq7Write(DeviceLink& device, int32_t* channel, int32_t* subchannel, uint32_t flags,
              RadioTally& tally, uint32_t start) {
  const char* source = DeviceLogSource(device);
  FixedText<24> command;
  if ((flags & kSettingRadioChannel) != 0 && channel != nullptr) {
    // Formatted before the sign check, but a negative channel is never sent, because the check
    // short-circuits and counts it as an error.
    command.Format("ATHP%X\r", static_cast<unsigned>(*channel));
    if (*channel >= 0 && AnswerHasOK(device, command.c_str(), kAtCommandTimeoutMs)) {
      tally.done |= kSettingRadioChannel;
      LogMessage(device.log, LOG_VERBOSE, source, "Rq7Config set rch to %d (%d ms)", *channel,
                 ElapsedSince(start));
    } else {
      tally.errors += kRq7MissingChannel;
    }
  }
  if ((flags & kSettingRadioSubchannel) != 0 && subchannel != nullptr) {
    command.Format("ATDT%X\r", static_cast<unsigned>(*subchannel));
    if (*subchannel >= 0 && AnswerHasOK(device, command.c_str(), kAtCommandTimeoutMs)) {
      tally.done |= kSettingRadioSubchannel;
      LogMessage(device.log, LOG_VERBOSE, source, "Rq7Config set rsch to %d (%d ms)", *subchannel,
                 ElapsedSince(start));
    } else {
      tally.errors += kRq7MissingSubchannel;
    }
  }
  // The save is sent even when no value was asked for; failing to save adds 8.
  if (AnswerHasOK(device, "ATWR\r", kAtSaveTimeoutMs)) {
    LogMessage(device.log, LOG_VERBOSE, source, "Rq7Config saved configuration (%d ms)",
               ElapsedSince(start));
  } else {
    tally.errors += kRq7SaveFailed;
  }
}

// Reads nothing back to the modem's memory: no ATWR is sent here.
void Rq7Read(DeviceLink& device, int32_t* channel, int32_t* subchannel, FixedText<8>* version,
             uint32_t flags, RadioTally& tally, uint32_t start) {
  const char* source = DeviceLogSource(device);
  if ((flags & kSettingRadioChannel) != 0 && channel != nullptr) {
    // Channels are hex values 0 to 6; subchannels are hex values up to 0xFFFF.
    if (ReadAtHex(device, "ATHP\r", kRadioChannelMax, channel)) {
      tally.done |= kSettingRadioChannel;
      LogMessage(device.log, LOG_VERBOSE, source, "Rq7Config found rch %d (%d ms)", *channel,
                 ElapsedSince(start));
    } else {
      LogMessage(device.log, LOG_VERBOSE, source, "Rq7Config could not find rch (%d ms)",
                 ElapsedSince(start));
      tally.errors += kRq7MissingChannel;
    }
  }
  if ((flags & kSettingRadioSubchannel) != 0 && subchannel != nullptr) {
    if (ReadAtHex(device, "ATDT\r", kRadioSubchannelMax, subchannel)) {
      tally.done |= kSettingRadioSubchannel;
      LogMessage(device.log, LOG_VERBOSE, source, "Rq7Config found rsch %d (%d ms)", *subchannel,
                 ElapsedSince(start));
    } else {
      LogMessage(device.log, LOG_VERBOSE, source, "Rq7Config could not find rsch (%d ms)",
                 ElapsedSince(start));
      tally.errors += kRq7MissingSubchannel;
    }
  }
  if ((flags & kSettingRadioVersion) != 0 && version != nullptr) {
    char answer[kSettingAnswerSize] = {};
    int32_t rc = Exchange(device, "ATVR\r", answer, sizeof answer, kAtCommandTimeoutMs, '\r');
    // The version is the first word of the answer, taken as it stands.
    if (rc > 0 && ParseWord(answer, *version)) {
      tally.done |= kSettingRadioVersion;
      LogMessage(device.log, LOG_VERBOSE, source, "Rq7Config found rver %s (%d ms)",
                 version->c_str(), ElapsedSince(start));
    } else {
      LogMessage(device.log, LOG_VERBOSE, source, "Rq7Config could not find rver (%d ms)",
                 ElapsedSince(start));
      tally.errors += kRq7MissingVersion;
    }
  }
}

}  // namespace

// Talks to the radio modem in AT command mode. On input *flags names the values to handle; on
// output it holds the ones that succeeded. The value pointers may be null.
int32_t Rq7Config(DeviceLink& device, int32_t* channel, int32_t* subchannel, FixedText<8>* version,
                  int32_t direction, uint32_t* flags) {
  const char* source = DeviceLogSource(device);
  uint32_t start = TickMs();
  if (flags == nullptr) return kErrMissingArgument;
  if (!ValidDirection(direction)) return kErrInvalidArgument;
  char answer[kSettingAnswerSize] = {};
  // "+++" has no carriage return; the answer is read up to the 'K' of "OK".
  int32_t rc = Exchange(device, "+++", answer, sizeof answer, kAtModeTimeoutMs, 'K');
  if (rc < 0 || std::strstr(answer, "OK") == nullptr) {
    LogMessage(device.log, LOG_ERRORS, source,
               "Rq7Config failed to get into AT command mode: %d (%d ms)", rc, ElapsedSince(start));
    *flags = 0;
    return kErrRadioConfig;
  }
  RadioTally tally;
  if (Reading(direction)) {
    Rq7Read(device, channel, subchannel, version, *flags, tally, start);
  } else {
    Rq7Write(device, channel, subchannel, *flags, tally, start);
  }
  *flags = tally.done;
  rc = Exchange(device, "ATCN\r", answer, sizeof answer, kAtCommandTimeoutMs, 'K');
  // An answer without "OK" becomes -1.
  if (rc > 0 && std::strstr(answer, "OK") == nullptr) rc = kErrRefused;
  if (rc < 0) {
    LogMessage(device.log, LOG_ERRORS, source,
               "Rq7Config failed to get out of AT command mode: %d (%d ms)", rc,
               ElapsedSince(start));
    // The pause follows every exit attempt, failed or not, giving the modem time to settle.
    VSPause(device, kRadioSettlePauseMs);
    return rc;
  }
  int32_t result = kResultOk;
  if (tally.errors != 0) {
    // Some done and some failed is kErrPartlyFailed; all asked values failed is kErrRadioConfig.
    result = tally.done != 0 ? kErrPartlyFailed : kErrRadioConfig;
    LogMessage(device.log, LOG_ERRORS, source, "Rq7Config failed with error %d and %d (%d ms)",
               result, tally.errors, ElapsedSince(start));
  }
  VSPause(device, kRadioSettlePauseMs);
  return result;
}

namespace {

// Reading the radio values of MSRadioCommand: 1 found, 0 empty answer or not
// found, kErrNoRadio, or a transaction error.
int32_t ReadRadioValue(DeviceLink& device, const char* command, char* answer, uint32_t size) {
  int32_t rc = Exchange(device, command, answer, size);
  // An empty answer is kResultNone, which the callers retry.
  if (rc == kErrEmptyAnswer) return kResultNone;
  if (rc < 0) return rc;
  // The device states in its answer that no radio is fitted.
  if (std::strstr(answer, "No Radio") != nullptr) return kErrNoRadio;
  return kResultOk;
}

bool IsRadioVersion(const FixedText<8>& word) {
  // "1A2F" passes; "1A2" and "1A2G" fail.
  if (word.size() != kRadioVersionDigits) return false;
  for (char c : word.view()) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// One radio value read with retries; sets tally on success, returns the
// last result.
int32_t MSReadVersion(DeviceLink& device, FixedText<8>* version, RadioTally& tally,
                      uint32_t start) {
  int32_t rc = kResultNone;
  // Up to device.tries attempts; with tries at 0 the result is kResultNone and "could not find" is
  // logged.
  for (uint32_t i = 0; i < device.tries; ++i) {
    char answer[kSettingAnswerSize] = {};
    rc = ReadRadioValue(device, "get -rver\r", answer, sizeof answer);
    if (rc <= 0) {
      // kErrNoRadio ends the retries at once; empty answers and transaction errors are tried
      // again.
      if (rc == kErrNoRadio) return rc;
      continue;
    }
    FixedText<8> word;
    // A version word starting with "00" is taken to mean no radio.
    if (ParseWord(AfterFirstCR(answer), word) && word.view().substr(0, 2) == "00") {
      return kErrNoRadio;
    }
    if (IsRadioVersion(word)) {
      *version = word.view();
      tally.done |= kSettingRadioVersion;
      LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
                 "MSRadioCommand found rver %s (%d ms)", version->c_str(), ElapsedSince(start));
      return kResultOk;
    }
    // A word that is not a version counts as -30 and is tried again.
    rc = kErrNotRecognised;
  }
  LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
             "MSRadioCommand could not find rver (%d ms)", ElapsedSince(start));
  return rc;
}

int32_t MSReadHex(DeviceLink& device, const char* command, const char* label, int32_t max,
                  int32_t* value, uint32_t flag, RadioTally& tally, uint32_t start) {
  int32_t rc = kResultNone;
  for (uint32_t i = 0; i < device.tries; ++i) {
    char answer[kSettingAnswerSize] = {};
    rc = ReadRadioValue(device, command, answer, sizeof answer);
    if (rc <= 0) {
      if (rc == kErrNoRadio) return rc;
      continue;
    }
    uint32_t v = 0;
    // Values above `max` are treated like an unreadable answer and retried.
    if (ParseHex(AfterFirstCR(answer), &v) && v <= static_cast<uint32_t>(max)) {
      *value = static_cast<int32_t>(v);
      tally.done |= flag;
      LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
                 "MSRadioCommand found %s %d (%d ms)", label, *value, ElapsedSince(start));
      return kResultOk;
    }
    rc = kErrNotRecognised;
  }
  LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
             "MSRadioCommand could not find %s (%d ms)", label, ElapsedSince(start));
  return rc;
}

int32_t MSWriteHex(DeviceLink& device, uint32_t flag, int32_t value, RadioTally& tally,
                   uint32_t start) {
  // Any flag other than kSettingRadioChannel is treated as the subchannel.
  const bool channel = flag == kSettingRadioChannel;
  const char* label = channel ? "rch" : "rsch";
  // Out-of-range values are rejected before anything is sent, without a log line.
  if (value < 0 || value > (channel ? kRadioChannelMax : kRadioSubchannelMax)) {
    return kErrInvalidArgument;
  }
  FixedText<32> command;
  if (channel) {
    command.Format("set -rch %X\r", static_cast<unsigned>(value));
  } else {
    command.Format("set -rsch %X\r", static_cast<unsigned>(value));
  }
  // The oldest loggers answer for themselves and for their modem.
  const char* marker = device.state.family == DeviceFamily::Qv3 ? "OK\r\rOK" : "OK";
  int32_t rc = kErrNotRecognised;
  // Each attempt sends the whole command again; the last failure is returned.
  for (uint32_t i = 0; i < device.tries; ++i) {
    rc = WriteSetting(device, command.c_str(), marker);
    if (rc > 0) {
      tally.done |= flag;
      LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
                 "MSRadioCommand set %s to %d (%d ms)", label, value, ElapsedSince(start));
      return kResultOk;
    }
  }
  return rc;
}

int32_t MSRadioOverRelay(DeviceLink& device, int32_t* channel, int32_t* subchannel,
                         int32_t direction, uint32_t* flags) {
  const char* source = DeviceLogSource(device);
  // Over the radio link the values can only be read.
  if (!Reading(direction)) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "MSRadioCommand can't set radio parameters while connected over the radio");
    *flags = 0;
    return kErrNotPossible;
  }
  int32_t ch = 0;
  int32_t sub = 0;
  int32_t result = kResultOk;
  // When the connection request names a radio modem, its channel and subchannel are reported
  // without asking the device.
  if (device.request.radioModem != 0) {
    ch = device.request.radioChannel;
    sub = device.request.radioSubchannel;
    *flags = kSettingRadioChannel | kSettingRadioSubchannel;
    LogMessage(device.log, LOG_VERBOSE, source,
               "MSRadioCommand knows the RCH is %d and RSCH is %d (can't get RVER)", ch, sub);
  } else {
    *flags = kSettingRadioChannel | kSettingRadioSubchannel;
    // Otherwise the modem is asked in AT command mode for both values; Rq7Config narrows *flags to
    // those it found.
    result = Rq7Config(device, &ch, &sub, nullptr, kDirectionRead, flags);
    LogMessage(device.log, LOG_VERBOSE, source,
               "MSRadioCommand asked the Rq7 and found the RCH is %d and RSCH is %d (can't get "
               "RVER)",
               ch, sub);
  }
  // Only values marked as found are copied out; the others are left as they were.
  if (channel != nullptr && (*flags & kSettingRadioChannel) != 0) *channel = ch;
  if (subchannel != nullptr && (*flags & kSettingRadioSubchannel) != 0) *subchannel = sub;
  return result;
}

// The oldest loggers pass "term" through to their modem, which then takes
// AT commands directly.
int32_t MSRadioThroughTerm(DeviceLink& device, int32_t* channel, int32_t* subchannel,
                           FixedText<8>* version, int32_t direction, uint32_t* flags) {
  uint32_t written = 0;
  // Sent raw without waiting for an answer, since after this the modem answers in its place.
  TraceText(device, kTraceCommands, "term\r");
  VSWrite(device, "term\r", 5, &written);
  VSPause(device, kTermPauseMs);
  int32_t result = Rq7Config(device, channel, subchannel, version, direction, flags);
  VSPause(device, kTermPauseMs);
  char answer[kSettingAnswerSize] = {};
  // The second "term" ends the pass-through; its answer is not checked, and Rq7Config's result is
  // returned.
  Exchange(device, "term\r", answer, sizeof answer);
  return result;
}

}  // namespace

// Reads or writes the radio channel, subchannel and version. *flags names the values asked for and
// returns those handled; the path depends on relay link, dialect and family.
int32_t MSRadioCommand(DeviceLink& device, int32_t* channel, int32_t* subchannel,
                       FixedText<8>* version, int32_t direction, uint32_t* flags) {
  const char* source = DeviceLogSource(device);
  uint32_t start = TickMs();
  if (flags == nullptr) return kErrMissingArgument;
  // No radio link commands: nothing handled, -1.
  if ((device.state.commandSet & kCmdRadioLink) == 0) {
    *flags = 0;
    return kErrRefused;
  }
  if (!ValidDirection(direction)) return kErrInvalidArgument;
  if (OnRelayLink(device)) return MSRadioOverRelay(device, channel, subchannel, direction, flags);
  if (!device.state.newFirmware) {
    // On the oldest dialect only Qv3 loggers can reach their modem, through "term".
    if (device.state.family != DeviceFamily::Qv3) return kErrPortClosed;
    return MSRadioThroughTerm(device, channel, subchannel, version, direction, flags);
  }
  const uint32_t asked = *flags;
  RadioTally tally;
  int32_t result = kResultNone;
  // Records the first non-OK result, or the latest one; kErrNoRadio, once recorded, is never
  // replaced.
  auto note = [&result](int32_t rc) {
    if (rc != kResultOk && result != kErrNoRadio) result = rc;
  };
  if (!Reading(direction)) {
    if ((asked & kSettingRadioChannel) != 0 && channel != nullptr) {
      note(MSWriteHex(device, kSettingRadioChannel, *channel, tally, start));
    }
    if ((asked & kSettingRadioSubchannel) != 0 && subchannel != nullptr) {
      note(MSWriteHex(device, kSettingRadioSubchannel, *subchannel, tally, start));
    }
  } else {
    if ((asked & kSettingRadioVersion) != 0 && version != nullptr) {
      note(MSReadVersion(device, version, tally, start));
    }
    // Once no radio has been reported, the channel reads are skipped.
    if (result != kErrNoRadio && (asked & kSettingRadioChannel) != 0 && channel != nullptr) {
      note(MSReadHex(device, "get -rch\r", "rch", kRadioChannelMax, channel, kSettingRadioChannel,
                     tally, start));
    }
    if (result != kErrNoRadio && (asked & kSettingRadioSubchannel) != 0 && subchannel != nullptr) {
      note(MSReadHex(device, "get -rsch\r", "rsch", kRadioSubchannelMax, subchannel,
                     kSettingRadioSubchannel, tally, start));
    }
  }
  *flags = tally.done;
  // Nothing found with no radio, or nothing asked at all, returns kErrNoRadio or kResultNone with
  // a verbose line.
  if ((result == kResultNone || result == kErrNoRadio) && tally.done == 0) {
    LogMessage(device.log, LOG_VERBOSE, source, "MSRadioCommand couldn't find a radio (%d ms)",
               ElapsedSince(start));
    return result;
  }
  // For example, with channel and subchannel asked and only the channel done, failed is the
  // subchannel bit and the result is kErrPartlyFailed.
  const uint32_t failed = asked & kSettingRadioAll & ~tally.done;
  if (failed == 0) return kResultOk;
  // A failure recorded only as kResultNone or kResultOk is turned into -30.
  if (result >= 0) result = kErrNotRecognised;
  if (tally.done != 0) result = kErrPartlyFailed;
  LogMessage(device.log, LOG_ERRORS, source,
             "MSRadioCommand failed with error %d setting %d (%d ms)", result,
             static_cast<int32_t>(failed), ElapsedSince(start));
  return result;
}

namespace {

// The flags a single "show" answer clears from the remaining work.
constexpr uint32_t kShowCovered = kSettingName | kSettingSerialNumber | kSettingWake |
                                  kSettingRadioMode;  // cleared by one "show"
// The flags counted as obtained when "show" or the old-dialect identity step succeeds; the serial
// number is cleared without being counted.
constexpr uint32_t kShowObtains =
    kSettingName | kSettingIdentity | kSettingWake | kSettingRadioMode;
// Remaining flags that make a read on the oldest dialect run "show"; the serial number alone does
// not.
constexpr uint32_t kShowTriggers = kSettingName | kSettingWake | kSettingRadioMode;

// The order in which DeviceSettings runs the simple one-value commands.
constexpr uint32_t kSimpleOrder[] = {kSettingName,         kSettingSerialNumber, kSettingWake,
                                     kSettingSamplingRate, kSettingPorts,        kSettingTrait,
                                     kSettingRadioMode};
// Run only after the radio step.
constexpr uint32_t kLateOrder[] = {kSettingDataParameter, kSettingBuild, kSettingAdc30,
                                   kSettingAdc15};

// Progress of one DeviceSettings call: `remaining` holds the flags still to run, `obtained` the
// flags that succeeded.
struct SettingsRun {
  DeviceLink& device;
  bool reading;
  uint32_t remaining = 0;
  uint32_t obtained = 0;
  bool tooOld = false;  // the identity step found firmware too old for "show"
};

// Requires the newer dialect, so oldest-dialect loggers always run VerCommand in the identity
// step.
bool IdentityKnown(const LoggerSettings& s) {
  return s.family != DeviceFamily::Unknown && s.newFirmware && !s.versionText.empty() &&
         s.versionNumber != 0;
}

int32_t RunIdentity(SettingsRun& run) {
  LoggerSettings& st = run.device.state;
  // Writes need no identity; the flag is just cleared.
  if (!run.reading) {
    run.remaining &= ~kSettingIdentity;
    return kResultOk;
  }
  int32_t rc = IdentityKnown(st) ? kResultOk : VerCommand(run.device, false);
  // On the oldest dialect the identity step also stands for "show", so the covered flags are
  // cleared and counted as obtained on success.
  if (OldDialectLogger(run.device)) {
    run.remaining &= ~(kShowCovered | kSettingIdentity);
    if (rc == kErrNotApplicable) {
      LogMessage(run.device.log, LOG_VERBOSE, DeviceLogSource(run.device),
                 "DeviceSettings: old StoreKeeper model 007 not supported");
      // Makes DeviceSettings stop at once with this result.
      run.tooOld = true;
      return rc;
    }
    if (rc > 0) run.obtained |= kShowObtains;
    return rc;
  }
  run.remaining &= ~kSettingIdentity;
  if (rc > 0) run.obtained |= kSettingIdentity;
  return rc;
}

int32_t RunShow(SettingsRun& run) {
  run.remaining &= ~kShowCovered;
  // The answer fills device.state; the covered flags are cleared before the call so that a failure
  // is not repeated.
  int32_t rc = ParseShowCommand(run.device, nullptr);
  if (rc > 0) run.obtained |= kShowObtains;
  return rc;
}

int32_t RunSimple(SettingsRun& run, uint32_t flag) {
  DeviceLink& d = run.device;
  LoggerSettings& st = d.state;
  const int32_t dir = run.reading ? kDirectionRead : kDirectionWrite;
  switch (flag) {
    case kSettingName:
      return NameCommand(d, st.deviceName, dir);
    case kSettingSerialNumber:
      return SNCommand(d, st.serialNumber, dir);
    case kSettingWake:
      return WakeCommand(d, st.wakeInterval, dir);
    case kSettingSamplingRate:
      return PADCCommand(d, st.samplingRate, dir);
    case kSettingPorts:
      return PortsCommand(d, st.ports, dir);
    case kSettingTrait:
      // The trait cannot be written, so a write step returns kResultNone and is not counted.
      return run.reading ? TraitCommand(d, st.trait, dir) : kResultNone;
    case kSettingRadioMode:
      return RmodeCommand(d, st.radioMode, dir);
    case kSettingDataParameter:
      return DataParameterCommand(d, st.dataParameter, dir);
    case kSettingBuild:
      return VarnBuildCommand(d, st.build, dir);
    case kSettingAdc30:
      return ADCcalCommand(d, kAdcSet30, st.adc30Slopes.data(), st.adc30Offsets.data(), dir);
    // Reached only for kSettingAdc15, since RunNext passes only flags from the two order arrays.
    default:
      return ADCcalCommand(d, kAdcSet15, st.adc15Slopes.data(), st.adc15Offsets.data(), dir);
  }
}

int32_t RunRadio(SettingsRun& run) {
  LoggerSettings& st = run.device.state;
  uint32_t flags = run.remaining & kSettingRadioAll;
  run.remaining &= ~kSettingRadioAll;
  // An unknown trait leaves the radio possible; a known trait without kTraitRadio rules it out.
  const bool radioPossible = (st.trait & kTraitKnown) == 0 || (st.trait & kTraitRadio) != 0;
  // A device known to have no radio is not asked, and the step counts as failed.
  if (run.reading && !radioPossible) return kErrRadioConfig;
  int32_t rc = MSRadioCommand(run.device, &st.radioChannel, &st.radioSubchannel, &st.radioVersion,
                              run.reading ? kDirectionRead : kDirectionWrite, &flags);
  // All radio flags are run in one step, and the ones handled are added to `obtained`.
  run.obtained |= flags;
  return rc;
}

int32_t RunOneFlag(SettingsRun& run, uint32_t flag) {
  // Cleared before the run, so a failing command is not tried again unless a re-login restores the
  // flags.
  run.remaining &= ~flag;
  int32_t rc = RunSimple(run, flag);
  if (rc > 0) run.obtained |= flag;
  return rc;
}

// Runs the command of the first remaining flag. `ran` is false when none
// of the remaining flags is known (the loop then ends).
int32_t RunNext(SettingsRun& run, bool* ran) {
  *ran = true;
  // Priority: identity, then "show" on old-dialect reads, then the simple order, the radio step
  // and the late order.
  if ((run.remaining & kSettingIdentity) != 0) return RunIdentity(run);
  if (run.reading && OldDialectLogger(run.device) && (run.remaining & kShowTriggers) != 0) {
    return RunShow(run);
  }
  for (uint32_t flag : kSimpleOrder) {
    if ((run.remaining & flag) != 0) return RunOneFlag(run, flag);
  }
  if ((run.remaining & kSettingRadioAll) != 0) return RunRadio(run);
  for (uint32_t flag : kLateOrder) {
    if ((run.remaining & flag) != 0) return RunOneFlag(run, flag);
  }
  *ran = false;
  return kResultOk;
}

// Used for progress reporting, e.g. 0b1011 counts 3.
int32_t CountFlags(uint32_t flags) { return static_cast<int32_t>(std::popcount(flags)); }

}  // namespace

// Reads or writes the settings named in *flags. Writes first copy *record into device.state; reads
// copy device.state back into *record. On return *flags holds the settings obtained.
int32_t DeviceSettings(DeviceLink& device, LoggerSettings* record, uint32_t* flags,
                       int32_t direction) {
  if (record == nullptr || flags == nullptr) return kErrMissingArgument;
  if (!ValidDirection(direction)) return kErrInvalidArgument;
  // Progress is reported, and cancellation is honoured, only when the options ask for it.
  const bool polling = device.options.cancelPolling != 0;
  SettingsRun run{device, Reading(direction), *flags, 0};
  if (!run.reading) device.state = *record;
  if (run.reading) {
    // A known version number means the identity is already present; otherwise it is read first.
    if (device.state.versionNumber > 0) {
      run.obtained |= kSettingIdentity;
    } else {
      run.remaining |= kSettingIdentity;
    }
    // Radio reads pull in the trait so that RunRadio can tell whether a radio exists.
    if ((run.remaining & kSettingRadioAll) != 0) run.remaining |= kSettingTrait;
  }
  // Counts only the flags the caller asked for, not the ones added above.
  const int32_t total = CountFlags(*flags);
  int32_t result = kResultOk;
  int32_t last = kResultOk;
  uint32_t notedFlags = 0;
  int32_t notedResult = kResultOk;
  uint32_t retries = 0;
  bool firstPass = true;
  while (true) {
    if (polling && !ProgressGoOn(device, total, CountFlags(run.obtained), kProgressPhaseStep)) {
      LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
                 "DeviceSettings canceled by user after getting %d of %d settings",
                 CountFlags(run.obtained), total);
      ProgressGoOn(device, total, CountFlags(run.obtained), kProgressPhaseEnd);
      return kErrCancelled;
    }
    // These errors end the loop with the last step's error as the result.
    if (last == kErrEcho || last == kErrRelayActive || last == kErrUninitialised) {
      result = last;
      break;
    }
    // Any failed step makes the overall result kErrPartlyFailed, with a short pause before the
    // next step.
    if (last < 0) {
      result = kErrPartlyFailed;
      VSPause(device, kRetryPauseMs);
    }
    if (last == kErrPortClosed) {
      // Up to device.tries re-logins in a row; none is tried over a relay link.
      if (++retries >= device.tries || OnRelayLink(device)) {
        result = kErrPortClosed;
        break;
      }
      int32_t rc = DeviceLogin(device, &device.request.deviceName, device.request.loginText.c_str(),
                               &device.request.baudCode);
      if (rc < 0) {
        result = rc == kErrNoAnswer ? kErrPortClosed : rc;
        break;
      }
      LogMessage(device.log, LOG_VERBOSE, "******", "DeviceSettings re-connected to device");
      // Restores the flags and result from before the failed step, so that the step runs again on
      // the new connection; e.g. a wake read that found the port closed is repeated after the
      // login.
      run.remaining = notedFlags;
      result = notedResult;
    } else {
      // Ends when nothing remains or when a pass cleared no flag, as when only unknown bits
      // remain.
      if (run.remaining == 0 || (!firstPass && run.remaining == notedFlags)) break;
      notedFlags = run.remaining;
      notedResult = result;
      retries = 0;
    }
    firstPass = false;
    bool ran = false;
    last = RunNext(run, &ran);
    // The identity step found a model too old for these commands.
    if (run.tooOld) {
      result = last;
      break;
    }
    // With nothing left to run, the last result is reset so that the loop's checks end it.
    if (!ran) last = kResultOk;
  }
  // A call that asked for something, obtained nothing and met no error reports -1.
  if (run.obtained == 0 && result == kResultOk && *flags != 0) result = kErrRefused;
  *flags = run.obtained;
  if (run.reading) {
    // Obtained flags accumulate in the device state across calls.
    device.state.flags |= run.obtained;
    *record = device.state;
  }
  // A final progress report that shows the work as complete.
  if (polling) ProgressGoOn(device, total, total, kProgressPhaseEnd);
  return result;
}

}  // namespace varn

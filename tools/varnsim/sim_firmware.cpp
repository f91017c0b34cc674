// The normal firmware's command interpreter: one command line in, one answer
// out. Setting commands are in sim_settings.cpp.
#include <cctype>
#include <cstdio>
#include <ctime>

#include "sim_core.h"

namespace varn::sim {
namespace {

constexpr const char* kBootWord = "ZUPH";
constexpr const char* kPrivilegedPassword = "*5837";
// Indexed by the code given to "set -baud": code 2 selects 38400, and any code outside 0 to 4 is
// an error.
const uint32_t kDeviceBauds[] = {9600, 19200, 38400, 57600, 115200};

struct Words {
  std::string_view verb;
  std::string_view rest;
};

// Splits at the first space only: "set -t 12:00:00" gives verb "set" and rest "-t 12:00:00". A
// line without a space gives an empty rest.
Words SplitVerb(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

// Digits with an optional minus sign and nothing else: the firmware takes
// no blank or plus sign before a number, nor anything after it.
bool ParseLong(std::string_view text, long long* value) {
  // Eighteen characters keep any accepted number inside long long, so strtoll never saturates. A
  // lone "-" fails because strtoll then consumes nothing.
  if (text.empty() || text.size() > 18) return false;
  if (!std::isdigit(static_cast<unsigned char>(text[0])) && text[0] != '-') return false;
  std::string copy(text);
  char* end = nullptr;
  long long v = std::strtoll(copy.c_str(), &end, 10);
  if (end == copy.c_str() || *end != '\0') return false;
  *value = v;
  return true;
}

// `count` unsigned decimal fields separated by exactly `separator`, as
// "set -t" and "set -d" carry them.
bool ParseFields(std::string_view text, char separator, int count, int* fields) {
  constexpr size_t kFieldDigitsMax = 4;
  for (int i = 0; i < count; ++i) {
    size_t end = i + 1 < count ? text.find(separator) : text.size();
    if (end == std::string_view::npos) return false;
    std::string_view field = text.substr(0, end);
    if (field.empty() || field.size() > kFieldDigitsMax) return false;
    int value = 0;
    for (char c : field) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + (c - '0');
    }
    fields[i] = value;
    text.remove_prefix(i + 1 < count ? end + 1 : end);
  }
  return true;
}

bool IsLogger(const SimInstrument& inst) { return inst.type->dialect == SimDialect::kLogger; }

// Only loggers are limited by their command-set bits; every other dialect accepts the command.
bool Supports(const SimInstrument& inst, uint32_t bit) {
  return !IsLogger(inst) || (inst.commandSet & bit) != 0;
}

// The loggers by their command set; of the other instruments those whose
// clock is set in seconds since 2000 (the Fieldmon's command set says so).
bool CountsSeconds(const SimInstrument& inst) {
  if ((inst.commandSet & kCmdSeconds) != 0) return true;
  std::string_view code = inst.type->code;
  return !IsLogger(inst) && (code == "DSVG" || code == "QX60" || code == "W4X");
}

// Setting the clock changes only the offset from the host's local time, so the device clock keeps
// running between commands.
int64_t DeviceSeconds(const SimInstrument& inst) {
  return LocalSecondsSince2000() + inst.clockOffsetSeconds;
}

// Device seconds count a local calendar; gmtime on them gives its fields.
std::tm DeviceCalendar(const SimInstrument& inst) {
  std::time_t t = static_cast<std::time_t>(DeviceSeconds(inst) + kUnixSecondsAt2000);
  std::tm fields{};
  gmtime_r(&t, &fields);
  return fields;
}

// timegm normalises out-of-range fields, so a day of 31 in a 30-day month becomes the first of the
// next month. The offset is chosen so that DeviceSeconds reads the new calendar from now on.
void SetDeviceCalendar(SimInstrument& inst, std::tm fields) {
  int64_t seconds = static_cast<int64_t>(timegm(&fields)) - kUnixSecondsAt2000;
  inst.clockOffsetSeconds = seconds - LocalSecondsSince2000();
}

void GetVersion(SimInstrument& inst) {
  if (inst.oldDialect) {
    FirmwareAnswerUnknown(inst);
    return;
  }
  FirmwareAnswer(inst, std::string(inst.type->code) + " " + inst.version);
}

void GetClockText(SimInstrument& inst) {
  std::tm t = DeviceCalendar(inst);
  char text[64];
  // Year, month, day and hour are printed without padding, while minutes and seconds always have
  // two digits.
  std::snprintf(text, sizeof text, "Date\\Time: %d-%d-%d %d:%02d:%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  FirmwareAnswer(inst, text);
}

void SetTimeOfDay(SimInstrument& inst, std::string_view value) {
  int f[3] = {};
  if (!ParseFields(value, ':', 3, f) || f[0] > 23 || f[1] > 59 || f[2] > 59) {
    FirmwareAnswerError(inst);
    return;
  }
  // Starts from the device's current calendar, so the date is kept and only the time of day
  // changes.
  std::tm t = DeviceCalendar(inst);
  t.tm_hour = f[0];
  t.tm_min = f[1];
  t.tm_sec = f[2];
  SetDeviceCalendar(inst, t);
  FirmwareAnswerOk(inst);
}

void SetDate(SimInstrument& inst, std::string_view value) {
  int f[3] = {};
  // The day is checked only against 31; SetDeviceCalendar carries any overflow into the following
  // month.
  if (!ParseFields(value, '-', 3, f) || f[0] < 2000 || f[0] > 2099 || f[1] < 1 || f[1] > 12 ||
      f[2] < 1 || f[2] > 31) {
    FirmwareAnswerError(inst);
    return;
  }
  std::tm t = DeviceCalendar(inst);
  t.tm_year = f[0] - 1900;
  t.tm_mon = f[1] - 1;
  t.tm_mday = f[2];
  SetDeviceCalendar(inst, t);
  FirmwareAnswerOk(inst);
}

// Returns false when the option is not a clock option, so the caller passes the line on to the
// setting commands. "-d" is a clock option only for "set"; "get -d" falls through.
bool HandleClock(SimInstrument& inst, std::string_view verb, std::string_view rest) {
  Words arg = SplitVerb(rest);
  bool get = verb == "get";
  if (arg.verb == "-sec") {
    if (!CountsSeconds(inst) || inst.oldDialect) {
      FirmwareAnswerUnsupported(inst);
    } else if (get) {
      FirmwareAnswer(inst, std::to_string(DeviceSeconds(inst)));
    } else {
      long long seconds = 0;
      if (!ParseLong(arg.rest, &seconds) || seconds < 0) {
        FirmwareAnswerError(inst);
        return true;
      }
      // Chosen so that DeviceSeconds returns exactly `seconds` at this moment and counts on from
      // there.
      inst.clockOffsetSeconds = seconds - LocalSecondsSince2000();
      FirmwareAnswerOk(inst);
    }
    return true;
  }
  if (arg.verb != "-t" && !(arg.verb == "-d" && !get)) return false;
  if (get && inst.oldDialect) return false;  // the old dialect reads its clock with "time"
  if (!Supports(inst, kCmdClock)) {
    FirmwareAnswerUnsupported(inst);
  } else if (get) {
    GetClockText(inst);
  } else if (arg.verb == "-t") {
    SetTimeOfDay(inst, arg.rest);
  } else {
    SetDate(inst, arg.rest);
  }
  return true;
}

// The checks run in order: the old dialect knows no such command, then a logger without the baud
// bit answers unsupported, then a bad code is an error.
void SetBaud(SimInstrument& inst, std::string_view value) {
  long long code = 0;
  if (inst.oldDialect) {
    FirmwareAnswerUnknown(inst);
    return;
  }
  if ((inst.commandSet & kCmdBaud) == 0) {
    FirmwareAnswerUnsupported(inst);
    return;
  }
  if (!ParseLong(value, &code) || code < 0 ||
      code >= static_cast<long long>(std::size(kDeviceBauds))) {
    FirmwareAnswerError(inst);
    return;
  }
  // The OK and prompt leave at the current rate; only after them does the line switch to the new
  // rate.
  SimSendThenChangeRate(inst, "\rOK\r>", kDeviceBauds[code]);
}

// The privileged password logs in only on types that have a privileged login. An empty name, the
// device's own ID, or any name on a direct link gets a bare prompt without logging in.
void Login(SimInstrument& inst, std::string_view name) {
  if (name == kPrivilegedPassword && inst.type->privilegedLogin) {
    inst.loggedIn = true;
    FirmwareAnswerOk(inst);
  } else if (name.empty() || name == inst.settings["i"] || inst.options.link == SimLink::kDirect) {
    SimSend(inst, "\r>");
  } else {
    FirmwareAnswerError(inst);
  }
}

void Logout(SimInstrument& inst) {
  inst.loggedIn = false;
  // Over a relay or radio, the device gives no answer, stops hearing for kLogoutDeafMs, and a
  // sleeping device must be woken by carriage returns again.
  if (inst.options.link != SimLink::kDirect) {
    // The radio switches off: the device leaves without a word.
    inst.addressed = false;
    inst.deafUntilMs = inst.nowMs + kLogoutDeafMs;
    if (inst.options.asleep) {
      inst.awake = false;
      inst.wakeCount = 0;
    }
    return;
  }
  FirmwareAnswerOk(inst);
}

void Boot(SimInstrument& inst, std::string_view word) {
  if (word != kBootWord) {
    FirmwareAnswerError(inst);
    return;
  }
  if (!inst.options.loaderPresent || FaultSet(inst, SimFaultKind::kNoLoader)) {
    FirmwareAnswer(inst, "VarnBSL MISSING");
    return;
  }
  // The firmware answers at its own rate, then hands the line to the loader.
  SimSendThenChangeRate(inst, "\rStarting VarnBSL\r\n", inst.flash.layout.loaderBaud);
  // From here the instrument is in kLoaderWaiting mode with an empty line and no loader address
  // set.
  LoaderStart(inst);
}

void Post(SimInstrument& inst) {
  // The code-corrupt fault forces the failing answer even when the flash itself passes the self
  // test.
  bool good = !FaultSet(inst, SimFaultKind::kCodeCorrupt) && FlashCodeLooksGood(inst.flash);
  FirmwareAnswer(inst, good ? "Code Good!" : "Code Corrupt!");
}

void EraseData(SimInstrument& inst) {
  if (!inst.type->dataErase) {
    FirmwareAnswerUnknown(inst);
    return;
  }
  // A logger erases only right after the host confirmed who it is talking to.
  bool confirmed = inst.lastCommand == "get -i" || inst.lastCommand == "show";
  bool privilegeMissing = inst.type->privilegedLogin && !inst.loggedIn;
  if ((IsLogger(inst) && !confirmed) || privilegeMissing) {
    FirmwareAnswerError(inst);
    return;
  }
  if (FaultSet(inst, SimFaultKind::kDataFlashFail)) {
    FirmwareAnswer(inst, "DataFlash FAIL");
    return;
  }
  inst.dataErased = true;
  // Only a paced run makes the erase take time before the answer.
  double workMs = inst.options.pace ? kPacedDataEraseMs : 0;
  SimSend(inst, inst.oldDialect ? "\rData erased OK!\r>" : "\rOK\r>", workMs);
}

void Query(SimInstrument& inst) { SimSend(inst, inst.settings["i"] + "\r>"); }

void Show(SimInstrument& inst) {
  char text[180];
  std::snprintf(text, sizeof text, "\rID: %s\rVersion: %s\rRadio: %s\rWake: %s\rResets: %u\r>",
                inst.settings["i"].c_str(), inst.version.c_str(), inst.settings["r"].c_str(),
                inst.settings["w"].c_str(), inst.restarts);
  SimSend(inst, text);
}

void Term(SimInstrument& inst) {
  inst.termPassThrough = true;
  SimSend(inst, "\r>");
}

// Returns false for any other verb, so the caller goes on to the shared commands.
bool HandleOldDialect(SimInstrument& inst, std::string_view verb) {
  if (verb == "show") {
    Show(inst);
  } else if (verb == "hertz") {
    if (inst.versionNumber >= kFirstVersionWithHertz) {
      FirmwareAnswer(inst, inst.settings["padc"] + " Hz");
    } else {
      FirmwareAnswerUnknown(inst);
    }
  } else if (verb == "time") {
    GetClockText(inst);
  } else if (verb == "term") {
    Term(inst);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Injected error and unsupported answers are used up first, before the line is even parsed, so
// "error@2" swallows the next two commands whatever they are.
void FirmwareHandleLine(SimInstrument& inst, std::string_view line) {
  if (FaultTakeAnswer(inst, SimFaultKind::kErrorAnswers)) {
    FirmwareAnswerError(inst);
    return;
  }
  if (FaultTakeAnswer(inst, SimFaultKind::kUnsupportedAnswers)) {
    FirmwareAnswerUnsupported(inst);
    return;
  }
  Words words = SplitVerb(line);
  std::string_view verb = words.verb;
  std::string_view rest = words.rest;
  if (inst.oldDialect && HandleOldDialect(inst, verb)) return;
  if (inst.oldDialect && verb == "get") {
    FirmwareAnswerUnknown(inst);  // it reads with "show", "hertz" and "time"
    return;
  }
  bool setting = verb == "get" || verb == "set";
  // "set -baud" is left out of the privilege check below, because the rate is set at login, before
  // the privileged login.
  bool baud = verb == "set" && SplitVerb(rest).verb == "-baud";
  // The rate changes at login, before the privileged login can be given.
  if (verb == "set" && !baud && inst.type->privilegedLogin && !inst.loggedIn) {
    FirmwareAnswerError(inst);
    return;
  }
  if (setting && HandleClock(inst, verb, rest)) return;
  // Matched exactly: "get -ver" with anything after it goes to the setting commands instead.
  if (verb == "get" && rest == "-ver") {
    GetVersion(inst);
  } else if (verb == "get" && rest == "-batt") {
    FirmwareAnswer(inst, std::to_string(inst.battery));
  } else if (baud) {
    SetBaud(inst, SplitVerb(rest).rest);
  } else if (setting) {
    if (!SettingsHandle(inst, verb, rest)) FirmwareAnswerUnsupported(inst);
  } else if (verb == "login") {
    Login(inst, rest);
  } else if (verb == "logout") {
    Logout(inst);
  } else if (verb == "boot") {
    Boot(inst, rest);
  } else if (line == "post" || line == "post -init") {
    Post(inst);
  } else if (line == "yes") {
    EraseData(inst);
  } else if (line == "query") {
    Query(inst);
  } else if (line == "term" && inst.type->dialect == SimDialect::kLogger) {
    Term(inst);
  } else {
    FirmwareAnswerUnknown(inst);
  }
}

}  // namespace varn::sim

// "get -X" / "set -X value": the loggers' setting commands (gated by their
// command set) and the generic per-setting commands of the other instruments.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sim_core.h"

namespace varn::sim {
namespace {

// Five channels, each stored as a pair, so a full ADC setting holds ten values (see GetAdc and
// SetAdc).
constexpr int kAdcChannels = 5;
constexpr size_t kPortCount = 5;
constexpr uint32_t kAdcChecksumModulus = 256;
constexpr long kByteValueMax = 255;
constexpr long kRadioChannelMax = 6;
constexpr long kRadioSubchannelMax = 0xFFFF;
constexpr size_t kNameMax = 8;
constexpr const char* kNameReserved = "?\\\"/<>*|:;,";

// One parsed "get -X ..." or "set -X ..." line, built by ParseRequest and rebuilt for a single
// list entry by HandleListEntry.
struct Request {
  bool set = false;
  std::string key;        // without the leading "-"
  std::string value;      // rest of the line after the key
  bool hasValue = false;  // a blank followed the key
};

// Splits at the first blank: "-sn AB 12" gives key "sn" and value "AB 12", while "-sn" alone gives
// an empty value with hasValue false. Fails when rest is shorter than two characters or lacks the
// leading "-". Any verb other than "set" counts as a query.
bool ParseRequest(std::string_view verb, std::string_view rest, Request* request) {
  if (rest.size() < 2 || rest[0] != '-') return false;
  size_t space = rest.find(' ');
  request->set = verb == "set";
  request->key = std::string(rest.substr(1, space == std::string_view::npos ? space : space - 1));
  request->value = space == std::string_view::npos ? "" : std::string(rest.substr(space + 1));
  request->hasValue = space != std::string_view::npos;
  return true;
}

// The firmware takes no blank or plus sign before a number.
bool StartsNumber(const char* text, int base) {
  unsigned char c = static_cast<unsigned char>(*text);
  return (base == 16 ? std::isxdigit(c) : std::isdigit(c)) != 0 || c == '-';
}

// The whole text must parse: the first character must start a number and strtol must consume
// everything, so "12x" and " 12" both fail. On failure *value is left untouched.
bool ParseNumber(const std::string& text, int base, long* value) {
  if (text.empty() || !StartsNumber(text.c_str(), base)) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, base);
  if (*end != '\0') return false;
  *value = v;
  return true;
}

// Reads blank-separated decimals. Any malformed text, a double blank or a trailing blank gives an
// empty vector, so callers detect errors through the count: "1 2 0 7 5" gives five values, while
// "1  2" and "1 2 " give none.
std::vector<long> ParseNumbers(const std::string& text) {
  std::vector<long> values;
  const char* p = text.c_str();
  while (*p != '\0') {
    if (!StartsNumber(p, 10)) return {};
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    // A lone "-" passes StartsNumber but converts nothing.
    if (end == p) return {};
    values.push_back(v);
    p = end;
    // Exactly one blank between values, none after the last.
    if (*p == ' ' && p[1] != '\0') {
      ++p;
    } else if (*p != '\0') {
      return {};
    }
  }
  return values;
}

// Accepts 1 to kNameMax printable ASCII characters, with no blank and none of kNameReserved.
bool LegalName(const std::string& name) {
  if (name.empty() || name.size() > kNameMax) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F ||
        std::string_view(kNameReserved).find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

void AnswerValue(SimInstrument& inst, const std::string& value) { FirmwareAnswer(inst, value); }

// "s0 o0 s1 o1 ... s4 o4" as the firmware stores it, answered with its check
// sum; the single-channel firmware shows channel 0 only.
void GetAdc(SimInstrument& inst, const std::string& key) {
  // Unset or malformed stored text parses as empty and shows as zeros after the resize; a longer
  // list is cut to ten values.
  std::vector<long> values = ParseNumbers(inst.settings[key]);
  values.resize(2 * kAdcChannels, 0);
  // Worked example: stored "10 1 20 2 30 3 40 4 50 5" sums to 165 and is answered as those ten
  // values followed by "165". On a single-channel set only the first pair counts, giving "10 1
  // 11".
  size_t shown = (inst.commandSet & kCmdAdcSingle) != 0 ? 2 : values.size();
  long sum = 0;
  std::string text;
  for (size_t i = 0; i < shown; ++i) {
    sum += values[i];
    text += std::to_string(values[i]) + " ";
  }
  text += std::to_string(sum % kAdcChecksumModulus);
  AnswerValue(inst, text);
}

void SetAdc(SimInstrument& inst, const std::string& key, const std::string& value) {
  std::vector<long> values = ParseNumbers(value);
  // The request carries the shown values plus a checksum: three values for a single-channel set,
  // eleven otherwise.
  size_t expected = (inst.commandSet & kCmdAdcSingle) != 0 ? 3 : 2 * kAdcChannels + 1;
  if (values.size() != expected) {
    FirmwareAnswerError(inst);
    return;
  }
  long sum = 0;
  // Every value but the last (the checksum) must fit in a byte.
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    if (values[i] < 0 || values[i] > kByteValueMax) {
      FirmwareAnswerError(inst);
      return;
    }
    sum += values[i];
  }
  // For example "10 1 11" passes, since 10 + 1 = 11 and 11 % 256 = 11.
  if (sum % kAdcChecksumModulus != values.back()) {
    FirmwareAnswerError(inst);
    return;
  }
  // Stored values not covered by the request keep their contents, so a single-channel set changes
  // only the first pair.
  std::vector<long> stored = ParseNumbers(inst.settings[key]);
  stored.resize(2 * kAdcChannels, 0);
  for (size_t i = 0; i + 1 < values.size(); ++i) stored[i] = values[i];
  std::string text;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(stored[i]);
  }
  inst.settings[key] = text;
  FirmwareAnswerOk(inst);
}

void HandleRadio(SimInstrument& inst, const Request& r) {
  if (FaultSet(inst, SimFaultKind::kNoRadio)) {
    FirmwareAnswer(inst, "No Radio");
    return;
  }
  if (!r.set) {
    // rver is answered as stored. The other radio keys are read as hexadecimal and printed again
    // in upper case, and an unparsable stored value shows as "0".
    if (r.key == "rver") {
      AnswerValue(inst, inst.settings["rver"]);
      return;
    }
    long value = 0;
    ParseNumber(inst.settings[r.key], 16, &value);
    char text[16];
    std::snprintf(text, sizeof text, "%lX", value);
    AnswerValue(inst, text);
    return;
  }
  long value = 0;
  // rch accepts 0 to 6 and rsch 0 to FFFF, both read as hexadecimal, while rver can't be set. For
  // example "set -rsch 2f1c" stores "2F1C".
  long max = r.key == "rch" ? kRadioChannelMax : kRadioSubchannelMax;
  if (r.key == "rver" || !ParseNumber(r.value, 16, &value) || value < 0 || value > max) {
    FirmwareAnswerError(inst);
    return;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%lX", value);
  inst.settings[r.key] = text;
  if (std::string_view(inst.type->code) == "QV3") {
    FirmwareAnswer(inst, "OK\r\rOK");  // the logger's and then its modem's
  } else {
    FirmwareAnswerOk(inst);
  }
}

// Accepts decimal only, at least min, and stores the value in canonical form, so "007" is kept as
// "7".
void SetNumber(SimInstrument& inst, const Request& r, long min) {
  long value = 0;
  if (!ParseNumber(r.value, 10, &value) || value < min) {
    FirmwareAnswerError(inst);
    return;
  }
  inst.settings[r.key] = std::to_string(value);
  FirmwareAnswerOk(inst);
}

void SetText(SimInstrument& inst, const Request& r) {
  // A capacity of 0 means the key has no length limit here.
  size_t capacity = SettingCapacity(r.key);
  // An empty value clears the setting; a quote could never be saved again.
  if ((capacity != 0 && r.value.size() > capacity) || r.value.find('"') != std::string::npos) {
    FirmwareAnswerError(inst);
    return;
  }
  inst.settings[r.key] = r.value;
  FirmwareAnswerOk(inst);
}

void GetName(SimInstrument& inst) {
  const std::string& name = inst.settings["i"];
  // The uninitialised fault hides the name even when one is stored.
  if (FaultSet(inst, SimFaultKind::kUninitialised) || name.empty()) {
    SimSend(inst, "\r\r>");  // an uninitialised device has no name
    return;
  }
  AnswerValue(inst, name);
}

void SetName(SimInstrument& inst, const Request& r) {
  if (!LegalName(r.value)) {
    FirmwareAnswerError(inst);
    return;
  }
  inst.settings["i"] = r.value;
  FirmwareAnswerOk(inst);
}

// Takes exactly five byte values. The text is stored as sent, and ParseNumbers has already proved
// it to be in single-blank form.
void SetPorts(SimInstrument& inst, const Request& r) {
  std::vector<long> values = ParseNumbers(r.value);
  if (values.size() != kPortCount) {
    FirmwareAnswerError(inst);
    return;
  }
  for (long v : values) {
    if (v < 0 || v > kByteValueMax) {
      FirmwareAnswerError(inst);
      return;
    }
  }
  inst.settings["ports"] = r.value;
  FirmwareAnswerOk(inst);
}

// Which command-set bit a logger key needs; 0 for keys every logger has.
uint32_t LoggerBit(const std::string& key) {
  if (key == "w" || key == "padc") return kCmdWake;
  if (key == "ports") return kCmdPorts;
  if (key == "trait") return kCmdTrait;
  if (key == "rch" || key == "rsch" || key == "rver") return kCmdRadio;
  if (key == "r") return kCmdRadioMode;
  if (key == "adc30" || key == "adc15") return kCmdAdc;
  if (key == "data") return kCmdData;
  if (key == "build") return kCmdBuild;
  return 0;
}

// Returns false only for keys the logger commands don't cover and for "set -trait", leaving those
// to the caller; every other request gets a firmware answer here. The request is taken by value so
// that the old dialect can rename its key.
bool HandleLogger(SimInstrument& inst, Request r) {
  if (inst.oldDialect) {
    // The oldest firmware reads through "show", "hertz" and "time" and sets
    // only these; its sampling rate is "set -p".
    bool known = r.set && (r.key == "i" || r.key == "w" || r.key == "r" ||
                           (r.key == "p" && inst.versionNumber >= kFirstVersionWithHertz));
    // The oldest firmware treats every query, and any other key, as unknown, and answers so here
    // rather than falling through.
    if (!known) {
      FirmwareAnswerUnknown(inst);
      return true;
    }
    // Its sampling rate is the same setting that the newer loggers call padc.
    if (r.key == "p") r.key = "padc";
  }
  bool known = r.key == "i" || r.key == "sn" || LoggerBit(r.key) != 0;
  if (!known) return false;
  // Keys without a bit ("i" and "sn") are answered by every logger. Any other key needs its bit in
  // the instrument's command set.
  uint32_t bit = LoggerBit(r.key);
  if (bit != 0 && (inst.commandSet & bit) == 0) {
    FirmwareAnswerUnsupported(inst);
    return true;
  }
  if (r.key == "i") {
    r.set ? SetName(inst, r) : GetName(inst);
  } else if (r.key == "sn") {
    r.set ? SetText(inst, r) : AnswerValue(inst, inst.settings["sn"]);
  } else if (r.key == "trait") {
    if (r.set) return false;
    // 254 reports a radio fitted, 255 none.
    bool radio = !FaultSet(inst, SimFaultKind::kNoRadio);
    AnswerValue(inst, radio ? "254" : "255");
  } else if (r.key == "rch" || r.key == "rsch" || r.key == "rver") {
    HandleRadio(inst, r);
  } else if (r.key == "adc30" || r.key == "adc15") {
    r.set ? SetAdc(inst, r.key, r.value) : GetAdc(inst, r.key);
  } else if (r.key == "ports") {
    r.set ? SetPorts(inst, r) : AnswerValue(inst, inst.settings["ports"]);
  } else if (r.key == "build") {
    r.set ? SetText(inst, r) : AnswerValue(inst, inst.settings["build"]);
  } else {
    // The keys left here are w, padc, r and data, all non-negative decimals.
    r.set ? SetNumber(inst, r, 0) : AnswerValue(inst, inst.settings[r.key]);
  }
  return true;
}

bool IsListKey(const std::string& key) { return key == "cal" || key == "user" || key == "eqn"; }

int ListLength(const std::string& key) {
  if (key == "cal") return kCalEntries;
  return key == "user" ? kUserEntries : kEqnEntries;
}

// The value holds the index and, for a set, the entry after one blank: "set -cal 3 C3 1.003"
// stores "C3 1.003" under "cal 3". Indexes run from 0 to one less than the list length (20 for
// cal, 12 for user, 10 for eqn).
void HandleListEntry(SimInstrument& inst, const Request& r) {
  std::string value = r.value;
  size_t space = value.find(' ');
  std::string indexText = value.substr(0, space);
  long index = 0;
  if (!ParseNumber(indexText, 10, &index) || index < 0 || index >= ListLength(r.key)) {
    FirmwareAnswerError(inst);
    return;
  }
  std::string entryKey = r.key + " " + std::to_string(index);
  if (!r.set && space != std::string::npos) {
    FirmwareAnswerError(inst);  // "get -cal N" carries the index alone
    return;
  }
  if (!r.set) {
    auto it = inst.settings.find(entryKey);
    if (it == inst.settings.end() || it->second.empty()) {
      FirmwareAnswerError(inst);  // no such entry: the list ends here
    } else {
      AnswerValue(inst, it->second);
    }
    return;
  }
  Request entry{true, r.key, space == std::string::npos ? "" : value.substr(space + 1)};
  size_t capacity = SettingCapacity(r.key);
  // An entry can't be set empty. The capacity comes from the list key: 80 for cal, 100 for user
  // and eqn.
  if (entry.value.empty() || entry.value.size() > capacity) {
    FirmwareAnswerError(inst);
    return;
  }
  inst.settings[entryKey] = entry.value;
  FirmwareAnswerOk(inst);
}

bool HandleGeneric(SimInstrument& inst, const Request& r) {
  bool kept = false;
  // The key must be one the type keeps; any other key is left to the caller.
  for (const char* key : inst.type->genericKeys) kept = kept || r.key == key;
  if (!kept) return false;
  // List keys are tested first because their value carries an index for a get as well as for a
  // set.
  if (IsListKey(r.key)) {
    HandleListEntry(inst, r);
  } else if (!r.set && r.key == "i") {
    GetName(inst);
  } else if (!r.set) {
    AnswerValue(inst, inst.settings[r.key]);
  } else if (r.key == "i") {
    SetName(inst, r);
  } else if (IsNumericSetting(*inst.type, r.key)) {
    SetNumber(inst, r, 0);
  } else {
    SetText(inst, r);
  }
  return true;
}

}  // namespace

// Returns false when the line isn't of the form "-key ..." or when the instrument's dialect
// doesn't know the key, and true once an answer has been given.
bool SettingsHandle(SimInstrument& inst, std::string_view verb, std::string_view rest) {
  Request request;
  if (!ParseRequest(verb, rest, &request)) return false;
  // List keys are exempt because their queries carry an index. A trailing blank alone already
  // counts as a value.
  if (!request.set && request.hasValue && !IsListKey(request.key)) {
    FirmwareAnswerError(inst);  // a query carries nothing after its key
    return true;
  }
  // Every dialect other than kLogger uses the generic per-setting commands.
  if (inst.type->dialect == SimDialect::kLogger) return HandleLogger(inst, request);
  return HandleGeneric(inst, request);
}

}  // namespace varn::sim

/*
 * Holds the simulator's per-type tables and the functions that read them. FindSimType looks a code
 * up in kTypes, and the other functions derive from a SimTypeInfo its flash layout, the command
 * set its firmware version offers, and its starting settings. FactorySettings gives the values of
 * erased memory, and SampleSettings builds filled-in values on top of them, choosing number or
 * text per key through IsNumericSetting. SettingCapacity bounds the values that the settings
 * commands accept.
 */
#include "sim_types.h"

#include <cctype>
#include <cstdio>

namespace varn::sim {
namespace {

// Every type keeps the generic settings that its updater saves; the loggers
// keep theirs through the logger commands.
const SimTypeInfo kTypes[] = {
    {"QV3", SimDialect::kLogger, false, false, true, {}},
    {"QV3R", SimDialect::kLogger, false, false, true, {}},
    {"QV30", SimDialect::kLogger, false, false, true, {}},
    {"FH", SimDialect::kLogger, false, false, true, {}},
    {"LH", SimDialect::kGeneric, false, false, false, {"i", "sn"}},
    {"WMINI",
     SimDialect::kGeneric,
     true,
     false,
     false,
     {"lang", "sn", "contr", "fvals", "uvals", "build"}},
    {"TZ", SimDialect::kGeneric, false, false, true, {"sn", "contr", "units", "adc", "build"}},
    {"QX60", SimDialect::kGeneric, false, false, true, {"adccal", "loc", "x", "ext"}},
    {"SG", SimDialect::kGeneric, false, false, true, {"sn", "contr", "fvals", "units", "build"}},
    {"HUMUX-DE", SimDialect::kGeneric, false, true, false, {}},
    {"DSVG",
     SimDialect::kGeneric,
     false,
     false,
     true,
     {"sn", "adccal", "wtoffset", "wtfactory", "p1offset", "sys", "auto", "build"}},
    {"W3X", SimDialect::kGeneric, true, false, false, {"config", "adccal"}},
    {"HCD", SimDialect::kGeneric, false, true, false, {"i", "sn"}},
    {"FM",
     SimDialect::kGeneric,
     false,
     true,
     true,
     {"sn", "i", "contr", "build", "calprefs", "units", "sensorlist", "adc15", "adc30", "cal"}},
    {"W4X",
     SimDialect::kGeneric,
     true,
     false,
     true,
     {"sn", "config", "build", "user", "eqn", "tadj", "hadj", "tau"}},
};

// The longest value accepted for one key. It is read only through SettingCapacity, which returns 0
// for keys not listed.
struct Capacity {
  const char* key;
  size_t length;
};

// For the numbered lists (cal, user, eqn) the length bounds each entry, not the whole list.
const Capacity kCapacities[] = {
    {"i", 8},         {"sn", 15},       {"build", 16},      {"loc", 64},      {"config", 64},
    {"auto", 63},     {"calprefs", 64}, {"sensorlist", 64}, {"x", 16},        {"fvals", 63},
    {"uvals", 63},    {"adc", 16},      {"adccal", 63},     {"wtoffset", 63}, {"wtfactory", 63},
    {"p1offset", 63}, {"sys", 64},      {"adc15", 64},      {"adc30", 64},    {"ext", 16},
    {"tadj", 64},     {"hadj", 64},     {"cal", 80},        {"user", 100},    {"eqn", 100},
    {"rver", 8},
};

// Entries an instrument in use holds in its numbered lists.
constexpr int kSampleCalEntries = 5;
constexpr int kSampleUserEntries = 3;
constexpr int kSampleEqnEntries = 2;

bool IsLoggerType(const SimTypeInfo& type) { return type.dialect == SimDialect::kLogger; }

// Upper-cases byte by byte through unsigned char, so bytes above 0x7F reach toupper without a
// negative value.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Builds the "key N" form under which HandleListEntry stores entries; for example, ("cal", 3)
// gives "cal 3".
std::string Numbered(const char* key, int index) { return Join({key, " ", std::to_string(index)}); }

// Overwrites the factory logger values. The names, such as "QV30LOG1", stay within the
// eight-character name limit.
void AddLoggerSamples(const SimTypeInfo& type, std::map<std::string, std::string>& s) {
  s["i"] = Join({type.code, "LOG1"});
  s["sn"] = Join({"SN-", type.code, "-0417"});
  s["w"] = "300";
  s["padc"] = "4";
  s["ports"] = "1 2 0 7 5";
  s["data"] = "3";
  s["build"] = "B1042";
  s["r"] = "2";
  s["adc30"] = "10 1 20 2 30 3 40 4 50 5";
  s["adc15"] = "11 6 21 7 31 8 41 9 51 10";
  s["rch"] = "4";
  s["rsch"] = "2F1C";
}

// Fills every kept key. List keys get a few numbered entries, so cal 2 becomes "C2 1.002" and eqn
// 1 becomes "y=3*x+1". Numeric keys get 3, or 120 for tau.
void AddGenericSamples(const SimTypeInfo& type, std::map<std::string, std::string>& s) {
  for (const char* key : type.genericKeys) {
    std::string k = key;
    if (k == "cal") {
      for (int i = 0; i < kSampleCalEntries; ++i)
        s[Numbered("cal", i)] = Join({"C", std::to_string(i), " 1.00", std::to_string(i)});
    } else if (k == "user") {
      for (int i = 0; i < kSampleUserEntries; ++i)
        s[Numbered("user", i)] = Join({"U", std::to_string(i), " label"});
    } else if (k == "eqn") {
      for (int i = 0; i < kSampleEqnEntries; ++i)
        s[Numbered("eqn", i)] = Join({"y=", std::to_string(i + 2), "*x+1"});
    } else if (IsNumericSetting(type, k)) {
      s[k] = k == "tau" ? "120" : "3";
    } else if (k == "i") {
      // Takes at most four characters of the code plus "DEV1", so HCD gives "HCDDEV1". The cut
      // keeps the name within eight characters.
      s[k] = Join({std::string_view(type.code).substr(0, 4), "DEV1"});
    } else if (k == "sn") {
      s[k] = Join({"SN-", type.code, "-0417"});
    } else if (k == "build") {
      s[k] = "B2041 r7";  // fits the instruments' 16-character build field
    } else {
      s[k] = Join({k, "-sample 12 34"});
    }
  }
}

}  // namespace

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

// Matches without regard to case by upper-casing the input only, since the table codes are upper
// case. The result points into the static table.
const SimTypeInfo* FindSimType(std::string_view code) {
  std::string upper = Upper(code);
  for (const SimTypeInfo& type : kTypes) {
    if (upper == type.code) return &type;
  }
  return nullptr;
}

bool IsSimTypeCode(const std::string& code) { return FindSimType(code) != nullptr; }

// Every type except W4X keeps the defaults of SimFlashLayout.
SimFlashLayout SimFlashLayoutFor(const SimTypeInfo& type) {
  SimFlashLayout layout;
  if (std::string_view(type.code) == "W4X") {
    layout.infoSegments = 3;
    layout.infoSegmentSize = 64;
    layout.mainStart = 0x2100;
    layout.mainEnd = 0x20000;
    layout.largeMemory = true;
    layout.loaderBaud = 57600;
  }
  return layout;
}

// Accepts only a digit, a point and two digits: "2.04" gives 204, while "10.1" and "1.1" give -1.
int32_t ParseSimVersion(std::string_view text) {
  if (text.size() != 4 || text[1] != '.') return -1;
  for (size_t i : {0u, 2u, 3u}) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
  }
  return (text[0] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
}

uint32_t SimCommandSet(const SimTypeInfo& type, int32_t version, bool oldDialect) {
  constexpr uint32_t kQv3Old =
      kCmdBit13 | kCmdClock | kCmdRadioMode | kCmdRadio | kCmdWake | kCmdBit3 | kCmdBit2;
  std::string_view code = type.code;
  // The old dialect of the QV3 lacks Bit10, Bit1 and the baud command.
  if (code == "QV3") return oldDialect ? kQv3Old : kQv3Old | kCmdBit10 | kCmdBit1 | kCmdBaud;
  if (code == "QV30") {
    uint32_t set = kCmdBit14 | kCmdBit13 | kCmdClock | kCmdBit10 | kCmdRadioMode | kCmdRadio |
                   kCmdPorts | kCmdWake | kCmdBit2 | kCmdBit1 | kCmdBaud;
    // Each threshold adds bits that are absent from everything added so far, so += acts as | here.
    // For example, version 115 gains Build, Data, Adc, Bit15, Bit11, Trait and Bit7, but not bits
    // 21 to 23.
    if (version > 117) set += kCmdBit23 | kCmdBit22 | kCmdBit21;
    if (version > 113) set += kCmdBuild | kCmdData | kCmdAdc;
    if (version >= 112) set += kCmdBit15 | kCmdBit11;
    if (version > 107) set += kCmdTrait;
    if (version > 104) set += kCmdBit7;
    return set;
  }
  if (code == "FH") {
    uint32_t set = kCmdBit14 | kCmdBit10 | kCmdRadio | kCmdBit1 | kCmdBaud;
    // For example, 1.09 (109) adds Data and Bit7, while 1.05 adds only Bit7.
    if (version > 108) set += kCmdData;
    if (version > 104) set += kCmdBit7;
    return set;
  }
  if (code == "QV3R") {
    uint32_t set = kCmdBit14 | kCmdBit13 | kCmdClock | kCmdBit10 | kCmdBit7 | kCmdPorts | kCmdWake |
                   kCmdBit3 | kCmdBit2 | kCmdBit1;
    return version > 203 ? set | kCmdBuild : set;
  }
  if (code == "HCD") return kCmdBit13 | kCmdClock | kCmdBit2 | kCmdBit1 | kCmdBaud;
  if (code == "FM") {
    return kCmdAdcSingle | kCmdSeconds | kCmdBuild | kCmdAdc | kCmdBit13 | kCmdClock | kCmdBit7 |
           kCmdBit1 | kCmdBaud;
  }
  // Every other type gets the clock, bit 2 and baud only.
  return kCmdClock | kCmdBit2 | kCmdBaud;
}

std::map<std::string, std::string> FactorySettings(const SimTypeInfo& type) {
  std::map<std::string, std::string> s;
  // Logger defaults are fixed; the two ADC settings each hold five pairs of 128 and 0.
  if (IsLoggerType(type)) {
    s["i"] = "";
    s["sn"] = "";
    s["w"] = "60";
    s["padc"] = "1";
    s["ports"] = "0 0 0 0 0";
    s["data"] = "0";
    s["build"] = "";
    s["r"] = "0";
    s["adc30"] = "128 0 128 0 128 0 128 0 128 0";
    s["adc15"] = "128 0 128 0 128 0 128 0 128 0";
    s["rch"] = "0";
    s["rsch"] = "0";
  } else {
    // A generic type gets a zero or empty value for each kept key, chosen by IsNumericSetting.
    for (const char* key : type.genericKeys) {
      std::string k = key;
      if (k == "cal" || k == "user" || k == "eqn") continue;  // lists start empty
      s[k] = IsNumericSetting(type, k) ? "0" : "";
    }
  }
  // Every type, logger or generic, has a radio version.
  s["rver"] = "1A2B";
  return s;
}

std::map<std::string, std::string> SampleSettings(const SimTypeInfo& type) {
  // Starting from the factory values keeps rver, and any key the sample step doesn't touch, at its
  // default.
  std::map<std::string, std::string> s = FactorySettings(type);
  if (IsLoggerType(type)) {
    AddLoggerSamples(type, s);
  } else {
    AddGenericSamples(type, s);
  }
  return s;
}

bool IsNumericSetting(const SimTypeInfo& type, std::string_view key) {
  // The type matters only for units.
  if (key == "lang" || key == "contr" || key == "tau") return true;
  if (key == "w" || key == "padc" || key == "data" || key == "r") return true;
  // The Fieldmon keeps its units as text, the other instruments as a number.
  return key == "units" && std::string_view(type.code) != "FM";
}

size_t SettingCapacity(std::string_view key) {
  for (const Capacity& c : kCapacities) {
    if (key == c.key) return c.length;
  }
  return 0;
}

}  // namespace varn::sim

// The simulator's own instrument tables: what each type answers to and how
// its flash is laid out. Private to tools/varnsim.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace varn::sim {

enum class SimDialect : uint8_t {
  kGeneric,    // per-setting "get -X" / "set -X" commands
  kLogger,     // logger setting commands, gated by the command set
  kOldLogger,  // oldest logger firmware: "show", "hertz", "time", prompt as marker
};

struct SimFlashLayout {
  uint32_t infoStart = 0x1000;
  uint32_t infoSegments = 2;
  uint32_t infoSegmentSize = 128;
  uint32_t mainStart = 0x1100;
  uint32_t mainEnd = 0x10000;  // one past the last byte
  uint32_t loaderStart = 0xFA00;
  uint32_t loaderEnd = 0xFE00;  // one past the loader's last byte
  bool largeMemory = false;     // addresses travel as five hexadecimal digits
  uint32_t loaderBaud = 9600;
};

struct SimTypeInfo {
  const char* code;
  SimDialect dialect;
  bool privilegedLogin;                  // "login *5837" before changes
  bool sdiRelay;                         // relays SDI-12 to the sensor
  bool dataErase;                        // has measurement data that "yes" erases
  std::vector<const char*> genericKeys;  // kGeneric: the settings it keeps
};

// The settings the simulator keeps for numbered lists and their lengths.
inline constexpr int kCalEntries = 20;
inline constexpr int kUserEntries = 12;
inline constexpr int kEqnEntries = 10;

// Logger command-set bits (what the newer logger firmware supports).
inline constexpr uint32_t kCmdBaud = 0x1;
inline constexpr uint32_t kCmdWake = 0x10;
inline constexpr uint32_t kCmdPorts = 0x20;
inline constexpr uint32_t kCmdTrait = 0x40;
inline constexpr uint32_t kCmdRadio = 0x100;
inline constexpr uint32_t kCmdRadioMode = 0x200;
inline constexpr uint32_t kCmdClock = 0x1000;
inline constexpr uint32_t kCmdAdc = 0x10000;
inline constexpr uint32_t kCmdData = 0x20000;
inline constexpr uint32_t kCmdBuild = 0x40000;
inline constexpr uint32_t kCmdSeconds = 0x80000;
inline constexpr uint32_t kCmdAdcSingle = 0x100000;
// Bits the firmware reports that the host tests nowhere, by position.
inline constexpr uint32_t kCmdBit1 = 1u << 1;
inline constexpr uint32_t kCmdBit2 = 1u << 2;
inline constexpr uint32_t kCmdBit3 = 1u << 3;
inline constexpr uint32_t kCmdBit7 = 1u << 7;
inline constexpr uint32_t kCmdBit10 = 1u << 10;
inline constexpr uint32_t kCmdBit11 = 1u << 11;
inline constexpr uint32_t kCmdBit13 = 1u << 13;
inline constexpr uint32_t kCmdBit14 = 1u << 14;
inline constexpr uint32_t kCmdBit15 = 1u << 15;
inline constexpr uint32_t kCmdBit21 = 1u << 21;
inline constexpr uint32_t kCmdBit22 = 1u << 22;
inline constexpr uint32_t kCmdBit23 = 1u << 23;

// Concatenates texts (appending only: no temporary is ever inserted into).
std::string Join(std::initializer_list<std::string_view> parts);

// Null for a code outside the table (matched in upper case).
const SimTypeInfo* FindSimType(std::string_view code);

SimFlashLayout SimFlashLayoutFor(const SimTypeInfo& type);

// "1.10" -> 110; -1 when the text is not "D.DD".
int32_t ParseSimVersion(std::string_view text);

// Command set the firmware of this type and version offers.
uint32_t SimCommandSet(const SimTypeInfo& type, int32_t version, bool oldDialect);

// Values a freshly programmed instrument has (information memory erased).
std::map<std::string, std::string> FactorySettings(const SimTypeInfo& type);

// Values of an instrument that has been in use: every setting filled.
std::map<std::string, std::string> SampleSettings(const SimTypeInfo& type);

// True for keys whose value must be a decimal number.
bool IsNumericSetting(const SimTypeInfo& type, std::string_view key);

// Longest value the firmware accepts for a key (0: no limit beyond the line).
size_t SettingCapacity(std::string_view key);

}  // namespace varn::sim

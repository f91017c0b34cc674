// The instrument types as the updater sees them: one row per type holding
// everything that differs by type. Code that behaves differently by type
// reads the row; a new type is a new enum value and a new row here (and its
// entry in the simulator's own table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "command_set.h"
#include "logger_settings.h"
#include "serial_port.h"

namespace varn {

// The code texts of the rows are also the type keys of the settings file.
enum class InstrumentType : uint8_t {
  UNKNOWN = 0,
  QV3,
  QV3R,
  QV30,
  FH,
  LH,
  WMINI,
  TZ,
  QX60,
  SG,
  HUMUX_DE,
  DSVG,
  W3X,
  HCD,
  FM,
  W4X,
  END,
};

inline constexpr uint32_t kVersionFromLoader = 999;
inline constexpr uint32_t kUpdatableNever = UINT32_MAX;  // minimum version: never updatable

// Bits of the instrument settings block's flags (InstrumentSettings in the
// protocol module): which settings of an instrument that is not a logger are
// collected, held and restored.
inline constexpr uint32_t kInstName = 1u << 0;
inline constexpr uint32_t kInstSerialNumber = 1u << 1;
inline constexpr uint32_t kInstFromFile = 1u << 2;  // the block was read from a settings file
inline constexpr uint32_t kInstLanguage = 1u << 3;
inline constexpr uint32_t kInstContrast = 1u << 4;
inline constexpr uint32_t kInstFvals = 1u << 5;
inline constexpr uint32_t kInstUvals = 1u << 6;
inline constexpr uint32_t kInstUnits = 1u << 7;
inline constexpr uint32_t kInstAdc = 1u << 8;
inline constexpr uint32_t kInstInterval = 1u << 9;  // collected, never restored
inline constexpr uint32_t kInstAdccal = 1u << 10;
inline constexpr uint32_t kInstConfig = 1u << 11;
inline constexpr uint32_t kInstWtoffset = 1u << 12;
inline constexpr uint32_t kInstP1offset = 1u << 13;
inline constexpr uint32_t kInstAutosec = 1u << 14;
inline constexpr uint32_t kInstBuild = 1u << 15;
inline constexpr uint32_t kInstWtfactory = 1u << 17;
inline constexpr uint32_t kInstAdc15 = 1u << 18;
inline constexpr uint32_t kInstAdc30 = 1u << 19;
inline constexpr uint32_t kInstCalprefs = 1u << 20;
inline constexpr uint32_t kInstCal = 1u << 21;
inline constexpr uint32_t kInstSensorlist = 1u << 22;
inline constexpr uint32_t kInstFmUnits = 1u << 23;
inline constexpr uint32_t kInstLocation = 1u << 24;
inline constexpr uint32_t kInstChai = 1u << 25;
inline constexpr uint32_t kInstExt = 1u << 26;
inline constexpr uint32_t kInstUser = 1u << 27;
inline constexpr uint32_t kInstEqn = 1u << 28;
inline constexpr uint32_t kInstTadj = 1u << 29;
inline constexpr uint32_t kInstHadjTau = 1u << 30;  // hadj and tau together
inline constexpr uint32_t kInstSys = 1u << 31;

// The settings VPSaveInfo collects, by type: kSetting* bits for the loggers,
// kInst* bits for the instruments with text commands.
inline constexpr uint32_t kSaveFlagsQV3R = kSettingBuild | kSettingSamplingRate | kSettingPorts |
                                           kSettingWake | kSettingIdentity | kSettingSerialNumber |
                                           kSettingName;
inline constexpr uint32_t kSaveFlagsQV30 =
    kSettingBuild | kSettingAdc15 | kSettingAdc30 | kSettingRadioAll | kSettingRadioMode |
    kSettingDataParameter | kSettingSamplingRate | kSettingPorts | kSettingWake | kSettingTrait |
    kSettingIdentity | kSettingSerialNumber | kSettingName;
inline constexpr uint32_t kSaveFlagsFH = kSettingBuild | kSettingRadioSubchannel |
                                         kSettingRadioChannel | kSettingDataParameter |
                                         kSettingIdentity | kSettingSerialNumber | kSettingName;
inline constexpr uint32_t kSaveFlagsWMINI =
    kInstBuild | kInstUvals | kInstFvals | kInstContrast | kInstLanguage | kInstSerialNumber;
inline constexpr uint32_t kSaveFlagsTZ =
    kInstBuild | kInstAdc | kInstUnits | kInstContrast | kInstSerialNumber;
inline constexpr uint32_t kSaveFlagsQX60 = kInstExt | kInstChai | kInstLocation | kInstAdccal;
inline constexpr uint32_t kSaveFlagsSG =
    kInstBuild | kInstUnits | kInstFvals | kInstContrast | kInstSerialNumber;
inline constexpr uint32_t kSaveFlagsDSVG = kInstSys | kInstWtfactory | kInstBuild | kInstAutosec |
                                           kInstP1offset | kInstWtoffset | kInstAdccal |
                                           kInstSerialNumber;
inline constexpr uint32_t kSaveFlagsW3X = kInstConfig | kInstAdccal;
inline constexpr uint32_t kSaveFlagsHCD = kInstSerialNumber | kInstName;
inline constexpr uint32_t kSaveFlagsFM = kInstFmUnits | kInstSensorlist | kInstCal | kInstCalprefs |
                                         kInstAdc30 | kInstAdc15 | kInstBuild | kInstContrast |
                                         kInstSerialNumber | kInstName;
inline constexpr uint32_t kSaveFlagsW4X =
    kInstHadjTau | kInstTadj | kInstEqn | kInstUser | kInstBuild | kInstConfig | kInstSerialNumber;

// How a type's settings are read and written.
enum class SettingsFamily : uint8_t {
  kNone,           // nothing the updater saves
  kLogger,         // the logger setting commands (DeviceSettings), kSetting* flags
  kDigitalSensor,  // the SDI-12 sensor's address and calibration
  kTextCommands,   // one "get -X" / "set -X" pair per setting, kInst* flags
};

// How VPEraseData erases the stored measurement data.
enum class DataErase : uint8_t {
  kNone,           // not possible: VPEraseData does not apply
  kLoggerCommand,  // the logger's erase command (EraseData)
  kConfirmYes,     // "yes", answered "OK" or "DataFlash FAIL"
};

// How VPSetTime sets the clock.
enum class ClockForm : uint8_t {
  kNone,            // no clock
  kLoggerCommands,  // DeviceTime: time and date, or seconds, by the command set
  kSeconds,         // "set -sec" with local seconds since 2000
};

// Flash and information memory as the loader erases and programs them.
struct MemoryLayout {
  uint32_t flashStart = 0x1100;
  uint32_t flashEnd = 0xF9FF;
  uint8_t largeMemory = 0;  // addresses travel as five hexadecimal digits
  uint32_t infoStart = 0x1000;
  uint32_t infoSegments = 2;
  uint32_t infoSegmentSize = 128;
  uint32_t loaderBaud = kDefaultBaud;
};

inline constexpr MemoryLayout kSmallMemory{};
inline constexpr MemoryLayout kLargeMemory{.flashStart = 0x2100,
                                           .flashEnd = 0x1FF00,
                                           .largeMemory = 1,
                                           .infoStart = 0x1000,
                                           .infoSegments = 3,
                                           .infoSegmentSize = 64,
                                           .loaderBaud = 57600};

// One row of the instrument type table. A field left out of a row is "no".
struct InstrumentTypeInfo {
  const char* code;  // the identity code ("QV30 1.17")
  const char* displayName;
  uint32_t updatableFrom = kUpdatableNever;  // minimum version, 0 always
  uint32_t restartWaitMs = 0;                // after programming, before reconnecting
  uint8_t checkBattery = 0;
  uint8_t privilegedLogin = 0;  // "login" before changes, "logout" at the end
  uint8_t checkLogger = 0;      // the firmware check initialises ("post -init")
  // Settings: whether the run saves them, how, which, and where in the file.
  uint8_t saveSettings = 0;
  SettingsFamily family = SettingsFamily::kNone;
  uint32_t saveFlags = 0;             // what VPSaveInfo collects
  const char* fileSection = nullptr;  // the settings file's type key
  uint32_t fileBits = 0;              // what a restore from the file reads
  uint32_t fileCommandSet = 0;        // loggers: the command set a record read from the file gets
  bool filePortKeys = false;          // the file may hold one key per port
  uint8_t eraseData = 0;              // the run erases the data after the update
  DataErase dataErase = DataErase::kNone;
  uint8_t updateErasesData = 0;  // warn at start-up that the update loses the data
  ClockForm clock = ClockForm::kNone;
  const char* calibrationTitle = nullptr;  // the notice after a successful update
  const char* calibrationText = nullptr;
  MemoryLayout memory = kSmallMemory;
};

// Indexed by InstrumentType.
inline constexpr InstrumentTypeInfo kInstrumentTypes[] = {
    {.code = "UNKNOWN", .displayName = "UNKNOWN", .restartWaitMs = 7000},
    {.code = "QV3",
     .displayName = "Qv3",
     .restartWaitMs = 1000,
     .checkBattery = 1,
     .checkLogger = 1,
     .saveSettings = 1,
     .updateErasesData = 1,
     .clock = ClockForm::kLoggerCommands},
    {.code = "QV3R",
     .displayName = "Qv3r",
     .updatableFrom = 0,
     .restartWaitMs = 1000,
     .checkBattery = 1,
     .checkLogger = 1,
     .saveSettings = 1,
     .family = SettingsFamily::kLogger,
     .saveFlags = kSaveFlagsQV3R,
     .fileSection = "Qv3r",
     .fileBits = kSettingName | kSettingSerialNumber | kSettingWake | kSettingSamplingRate |
                 kSettingPorts | kSettingBuild,
     .fileCommandSet = kCmdSetQv3r | kCmdQv3rFrom204,
     .filePortKeys = true,
     .dataErase = DataErase::kLoggerCommand,
     .updateErasesData = 1,
     .clock = ClockForm::kLoggerCommands},
    {.code = "QV30",
     .displayName = "Qv30",
     .updatableFrom = 103,
     .restartWaitMs = 6000,
     .checkBattery = 1,
     .checkLogger = 1,
     .saveSettings = 1,
     .family = SettingsFamily::kLogger,
     .saveFlags = kSaveFlagsQV30,
     .fileSection = "Qv30",
     .fileBits = kSettingName | kSettingSerialNumber | kSettingWake | kSettingSamplingRate |
                 kSettingPorts | kSettingAdc15 | kSettingAdc30 | kSettingBuild |
                 kSettingDataParameter | kSettingRadioMode | kSettingRadioChannel |
                 kSettingRadioSubchannel,
     // The set of firmware 1.14 to 1.17, whatever version wrote the file.
     .fileCommandSet =
         kCmdSetQv30 | kCmdQv30From105 | kCmdQv30From108 | kCmdQv30From112 | kCmdQv30From114,
     .eraseData = 1,
     .dataErase = DataErase::kLoggerCommand,
     .updateErasesData = 1,
     .clock = ClockForm::kLoggerCommands},
    {.code = "FH",
     .displayName = "FieldHarbor",
     .updatableFrom = 105,
     .restartWaitMs = 6000,
     .checkBattery = 1,
     .checkLogger = 1,
     .saveSettings = 1,
     .family = SettingsFamily::kLogger,
     .saveFlags = kSaveFlagsFH,
     .fileSection = "FieldHarbor",
     .fileBits = kSettingName | kSettingSerialNumber | kSettingRadioChannel |
                 kSettingRadioSubchannel | kSettingDataParameter,
     .fileCommandSet = kCmdSetFieldHarbor | kCmdFieldHarborFrom105 | kCmdFieldHarborFrom109,
     .eraseData = 1,
     .dataErase = DataErase::kLoggerCommand,
     .updateErasesData = 1},
    {.code = "LH",
     .displayName = "LinkHarbor",
     .restartWaitMs = 4000,
     .checkLogger = 1,
     .saveSettings = 1,
     .eraseData = 1,
     .updateErasesData = 1},
    {.code = "WMINI",
     .displayName = "Wetmark Mini",
     .updatableFrom = 118,
     .restartWaitMs = 8500,
     .privilegedLogin = 1,
     .saveSettings = 1,
     .family = SettingsFamily::kTextCommands,
     .saveFlags = kSaveFlagsWMINI,
     .fileSection = "WMINI",
     .fileBits =
         kInstSerialNumber | kInstLanguage | kInstContrast | kInstFvals | kInstUvals | kInstBuild},
    {.code = "TZ",
     .displayName = "TZ9 Max",
     .updatableFrom = 0,
     .restartWaitMs = 7000,
     .checkBattery = 1,
     .saveSettings = 1,
     .family = SettingsFamily::kTextCommands,
     .saveFlags = kSaveFlagsTZ,
     .fileSection = "TZ",
     .fileBits = kInstSerialNumber | kInstContrast | kInstUnits | kInstAdc | kInstBuild,
     .eraseData = 1,
     .dataErase = DataErase::kConfirmYes,
     .updateErasesData = 1,
     .clock = ClockForm::kLoggerCommands},
    {.code = "QX60",
     .displayName = "Lumibar QX-60",
     .updatableFrom = 150,
     .restartWaitMs = 3000,
     .saveSettings = 1,
     .family = SettingsFamily::kTextCommands,
     .saveFlags = kSaveFlagsQX60,
     .fileSection = "QX60",
     .fileBits = kInstLocation | kInstChai | kInstExt | kInstAdccal | kInstBuild,
     .eraseData = 1,
     .dataErase = DataErase::kConfirmYes,
     .updateErasesData = 1,
     .clock = ClockForm::kSeconds,
     .calibrationTitle = "Please Calibrate Your QX-60",
     .calibrationText = "Updating the firmware in your Lumibar QX-60 requires you to calibrate\n"
                        "the internal sensors using the external sensor as a reference.\n\n"
                        "Please see your QX-60 user manual for probe calibration instructions.\n\n"
                        "Please also reset the Daylight Savings setting in your Lumibar QX-60."},
    {.code = "SG",
     .displayName = "Stomatal Gauge",
     .updatableFrom = 0,
     .restartWaitMs = 7000,
     .checkBattery = 1,
     .saveSettings = 1,
     .family = SettingsFamily::kTextCommands,
     .saveFlags = kSaveFlagsSG,
     .fileSection = "SG",
     // The fvals are saved like the others, so a restore from the file
     // reads them too.
     .fileBits = kInstSerialNumber | kInstContrast | kInstUnits | kInstFvals | kInstBuild,
     .eraseData = 1,
     .dataErase = DataErase::kConfirmYes,
     .updateErasesData = 1,
     .clock = ClockForm::kLoggerCommands},
    {.code = "HUMUX-DE",
     .displayName = "Digital Sensor",
     .updatableFrom = 0,
     .restartWaitMs = 1000,
     .family = SettingsFamily::kDigitalSensor,
     .fileSection = "HUMUX-DE"},
    {.code = "DSVG",
     .displayName = "Dampsorb VG",
     .updatableFrom = 0,
     .restartWaitMs = 2000,
     .saveSettings = 1,
     .family = SettingsFamily::kTextCommands,
     .saveFlags = kSaveFlagsDSVG,
     .fileSection = "DSVG",
     .fileBits = kInstSerialNumber | kInstAdccal | kInstBuild,
     .eraseData = 1,
     .dataErase = DataErase::kConfirmYes,
     .updateErasesData = 1,
     .clock = ClockForm::kSeconds},
    {.code = "W3X",
     .displayName = "Wetmark Series 3",
     .updatableFrom = 351,
     .restartWaitMs = 2000,
     .privilegedLogin = 1,
     .saveSettings = 1,
     .family = SettingsFamily::kTextCommands,
     .saveFlags = kSaveFlagsW3X,
     .fileSection = "W3X",
     .fileBits = kInstAdccal | kInstConfig | kInstBuild},
    {.code = "HCD",
     .displayName = "HCD",
     .updatableFrom = 0,
     .restartWaitMs = 7000,
     .checkBattery = 1,
     .saveSettings = 1,
     .family = SettingsFamily::kTextCommands,
     .saveFlags = kSaveFlagsHCD,
     .fileSection = "HCD",
     .fileBits = kInstName | kInstSerialNumber | kInstBuild},
    {.code = "FM",
     .displayName = "Fieldmon",
     .updatableFrom = 0,
     .restartWaitMs = 2000,
     .checkBattery = 1,
     .saveSettings = 1,
     .family = SettingsFamily::kTextCommands,
     .saveFlags = kSaveFlagsFM,
     .fileSection = "FM",
     .fileBits = kInstSerialNumber | kInstName | kInstContrast | kInstAdc15 | kInstAdc30 |
                 kInstCalprefs | kInstFmUnits | kInstSensorlist | kInstCal | kInstBuild,
     .eraseData = 1,
     .dataErase = DataErase::kConfirmYes,
     .updateErasesData = 1,
     .clock = ClockForm::kLoggerCommands},
    {.code = "W4X",
     .displayName = "Wetmark 4",
     .updatableFrom = 0,
     .restartWaitMs = 4000,
     .privilegedLogin = 1,
     .saveSettings = 1,
     .family = SettingsFamily::kTextCommands,
     .saveFlags = kSaveFlagsW4X,
     .fileSection = "W4X",
     // The serial number is saved like the others, so a restore from the
     // file reads it too.
     .fileBits = kInstConfig | kInstTadj | kInstHadjTau | kInstUser | kInstEqn | kInstSerialNumber |
                 kInstBuild,
     .eraseData = 1,
     .dataErase = DataErase::kConfirmYes,
     .updateErasesData = 1,
     .clock = ClockForm::kSeconds,
     .memory = kLargeMemory},
    {.code = "END", .displayName = "END"},
};

static_assert(std::size(kInstrumentTypes) == static_cast<std::size_t>(InstrumentType::END) + 1,
              "one row per instrument type, UNKNOWN and END included");

// The row of `type` (UNKNOWN .. END; anything else gives the UNKNOWN row).
constexpr const InstrumentTypeInfo& InstrumentTypeRow(InstrumentType type) {
  auto index = static_cast<std::size_t>(type);
  return kInstrumentTypes[index < std::size(kInstrumentTypes) ? index : 0];
}

// The real types (between UNKNOWN and END) by code (upper case, compared
// exactly); UNKNOWN when none matches.
InstrumentType InstrumentTypeFromCode(const char* code);

}  // namespace varn

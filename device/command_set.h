// Command-set bits: which optional commands a connected device supports
// (LoggerSettings::commandSet), and the set each device family's firmware
// offers. UpdateCommandSet (device_link.cpp) adds the bits of later
// firmware versions to these base sets.
#pragma once

#include <cstdint>

namespace varn {

// The bits that commands test.
inline constexpr uint32_t kCmdBaudChange = 1u << 0;    // baud change at login
inline constexpr uint32_t kCmdWakeInterval = 1u << 4;  // wake interval and sampling rate
inline constexpr uint32_t kCmdPorts = 1u << 5;         // port configuration
inline constexpr uint32_t kCmdTrait = 1u << 6;         // "get -trait"
inline constexpr uint32_t kCmdRadioLink = 1u << 8;     // channel, subchannel, radio version
inline constexpr uint32_t kCmdRadioMode = 1u << 9;     // "get -r" / "set -r"
inline constexpr uint32_t kCmdClock = 1u << 12;        // device clock
inline constexpr uint32_t kCmdAdcCal = 1u << 16;       // ADC calibration factors
inline constexpr uint32_t kCmdDataParameter = 1u << 17;
inline constexpr uint32_t kCmdBuild = 1u << 18;
inline constexpr uint32_t kCmdClockSeconds = 1u << 19;  // clock set and read in seconds
inline constexpr uint32_t kCmdAdcSingle = 1u << 20;     // single-channel ADC calibration form

// Bits the firmware reports that no command of ours tests. They are named by
// position so that every set below is built from names, and a set carried
// into a record keeps them as the firmware gives them.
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

// Base sets by family. Any family without a set of its own gets the default.
inline constexpr uint32_t kCmdSetDefault = kCmdClock | kCmdBit2 | kCmdBaudChange;
inline constexpr uint32_t kCmdSetQv3Old =
    kCmdBit13 | kCmdClock | kCmdRadioMode | kCmdRadioLink | kCmdWakeInterval | kCmdBit3 | kCmdBit2;
inline constexpr uint32_t kCmdSetQv3 = kCmdSetQv3Old | kCmdBit10 | kCmdBit1 | kCmdBaudChange;
inline constexpr uint32_t kCmdSetQv30 = kCmdBit14 | kCmdBit13 | kCmdClock | kCmdBit10 |
                                        kCmdRadioMode | kCmdRadioLink | kCmdPorts |
                                        kCmdWakeInterval | kCmdBit2 | kCmdBit1 | kCmdBaudChange;
inline constexpr uint32_t kCmdSetFieldHarbor =
    kCmdBit14 | kCmdBit10 | kCmdRadioLink | kCmdBit1 | kCmdBaudChange;
inline constexpr uint32_t kCmdSetQv3r = kCmdBit14 | kCmdBit13 | kCmdClock | kCmdBit10 | kCmdBit7 |
                                        kCmdPorts | kCmdWakeInterval | kCmdBit3 | kCmdBit2 |
                                        kCmdBit1;
inline constexpr uint32_t kCmdSetHcd = kCmdBit13 | kCmdClock | kCmdBit2 | kCmdBit1 | kCmdBaudChange;
inline constexpr uint32_t kCmdSetHumuxCalibrator = kCmdAdcCal | kCmdPorts | kCmdBit2 | kCmdBit1;
inline constexpr uint32_t kCmdSetFieldmon = kCmdAdcSingle | kCmdClockSeconds | kCmdBuild |
                                            kCmdAdcCal | kCmdBit13 | kCmdClock | kCmdBit7 |
                                            kCmdBit1 | kCmdBaudChange;

// What later firmware versions add.
inline constexpr uint32_t kCmdQv30From105 = kCmdBit7;
inline constexpr uint32_t kCmdQv30From108 = kCmdTrait;
inline constexpr uint32_t kCmdQv30From112 = kCmdBit15 | kCmdBit11;
inline constexpr uint32_t kCmdQv30From114 = kCmdBuild | kCmdDataParameter | kCmdAdcCal;
inline constexpr uint32_t kCmdQv30From118 = kCmdBit23 | kCmdBit22 | kCmdBit21;
inline constexpr uint32_t kCmdFieldHarborFrom105 = kCmdBit7;
inline constexpr uint32_t kCmdFieldHarborFrom109 = kCmdDataParameter;
inline constexpr uint32_t kCmdQv3rFrom204 = kCmdBuild;

}  // namespace varn

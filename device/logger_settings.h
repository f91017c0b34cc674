// The logger settings record and the logger setting commands.
//
// Contract:
//  - Every setting command is (device, value, direction): kDirectionRead reads
//    the setting from the connected device into `value`, kDirectionWrite sends
//    `value` to it. Each is one DeviceCommand transaction (device_link.h).
//  - Results: 1 success; kErrRefused (-1) the device doesn't support the
//    setting (its commandSet bit is clear, or the dialect can't do it);
//    kErrInvalidArgument (-11) a value out of range or a bad direction;
//    kErrNotPossible (-12) a direction the setting doesn't allow;
//    kErrNotRecognised (-30) an answer that could not be understood; or an
//    error of DeviceCommand, passed through.
//  - A failed read leaves `value` as it was unless a command says otherwise.
//  - Everything logs with the port's name as source (level 30 for values
//    found or set, level 1 for failures).
#pragma once

#include <array>
#include <cstdint>

#include "fixed_text.h"

namespace varn {

struct DeviceLink;

inline constexpr int32_t kDirectionRead = 0;
inline constexpr int32_t kDirectionWrite = 1;

// Device families (the `family` byte), from the code of the "get -ver" answer.
enum class DeviceFamily : uint8_t {
  Unknown = 0,
  UnknownLogger = 1,
  Qv3 = 2,  // also every logger without "get -ver" (the oldest dialect)
  Qv30 = 3,
  FieldHarbor = 4,
  LinkHarbor = 5,
  Qv3r = 6,
  Generic = 7,
  Hcd = 8,
  HumuxCalibrator = 9,
  Fieldmon = 10,
  End = 11,
};

// Bits of the flags word: which settings a record holds, and which settings
// DeviceSettings is asked to run.
inline constexpr uint32_t kSettingName = 1u << 0;
inline constexpr uint32_t kSettingSerialNumber = 1u << 1;
inline constexpr uint32_t kSettingIdentity = 1u << 2;  // family, familyName, newFirmware, version
inline constexpr uint32_t kSettingTrait = 1u << 3;     // read only
inline constexpr uint32_t kSettingWake = 1u << 4;
inline constexpr uint32_t kSettingPorts = 1u << 5;
inline constexpr uint32_t kSettingSamplingRate = 1u << 6;
inline constexpr uint32_t kSettingDataParameter = 1u << 8;
inline constexpr uint32_t kSettingRadioMode = 1u << 9;
inline constexpr uint32_t kSettingRadioChannel = 1u << 10;
inline constexpr uint32_t kSettingRadioSubchannel = 1u << 11;
inline constexpr uint32_t kSettingRadioVersion = 1u << 12;
inline constexpr uint32_t kSettingAdc30 = 1u << 25;
inline constexpr uint32_t kSettingAdc15 = 1u << 26;
inline constexpr uint32_t kSettingBuild = 1u << 27;
inline constexpr uint32_t kSettingRadioAll =
    kSettingRadioChannel | kSettingRadioSubchannel | kSettingRadioVersion;

// Trait values.
inline constexpr int32_t kTraitKnown = 0x4000;
inline constexpr int32_t kTraitRadio = 0x1;

inline constexpr std::size_t kPortCount = 5;
inline constexpr std::size_t kAdcChannels = 5;
inline constexpr std::size_t kDeviceNameLength = 8;

// One logger's settings. It is also the connection state of a DeviceLink,
// cleared at every connect and disconnect, and is copied as a whole to and
// from the generic protocol object.
struct LoggerSettings {
  uint32_t flags = 0;       // kSetting* bits: which fields below are valid
  uint32_t commandSet = 0;  // kCmd* bits (command_set.h)
  DeviceFamily family = DeviceFamily::Unknown;
  FixedText<31> familyName;
  bool newFirmware = false;  // answered "get -ver" (the newer dialect)
  FixedText<kDeviceNameLength> deviceName;
  FixedText<15> serialNumber;
  FixedText<20> versionText;
  int32_t versionNumber = 0;  // major*100 + minor*10 + patch; -1 unknown after a failed "show"
  int32_t trait = 0;
  FixedText<16> build;
  int32_t wakeInterval = 0;
  std::array<uint8_t, kPortCount> ports{};
  int32_t samplingRate = 0;
  std::array<uint8_t, kAdcChannels> adc30Slopes{};
  std::array<uint8_t, kAdcChannels> adc30Offsets{};
  std::array<uint8_t, kAdcChannels> adc15Slopes{};
  std::array<uint8_t, kAdcChannels> adc15Offsets{};
  int32_t dataParameter = 0;
  int32_t radioMode = 0;
  int32_t radioChannel = 0;     // 0 to 6
  int32_t radioSubchannel = 0;  // 0 to 0xFFFF
  FixedText<8> radioVersion;    // four hexadecimal digits
};

// "set -i %s" / "get -i". A name refused by CheckDeviceName returns its code
// (-50..-54) without sending; an empty answer to "get -i" is kErrUninitialised.
int32_t NameCommand(DeviceLink& device, FixedText<kDeviceNameLength>& name, int32_t direction);
// "set -sn" (newer dialect only) / "get -sn"; an empty serial number is -30.
int32_t SNCommand(DeviceLink& device, FixedText<15>& serialNumber, int32_t direction);
// Measurement interval; needs kCmdWakeInterval; a negative value is -11.
int32_t WakeCommand(DeviceLink& device, int32_t& interval, int32_t direction);
// Sampling rate in Hz; needs kCmdWakeInterval, and on the old dialect a
// version above 1.64 (else the value becomes -1 and -1 is returned).
int32_t PADCCommand(DeviceLink& device, int32_t& hertz, int32_t direction);
// Sensor type of each port; needs kCmdPorts (a read without it zeroes the
// values). Values above 255 read back as 255.
int32_t PortsCommand(DeviceLink& device, std::array<uint8_t, kPortCount>& ports, int32_t direction);
int32_t DataParameterCommand(DeviceLink& device, int32_t& value, int32_t direction);
int32_t VarnBuildCommand(DeviceLink& device, FixedText<16>& build, int32_t direction);
int32_t RmodeCommand(DeviceLink& device, int32_t& mode, int32_t direction);
// Read only: writing is kErrNotPossible. A FieldHarbor always has its radio
// (nothing is sent). Without "get -trait" the trait is worked out: no radio
// link commands means no radio; a relay or radio connection means a radio;
// otherwise the logger's radio version is asked for (a failed read returns 0).
int32_t TraitCommand(DeviceLink& device, int32_t& trait, int32_t direction);

inline constexpr int32_t kAdcSet30 = 1;  // "-adc30"
inline constexpr int32_t kAdcSet15 = 2;  // "-adc15"
// Calibration factors of one ADC set (kAdcSet30 or kAdcSet15, else -11);
// slopes and offsets hold kAdcChannels values each (null: -10). A read whose
// factors include 0 or 255, or whose check sum doesn't match, stores the
// factors and returns kErrRefused (-1).
int32_t ADCcalCommand(DeviceLink& device, int32_t set, uint8_t* slopes, uint8_t* offsets,
                      int32_t direction);

// The device clock in seconds since 2000-01-01 00:00:00 local time. Needs
// kCmdClock (else *seconds = -1, returns -1). Write: *seconds 0 means now
// and returns the value used. Read: null seconds is -10; a failed read sets
// *seconds to -1.
int32_t DeviceTime(DeviceLink& device, int64_t* seconds, int32_t direction);

// The radio modem's own settings through its AT command mode. flags in/out:
// kSettingRadioChannel, kSettingRadioSubchannel (write and read) and
// kSettingRadioVersion (read); on return the settings that succeeded.
// Returns 1, kErrRadioConfig when command mode could not be entered,
// kErrPartlyFailed when some settings failed and others succeeded, or an error.
int32_t Rq7Config(DeviceLink& device, int32_t* channel, int32_t* subchannel, FixedText<8>* version,
                  int32_t direction, uint32_t* flags);

// The logger's radio settings (needs kCmdRadioLink, else flags 0 and -1).
// Same flags as Rq7Config. kErrNoRadio when the logger has no radio;
// kErrNotPossible for a write over the radio link itself.
int32_t MSRadioCommand(DeviceLink& device, int32_t* channel, int32_t* subchannel,
                       FixedText<8>* version, int32_t direction, uint32_t* flags);

// Runs the setting commands of *flags against the connected device, in a
// fixed order, re-connecting after silence on a direct line (at most `tries`
// times). Writing copies *record into the device first and skips the
// identity; reading adds the obtained settings to record->flags and copies
// the device's whole record out. *flags returns the settings that succeeded.
// Returns 1; kErrPartlyFailed when some failed; kErrRefused when nothing was
// obtained; kErrPortClosed when the device stopped answering; -32, -33, -36
// at once; kErrNotApplicable (-13) when reading the identity finds firmware
// too old for "show"; kErrCancelled through the progress hook; -10 / -11 for
// bad arguments.
int32_t DeviceSettings(DeviceLink& device, LoggerSettings* record, uint32_t* flags,
                       int32_t direction);

}  // namespace varn

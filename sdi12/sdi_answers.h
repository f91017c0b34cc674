// Reading the answers of an SDI-12 sensor: text in, values out, no port.
// Every function takes the answer as the channel keeps it (up to its first
// zero byte) and never reads past it.
#pragma once

#include <cstdint>
#include <string_view>

#include "fixed_text.h"

namespace varn {

inline constexpr std::size_t kSDIIdentityLength = 36;
inline constexpr std::size_t kSDICalibrationLength = 128;
// The longest calibration text "?X5%s!" can carry: the command is built in a
// 64-character buffer. A longer text is refused, never sent cut.
inline constexpr std::size_t kSDIMaxCalibrationToSend = 59;

// Sensor type letters (the sensor's own codes).
inline constexpr uint8_t kSensorTypeK9P = 0x7A;   // 'z'
inline constexpr uint8_t kSensorTypeVXDM = 0x7D;  // '}'
inline constexpr uint8_t kSensorTypeVXDE = 0x7F;
inline constexpr uint8_t kSensorTypeUndetermined = 0xFF;

struct SDIIdentityAnswer {
  char address = '\0';                     // the answer's first character
  FixedText<kSDIIdentityLength> identity;  // from the vendor field to the line end
  uint32_t version = 0;                    // 100 = 1.00; 0 when the field is missing
};

// "?I!": address, identity (without the line end) and the three version
// digits at offset 17; a short or non-numeric version field gives 0.
SDIIdentityAnswer SDIParseIdentity(const char* answer);

// "?A%c!": true when the answer comes from `newAddress`.
bool SDIAddressConfirmed(const char* answer, char newAddress);

// "?X4!": the text after the address and one blank, to the line end.
FixedText<kSDICalibrationLength> SDIParseCalibration(const char* answer);

// "?X5%s!": true when the answer holds "OK".
bool SDICalibrationConfirmed(const char* answer);

// True when `text` can go out in "?X5%s!" as it is: not empty, at most
// kSDIMaxCalibrationToSend characters, no control character, and no '!'
// that would end the command early.
bool SDICalibrationSendable(std::string_view text);

// "?X8!": the type letter after the address (and one blank), or
// kSensorTypeUndetermined when nothing follows the address but the line end.
// *found tells which.
uint8_t SDIParseType(const char* answer, bool* found);

// The type letter a model field in the identity names, or
// kSensorTypeUndetermined.
uint8_t SDITypeFromIdentity(const char* identity);

}  // namespace varn

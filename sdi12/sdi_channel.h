// SDIChannel: SDI-12 commands to one digital sensor, relayed by the comm
// device (HCD or FM) on the DeviceLink's open port.
//
// Contract:
//  - Every command uses the wildcard address "?", so one sensor on the bus
//    is served whatever its address.
//  - Results: positive success, 0 nothing done / nothing known (not an
//    error), negative an error: kErrPortClosed (-21) the sensor answered
//    neither the command nor the "?!" probe; kErrNoAnswerLastTry (-22) it
//    answers the probe but not the command; kErrNotRecognised (-30) the
//    answer didn't confirm a change. Serial errors pass through.
//  - A transaction makes at most three attempts; each waits up to 2000 ms
//    for the carriage return, a silent one adds a probe of up to 500 ms.
//  - Set operations never change the channel's fields.
//  - Logs at level 30 with source "VarnSDI12" when log is set.
// Ownership: the channel points to the log and the link; it owns neither.
#pragma once

#include <cstdint>

#include "device_link.h"
#include "fixed_text.h"
#include "message_log.h"
#include "sdi_answers.h"

namespace varn {

inline constexpr uint32_t kSDIReplySize = 128;  // bytes, without the terminator

struct SDIChannel {
  char address = '0';
  FixedText<kSDIIdentityLength> identity;        // "?I!" answer from the vendor field on
  FixedText<kSDICalibrationLength> calibration;  // "?X4!" answer
  uint8_t sensorType = kSensorTypeUndetermined;
  uint32_t version = 0;  // 100 = 1.00
  MessageLog* log = nullptr;
  DeviceLink* link = nullptr;
  char reply[kSDIReplySize + 1] = {};

  SDIChannel(MessageLog* messageLog, DeviceLink* deviceLink) : log(messageLog), link(deviceLink) {}
  SDIChannel(const SDIChannel&) = delete;
  SDIChannel& operator=(const SDIChannel&) = delete;
};

// One transaction. `answer` may be null; *capacity is its size on entry and
// the copied length on return (0 on failure). *elapsedMs may be null.
// Returns the bytes received (> 0) or a negative error.
int32_t SDISendCommand(SDIChannel& channel, const char* command, char* answer, uint32_t* capacity,
                       uint32_t* elapsedMs);

// "?I!": address, identity and version. Returns the version (>= 0) or an error.
int32_t SDIGetSensorVersion(SDIChannel& channel);
// "?A%c!". Returns 1 or -30 (the answer names another address) or an error.
int32_t SDISetSensorAddress(SDIChannel& channel, char newAddress);
// "?!" then "?X4!" into calibration. Returns 1, 0 (version 1.20 or older:
// nothing sent) or an error.
int32_t SDIGetSensorCalibration(SDIChannel& channel);
// "?X5%s!"; null text sends the stored calibration. Returns 1, 0 (empty text,
// or longer than kSDIMaxCalibrationToSend: nothing sent), -30 or an error.
int32_t SDISetSensorCalibration(SDIChannel& channel, const char* text);
// "?X8!" from version 2.08, else from identity. Returns 1, 0 (undetermined)
// or an error.
int32_t SDIGetSensorType(SDIChannel& channel);
// Version, then calibration, then type (its result ignored). Returns 1 or
// the first error of the first two.
int32_t SDIGetSensorInfo(SDIChannel& channel);

}  // namespace varn

/*
 * Drives an SDI-12 sensor over the channel's serial link. Each command is written, and the answer
 * is read up to its carriage return into channel.reply; when nothing answers, the line is broken
 * and probed with "?!" before another attempt. SDISendCommand wraps that transaction, times it and
 * copies the reply into the caller's buffer. The sensor functions build commands, parse the
 * answers with the sdi_answers helpers and store the address, identity, version, calibration and
 * type on the channel. SDIGetSensorInfo runs version, calibration and type in that order, because
 * the version read first decides whether the later queries are sent.
 */
#include "sdi_channel.h"

#include <cctype>
#include <cstring>

namespace varn {

namespace {

constexpr const char* kSource = "VarnSDI12";
constexpr uint32_t kSDIAttempts = 3;
constexpr uint32_t kWakeBreakPauseMs = 175;
constexpr uint32_t kAnswerTimeoutMs = 2000;
constexpr uint32_t kProbeBreaks = 3;
constexpr uint32_t kProbeBreakPauseMs = 30;
constexpr uint32_t kProbeTimeoutMs = 500;
constexpr uint32_t kAnswerBufferSize = 128;
constexpr uint32_t kAttentionTries = 3;
// Versions are compared as hundredths, so 121 means firmware 1.21 and 208 means 2.08.
constexpr uint32_t kCalibrationFromVersion = 121;
constexpr uint32_t kTypeQueryFromVersion = 208;

// Sends the text without its zero byte and returns only VSWrite's result; the written count is
// dropped.
int32_t WriteText(SDIChannel& channel, const char* text) {
  uint32_t written = 0;
  return VSWrite(*channel.link, text, static_cast<uint32_t>(std::strlen(text)), &written);
}

// Clearing reply as well as the port keeps a stale answer from being taken for the next one.
void EmptyReply(SDIChannel& channel) {
  VSPurge(*channel.link, 1);
  channel.reply[0] = '\0';
}

// Reads what answered up to the carriage return into reply: the byte count
// or a serial error.
int32_t ReadReply(SDIChannel& channel, uint32_t timeoutMs, bool logErrors) {
  // Blocks until a carriage return arrives or timeoutMs passes; a time-out comes back as a
  // negative result.
  int32_t rc = VSWait(*channel.link, timeoutMs, '\r');
  if (rc < 0) {
    if (logErrors) {
      LogMessage(channel.log, LOG_VERBOSE, kSource,
                 "SDISendCommand got unexpected response (%d) from DCommWait", rc);
    }
    return rc;
  }
  uint32_t size = 0;
  rc = VSRead(*channel.link, channel.reply, kSDIReplySize, &size);
  if (rc < 0) {
    if (logErrors) {
      LogMessage(channel.log, LOG_VERBOSE, kSource,
                 "SDISendCommand got unexpected response (%d) from DCommRead", rc);
    }
    return rc;
  }
  // Writing reply[size] needs room for one byte more than kSDIReplySize.
  channel.reply[size] = '\0';
  return static_cast<int32_t>(size);
}

// After a silent attempt: break the line and ask "?!" whether any sensor is
// there at all. 1 someone answered, 0 nobody, or a serial error.
int32_t Probe(SDIChannel& channel) {
  // Three "|" breaks with 30 ms pauses give a sleeping sensor time to wake before "?!".
  for (uint32_t i = 0; i < kProbeBreaks; ++i) {
    WriteText(channel, "|");
    VSPause(*channel.link, kProbeBreakPauseMs);
  }
  EmptyReply(channel);
  int32_t rc = WriteText(channel, "?!");
  if (rc < 0) return rc;
  // Probe errors are not logged, since the caller only needs to know whether anyone answered.
  rc = ReadReply(channel, kProbeTimeoutMs, false);
  if (rc < 0) return rc;
  return rc > 0 ? kResultOk : kResultNone;
}

// One attempt: bytes received, 0 silence, or a serial error (logged).
int32_t Attempt(SDIChannel& channel, const char* command, bool wake) {
  // The wake break is followed by a purge so that whatever the break stirred up is not read as the
  // answer.
  if (wake) {
    WriteText(channel, "|");
    VSPause(*channel.link, kWakeBreakPauseMs);
    EmptyReply(channel);
  }
  int32_t rc = WriteText(channel, command);
  if (rc < 0) {
    LogMessage(channel.log, LOG_VERBOSE, kSource,
               "SDISendCommand got unexpected response (%d) from DCommWrite", rc);
    return rc;
  }
  LogMessage(channel.log, LOG_VERBOSE, kSource, "SDISendCommand sent \"%s\"", command);
  return ReadReply(channel, kAnswerTimeoutMs, true);
}

// Runs the attempts; bytes received or an error. A sensor that keeps
// answering the probe but never the command ends with -22.
int32_t Transact(SDIChannel& channel, const char* command) {
  // Trace: attempt 0 wakes and stays silent, and the probe answers. Attempt 1 sends without a wake
  // and stays silent, and the probe answers again. Attempt 2 wakes, stays silent, and the loop
  // ends with kErrNoAnswerLastTry.
  bool wake = true;
  for (uint32_t attempt = 0; attempt < kSDIAttempts; ++attempt) {
    int32_t rc = Attempt(channel, command, wake);
    if (rc < 0) return rc;
    if (rc > 0) {
      LogMessage(channel.log, LOG_VERBOSE, kSource, "SDISendCommand recieved \"%s\"",
                 channel.reply);
      return rc;
    }
    rc = Probe(channel);
    if (rc < 0) return rc;
    // A silent probe means nothing is on the line, so the call stops at once instead of retrying.
    if (rc == kResultNone) return kErrPortClosed;
    wake = !wake;  // attempts 0 and 2 wake the bus, attempt 1 does not
  }
  return kErrNoAnswerLastTry;
}

// Sends a sensor command into a kAnswerBufferSize answer buffer.
int32_t SensorCommand(SDIChannel& channel, const char* command, char* answer) {
  // A local capacity is used because SDISendCommand overwrites it with the copied length.
  uint32_t capacity = kAnswerBufferSize;
  return SDISendCommand(channel, command, answer, &capacity, nullptr);
}

}  // namespace

int32_t SDISendCommand(SDIChannel& channel, const char* command, char* answer, uint32_t* capacity,
                       uint32_t* elapsedMs) {
  uint32_t start = TickMs();
  // Starting from kErrPortClosed makes a channel without a link fail without sending anything.
  int32_t result = kErrPortClosed;
  if (command == nullptr) {
    result = kErrMissingArgument;
  } else if (channel.link != nullptr) {
    result = Transact(channel, command);
  }
  if (elapsedMs != nullptr) *elapsedMs = TickMs() - start;
  const bool haveBuffer = answer != nullptr && capacity != nullptr && *capacity > 0;
  // On failure the caller's buffer is emptied and *capacity is set to 0, so stale text is never
  // returned.
  if (result < 0) {
    if (haveBuffer) answer[0] = '\0';
    if (capacity != nullptr) *capacity = 0;
    return result;
  }
  if (haveBuffer) {
    // At most *capacity - 1 characters are copied. Example: capacity 128 and a 140-byte reply copy
    // 127 bytes, set *capacity to 127 and log 13 bytes more.
    std::size_t copied = strnlen(channel.reply, *capacity - 1);
    std::memcpy(answer, channel.reply, copied);
    answer[copied] = '\0';
    *capacity = static_cast<uint32_t>(copied);
    if (copied < static_cast<std::size_t>(result)) {
      LogMessage(channel.log, LOG_VERBOSE, kSource,
                 "DeviceCommand got %d more bytes than expected (%s)",
                 result - static_cast<int32_t>(copied), command);
    }
  }
  return result;
}

// Returns the version as the result, e.g. 208 for 2.08, or 0 when the identification has no
// numeric version field.
int32_t SDIGetSensorVersion(SDIChannel& channel) {
  char answer[kAnswerBufferSize] = {};
  int32_t rc = SensorCommand(channel, "?I!", answer);
  if (rc < 0) {
    LogMessage(channel.log, LOG_VERBOSE, kSource, "SDIGetSensorVersion recieved error %i", rc);
    return rc;
  }
  // A short identification has no version field; 0 means unknown.
  SDIIdentityAnswer parsed = SDIParseIdentity(answer);
  channel.address = parsed.address;
  channel.identity = parsed.identity.view();
  const uint32_t version = parsed.version;
  // A version of 0 makes the later calibration and type queries skip the commands that need newer
  // firmware.
  channel.version = version;
  LogMessage(channel.log, LOG_VERBOSE, kSource, "SDIGetSensorVersion found sensor info: %s",
             channel.identity.c_str());
  return static_cast<int32_t>(version);
}

int32_t SDISetSensorAddress(SDIChannel& channel, char newAddress) {
  // SDI-12 addresses are letters and digits; anything else would change the
  // meaning of the command line.
  if (std::isalnum(static_cast<unsigned char>(newAddress)) == 0) return kErrInvalidArgument;
  char command[] = {'?', 'A', newAddress, '!', '\0'};
  char answer[kAnswerBufferSize] = {};
  int32_t rc = SensorCommand(channel, command, answer);
  if (rc < 0) {
    LogMessage(channel.log, LOG_VERBOSE, kSource, "SDISetSensorAddress recieved error %i", rc);
    return rc;
  }
  // The sensor confirms the change by answering from the new address as its first character.
  if (!SDIAddressConfirmed(answer, newAddress)) {
    LogMessage(channel.log, LOG_VERBOSE, kSource,
               "SDISetSensorAddress could not set sensor address to '%c'", newAddress);
    return kErrNotRecognised;
  }
  LogMessage(channel.log, LOG_VERBOSE, kSource,
             "SDISetSensorAddress successfully set sensor address to '%c'", newAddress);
  return kResultOk;
}

// Below version 121 nothing is sent and 0 is returned, leaving channel.calibration unchanged.
int32_t SDIGetSensorCalibration(SDIChannel& channel) {
  if (channel.version < kCalibrationFromVersion) {
    LogMessage(channel.log, LOG_VERBOSE, kSource,
               "SDIGetSensorCalibration no calibration for version %i",
               static_cast<int32_t>(channel.version));
    return kResultNone;
  }
  char answer[kAnswerBufferSize] = {};
  int32_t rc = kResultNone;
  // Sends "?!" up to three times until one attempt returns bytes; silence and errors both retry. A
  // final error is only logged, and "?X4!" is sent regardless.
  for (uint32_t i = 0; i < kAttentionTries && rc <= 0; ++i) {
    rc = SensorCommand(channel, "?!", answer);
  }
  if (rc < 0) {
    LogMessage(channel.log, LOG_VERBOSE, kSource,
               "SDIGetSensorCalibration \"attention sequence\" recieved error %i", rc);
  }
  rc = SensorCommand(channel, "?X4!", answer);
  if (rc < 0) {
    LogMessage(channel.log, LOG_VERBOSE, kSource, "SDIGetSensorCalibration recieved error %i", rc);
    return rc;
  }
  channel.calibration = SDIParseCalibration(answer).view();
  LogMessage(channel.log, LOG_VERBOSE, kSource, "SDIGetSensorCalibration found calibration \"%s\"",
             channel.calibration.c_str());
  return kResultOk;
}

// A null text resends the calibration already stored on the channel; a text that can't be sent
// returns 0 without touching the port.
int32_t SDISetSensorCalibration(SDIChannel& channel, const char* text) {
  // Copied first: the stored calibration is a field of the channel itself.
  FixedText<kSDICalibrationLength> calibration(text != nullptr ? std::string_view(text)
                                                               : channel.calibration.view());
  const bool tooLong = text != nullptr && std::strlen(text) > kSDIMaxCalibrationToSend;
  if (tooLong || !SDICalibrationSendable(calibration.view())) {
    LogMessage(channel.log, LOG_VERBOSE, kSource,
               "SDISetSensorCalibration doesn't have a valid calibration string");
    return kResultNone;
  }
  // "?X5" and "!" add four characters around at most 59 calibration characters, so 63 fits here.
  FixedText<kSDIMaxCalibrationToSend + 4> command;
  command.Format("?X5%s!", calibration.c_str());
  char answer[kAnswerBufferSize] = {};
  int32_t rc = SensorCommand(channel, command.c_str(), answer);
  if (rc < 0) {
    LogMessage(channel.log, LOG_VERBOSE, kSource, "SDISetSensorCalibration recieved error %i", rc);
    return rc;
  }
  // An answer without "OK" returns kErrNotRecognised even though the sensor answered.
  if (!SDICalibrationConfirmed(answer)) {
    LogMessage(channel.log, LOG_VERBOSE, kSource,
               "SDISetSensorCalibration could not set sensor calibration to \"%s\"",
               calibration.c_str());
    return kErrNotRecognised;
  }
  LogMessage(channel.log, LOG_VERBOSE, kSource,
             "SDISetSensorCalibration successfully set sensor calibration to \"%s\"",
             calibration.c_str());
  return kResultOk;
}

int32_t SDIGetSensorType(SDIChannel& channel) {
  // From version 208 the sensor is asked directly. An answer without a letter stores
  // kSensorTypeUndetermined and returns 0.
  if (channel.version >= kTypeQueryFromVersion) {
    char answer[kAnswerBufferSize] = {};
    int32_t rc = SensorCommand(channel, "?X8!", answer);
    if (rc < 0) {
      LogMessage(channel.log, LOG_VERBOSE, kSource, "SDIGetSensorType recieved error %i", rc);
      return rc;
    }
    bool found = false;
    const uint8_t letter = SDIParseType(answer, &found);
    channel.sensorType = letter;
    if (!found) {
      LogMessage(channel.log, LOG_VERBOSE, kSource,
                 "SDIGetSensorType couldn't detirmine sensor type");
      return kResultNone;
    }
    LogMessage(channel.log, LOG_VERBOSE, kSource, "SDIGetSensorType found sensor type \"%c\"",
               static_cast<char>(letter));
    return kResultOk;
  }
  // A type found for an earlier sensor must not outlive its identity.
  channel.sensorType = kSensorTypeUndetermined;
  if (channel.identity.empty()) {
    LogMessage(channel.log, LOG_VERBOSE, kSource,
               "SDIGetSensorType couldn't detirmine sensor type");
    return kResultNone;
  }
  // Returns 1 even when no model field matches and the type stays kSensorTypeUndetermined.
  channel.sensorType = SDITypeFromIdentity(channel.identity.c_str());
  LogMessage(channel.log, LOG_VERBOSE, kSource, "SDIGetSensorType detirmine sensor type as \"%c\"",
             static_cast<char>(channel.sensorType));
  return kResultOk;
}

int32_t SDIGetSensorInfo(SDIChannel& channel) {
  int32_t rc = SDIGetSensorVersion(channel);
  if (rc < 0) return rc;
  // A calibration result of 0 (older firmware or no answer text) does not stop the sequence.
  rc = SDIGetSensorCalibration(channel);
  if (rc < 0) return rc;
  // The type query's result is ignored, so 1 follows whenever the version and calibration steps
  // had no error.
  SDIGetSensorType(channel);
  return kResultOk;
}

}  // namespace varn

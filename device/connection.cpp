/*
 * Logs in to a device on a serial port, either directly or through a relay or radio modem, and
 * runs the session commands around that login. DeviceConnect checks the request, opens the port at
 * kDefaultBaud if needed, configures a radio modem when one is asked for, and calls DeviceLogin.
 * DeviceLogin sets the host back to kDefaultBaud and then takes the relay path (query for a name,
 * log in, wake once) or the direct path (version command, then RaiseBaud). Everything shares one
 * DeviceLink: its request, its state, its rate and its `tries`, which QueryCommand and the radio
 * setup override for a while and then restore. DisconnectDevice ends the session and puts the line
 * rate back; EraseData confirms the device's name before it erases.
 */
#include "connection.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "device_answers.h"
#include "device_private.h"
#include "logger_settings.h"

namespace varn {

namespace {

constexpr uint32_t kQueryTimeoutMs = 3000;
constexpr uint32_t kQueryAnswerSize = 180;
// QueryCommand passes this phase to the progress hook, so it differs from kProgressPhaseStep and
// kProgressPhaseEnd.
constexpr int32_t kProgressPhaseQuery = 4;
// SendWake calls the hook before packets 0, 18, 36 and so on, not before every carriage return.
constexpr uint32_t kWakeHookEveryPackets = 18;
constexpr uint32_t kLoginTimeoutMs = 1000;
constexpr uint32_t kLoginAnswerSize = 10;
constexpr uint32_t kShowTimeoutMs = 1000;
constexpr uint32_t kShowAnswerSize = 180;
constexpr int32_t kShowMinVersion = 110;
constexpr uint32_t kSetBaudTimeoutMs = 1000;
constexpr uint32_t kSetBaudAnswerSize = 32;
constexpr uint32_t kSetBaudSilencePauseMs = 1000;  // the device may still be switching
constexpr uint32_t kSetBaudSettlePauseMs = 100;
constexpr uint32_t kLogoutPauseMs = 100;
constexpr uint32_t kLogoutAnswerSize = 31;
constexpr uint32_t kEraseTimeoutMs = 15000;
constexpr uint32_t kEraseAnswerSize = 32;
// Name reads before the data erase: a damaged answer reads as another name,
// the same read again settles it; a different device keeps answering its own.
constexpr uint32_t kEraseIdentityReads = 3;
// RelayLoginPasses makes at most two passes and sends the wake sequence only between them.
constexpr uint32_t kRelayPasses = 2;

// DeviceConnect rejects these kinds with kErrNotApplicable before it opens any port.
bool IsUnsupportedKind(uint8_t kind) {
  return std::ranges::find(kUnsupportedConnectionKinds, kind) !=
         std::end(kUnsupportedConnectionKinds);
}

// Device baud number of "set -baud", or -1 for a rate the device can't take.
int32_t DeviceBaudNumber(uint32_t baud) {
  // The table index is the number sent in "set -baud". A rate that appears at index 2 is sent as
  // "set -baud 2".
  for (std::size_t i = 0; i < std::size(kDeviceBaudRates); ++i) {
    if (kDeviceBaudRates[i] == baud) return static_cast<int32_t>(i);
  }
  return -1;
}

void MarkNotConnected(DeviceLink& device) { device.request.connectionKind = kConnectionNone; }

// With keepPortOpen set, both the port and the connection kind stay as they are for the next
// attempt.
void CloseAfterFailure(DeviceLink& device) {
  if (device.options.keepPortOpen != 0) return;
  VSClose(device);
  MarkNotConnected(device);
}

// Writes the string without its terminator. The written count is discarded, and RelayLogout
// ignores the result.
int32_t WriteText(DeviceLink& device, const char* text) {
  uint32_t written = 0;
  TraceText(device, kTraceCommands, text);
  return VSWrite(device, text, static_cast<uint32_t>(std::strlen(text)), &written);
}

// Relay or radio: find the device by name (learning it when empty), waking it
// once when nobody answers. 1 logged in, 0 nobody answered, or an error.
int32_t RelayLoginPasses(DeviceLink& device, FixedText<kDeviceNameLength>* name) {
  // Example: with an empty name, pass 0's query is silent, so the wake is sent. Pass 1's query
  // then hears "X", logs in as "X" and returns 1.
  for (uint32_t pass = 0; pass < kRelayPasses; ++pass) {
    bool silent = false;
    // The learnt name goes into `*name`. For DeviceConnect that is device.request.deviceName, so
    // it stays in the stored request.
    if (name->empty()) {
      char heard[kDeviceNameLength + 1] = {};
      int32_t rc = QueryCommand(device, heard, kQueryModeName);
      if (rc == kErrCancelled) return rc;
      // Silence skips the login on this pass and goes on to the wake, instead of ending the
      // attempt.
      if (rc == kErrPortClosed || rc == kErrNoAnswerLastTry) {
        silent = true;
      } else if (rc < 0) {
        return rc;
      } else {
        *name = heard;
      }
    }
    if (!silent) {
      int32_t rc = LoginCommand(device, name->c_str());
      if (rc > 0) {
        device.state.deviceName = name->view();
        return kResultOk;
      }
      // Only kErrPortClosed from the login goes on to the wake and the next pass. Any other
      // failure is returned at once.
      if (rc != kErrPortClosed) return rc;
    }
    // Waking only after pass 0 matters because no login follows the last pass, so a wake there
    // would not be used.
    if (pass == 0 && SendWake(device) == kErrCancelled) return kErrCancelled;
  }
  return kResultNone;
}

// Converts the pass results for the caller: an echo becomes kErrRelayActive, other errors pass
// through unchanged, and 0 becomes kErrNoAnswer.
int32_t RelayLogin(DeviceLink& device, FixedText<kDeviceNameLength>* name, uint8_t* baudCode) {
  const char* source = DeviceLogSource(device);
  int32_t result = RelayLoginPasses(device, name);
  if (result == kErrCancelled) return result;
  if (result == kErrEcho) {
    LogMessage(device.log, LOG_ERRORS, source, "DeviceLogin thinks a relay must be active");
    return kErrRelayActive;
  }
  if (result < 0) {
    LogMessage(device.log, LOG_VERBOSE, source, "DeviceLogin failed with error %d", result);
    return result;
  }
  // On this path `*baudCode` is set to the 9600 code: a relay login never raises the line rate.
  if (!device.state.deviceName.empty()) {
    *baudCode = kBaudCode9600;
    LogMessage(device.log, LOG_VERBOSE, source,
               "DeviceLogin communicating with a device running %s at %d baud",
               device.state.versionText.c_str(), static_cast<int32_t>(device.baudRate));
    return kResultOk;
  }
  LogMessage(device.log, LOG_VERBOSE, source, "DeviceLogin: nothing is listening over the radio");
  return kErrNoAnswer;
}

// Raises the line rate after identification when the device can change it.
int32_t RaiseBaud(DeviceLink& device, uint8_t* baudCode) {
  const char* source = DeviceLogSource(device);
  // Without kCmdBaudChange the device gets no "set -baud" at all.
  if ((device.state.commandSet & kCmdBaudChange) == 0) {
    *baudCode = kBaudCode9600;
    return kResultOk;
  }
  uint32_t rate = BaudFromCode(*baudCode);
  if (rate == device.baudRate) {
    *baudCode = kBaudCode9600;
    return kResultOk;
  }
  // A failed rate change is not a login failure: the session simply stays at the current rate.
  int32_t rc = SetBaudCommand(device, rate);
  if (rc < 0) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "DeviceLogin: device didn't change baud rate (error %d)", rc);
    *baudCode = kBaudCode9600;
    return kResultOk;
  }
  // A rate the device can't take made it stay at 9600; the host must follow.
  if (DeviceBaudNumber(rate) < 0) {
    *baudCode = kBaudCode9600;
    return kResultOk;
  }
  // The host switches only after the device has answered OK. If the host cannot switch, the result
  // is kErrNoAnswer, and DeviceConnect then closes the port unless it is kept open.
  rc = VSHostBaud(device, rate);
  if (rc < 0) {
    LogMessage(device.log, LOG_ERRORS, source,
               "DeviceLogin: host reports it can't change baud (error %d)", rc);
    return kErrNoAnswer;
  }
  return kResultOk;
}

int32_t DirectLogin(DeviceLink& device, uint8_t* baudCode) {
  const char* source = DeviceLogSource(device);
  int32_t rc = VerCommand(device, true);
  // Silence from the version command gives kErrNoAnswer, the same result RelayLogin gives when
  // nobody answers.
  if (rc == kErrPortClosed) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "DeviceLogin: nothing is listening over the serial port");
    return kErrNoAnswer;
  }
  if (rc < 0) {
    LogMessage(device.log, LOG_VERBOSE, source, "DeviceLogin failed with error %d", rc);
    return rc;
  }
  rc = RaiseBaud(device, baudCode);
  if (rc < 0) return rc;
  LogMessage(device.log, LOG_VERBOSE, source,
             "DeviceLogin communicating with a device running %s at %d baud",
             device.state.versionText.c_str(), static_cast<int32_t>(device.baudRate));
  return kResultOk;
}

// One "query" transaction by mode; 1 when it heard what it wanted.
int32_t QueryOnce(DeviceLink& device, char* buffer, uint32_t mode) {
  // In any mode except the name mode, the mode value is the length of the caller's buffer, and the
  // answer is read up to '>'.
  if (mode != kQueryModeName) {
    uint32_t length = mode;
    int32_t rc = DeviceCommand(device, "\rquery\r", '>', kQueryTimeoutMs, buffer, &length, nullptr);
    return rc < 0 ? rc : kResultOk;
  }
  char answer[kQueryAnswerSize] = {};
  uint32_t length = sizeof answer;
  int32_t rc = DeviceCommand(device, "\rquery\r", '\r', kQueryTimeoutMs, answer, &length, nullptr);
  if (rc < 0) return rc;
  // Keeps only the text before the first carriage return, cut to kDeviceNameLength characters. For
  // "ABC\rrest" the name is "ABC".
  FixedText<kDeviceNameLength> name(std::string_view(answer, std::strcspn(answer, "\r")));
  // The name and its terminator are copied even when the check below rejects it, so `buffer` needs
  // kDeviceNameLength + 1 bytes.
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return CheckDeviceName(name.c_str()) == kResultOk ? kResultOk : kErrNotRecognised;
}

// Each flag is a distinct power of two, so an error sum names every field that was missing. For
// example, 4 + 16 = 20 means the radio and resets values were missing.
constexpr int32_t kShowMissingName = 1;
constexpr int32_t kShowMissingVersion = 2;
constexpr int32_t kShowMissingRadio = 4;
constexpr int32_t kShowMissingWake = 8;
constexpr int32_t kShowMissingResets = 16;

// Returns 0 when the labelled value parses, otherwise the flag passed in `missing`.
int32_t ShowInt(const char* answer, const char* label, std::size_t offset, int32_t* value,
                int32_t missing) {
  return ParseInt(LabelledValue(answer, label, offset), value) ? 0 : missing;
}

// Fills the device fields from a "show" answer; returns the error sum, or
// kErrNotApplicable for firmware too old for "show".
int32_t TakeShowAnswer(DeviceLink& device, const char* answer) {
  LoggerSettings& state = device.state;
  int32_t errors = 0;
  // Each offset is the label's length plus one, for example 4 for "ID:" and 9 for "Version:".
  if (!ParseWord(LabelledValue(answer, "ID:", 4), state.deviceName)) errors += kShowMissingName;
  // A missing version counts as too old for "show" as well.
  int32_t version = 0;
  if (!ParseWord(LabelledValue(answer, "Version:", 9), state.versionText) ||
      ParseVersionNumber(state.versionText.c_str(), &version) < 2) {
    errors += kShowMissingVersion;
  }
  state.versionNumber = version;
  // The version is already stored at this point. The result, -13, cannot be confused with an error
  // sum, because sums are never negative.
  if (version < kShowMinVersion) return kErrNotApplicable;
  errors += ShowInt(answer, "Radio:", 7, &state.radioMode, kShowMissingRadio);
  errors += ShowInt(answer, "Wake:", 6, &state.wakeInterval, kShowMissingWake);
  errors += ShowInt(answer, "Resets:", 8, &device.resetCount, kShowMissingResets);
  return errors;
}

// The relay answers the test "login" while the device has not left.
int32_t RelayLogout(DeviceLink& device) {
  int32_t result = kErrNoAnswerLastTry;
  FixedText<kDeviceNameLength + 8> login;
  login.Format("login %s\r", device.state.deviceName.c_str());
  for (uint32_t i = 0; i < device.tries; ++i) {
    WriteText(device, "logout\r");
    VSPause(device, kLogoutPauseMs);
    WriteText(device, login.c_str());
    char heard[kLogoutAnswerSize + 1] = {};
    uint32_t size = 0;
    int32_t rc = VSRead(device, heard, kLogoutAnswerSize, &size);
    // The answer is terminated only after a successful read. On a failed read the zeroed buffer is
    // traced as an empty string.
    if (rc >= 0) heard[size] = '\0';
    TraceText(device, kTraceAnswers, heard);
    if (rc == 0) {
      result = kResultOk;
      break;
    }
    LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
               "DisconnectDevice: Device didn't disconnect, retrying");
  }
  return result;
}

}  // namespace

// The order matters: check the request, clear the old state, pick the tries, normalise the baud
// code, open the port, store the request, set up the radio, then log in.
int32_t DeviceConnect(DeviceLink& device, const ConnectRequest* request) {
  if (request == nullptr) return kErrMissingArgument;
  if (!device.response || !device.lookAhead) return kErrOutOfMemory;
  ClearConnectionState(device);
  uint8_t kind = request->connectionKind;
  if (kind == kConnectionNone) return kErrInvalidArgument;
  if (IsUnsupportedKind(kind)) return kErrNotApplicable;
  if (kind == kConnectionDirect) {
    device.tries = device.options.tries;
  } else if (kind == kConnectionRelay) {
    device.tries = device.options.relayTries;
  } else {
    return kErrMissingArgument;
  }
  // The copy is normalised, so the caller's request stays unchanged; a baud code of 0 means the
  // 9600 code.
  ConnectRequest stored = *request;
  if (stored.baudCode == 0) stored.baudCode = kBaudCode9600;
  // A code outside the host's table would switch the host to an unknown rate.
  if (stored.baudCode >= kBaudCodeCount) return kErrInvalidArgument;
  // A port that is still open, for example one kept by keepPortOpen, is reused. DeviceLogin then
  // deals with the rate it was left at.
  if (!DeviceConnected(device)) {
    int32_t rc = VSOpen(device, stored.portName.c_str(), kDefaultBaud);
    if (rc < 0) return rc;
  }
  // The request is stored before the login because the login writes the learnt name and the baud
  // code in use back into device.request.
  device.request = stored;
  if (kind == kConnectionRelay && stored.radioModem != 0) {
    // Radio setup runs with kDefaultTries, and the relay try count is put back before the login.
    device.tries = kDefaultTries;
    int32_t channel = stored.radioChannel;
    int32_t subchannel = stored.radioSubchannel;
    uint32_t flags = kSettingRadioChannel | kSettingRadioSubchannel;
    if (Rq7Config(device, &channel, &subchannel, nullptr, kDirectionWrite, &flags) != kResultOk) {
      CloseAfterFailure(device);
      return kErrRadioConfig;
    }
    device.tries = device.options.relayTries;
  }
  int32_t rc = DeviceLogin(device, &device.request.deviceName, device.request.loginText.c_str(),
                           &device.request.baudCode);
  if (rc < 0) CloseAfterFailure(device);
  return rc;
}

// The login text travels with the connect request; no step of this layer
// sends it.
int32_t DeviceLogin(DeviceLink& device, FixedText<kDeviceNameLength>* name,
                    [[maybe_unused]] const char* loginText, uint8_t* baudCode) {
  // The host returns to kDefaultBaud before any command, so a port left at a raised rate starts
  // again from there. RaiseBaud may raise it later on the direct path.
  if (name == nullptr || baudCode == nullptr) return kErrMissingArgument;
  if (device.baudRate != kDefaultBaud) {
    int32_t rc = VSHostBaud(device, kDefaultBaud);
    if (rc < 0) {
      LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device),
                 "DeviceLogin: host reports it can't change baud (error %d)", rc);
      return kErrNoAnswer;
    }
  }
  if (OnRelayLink(device)) return RelayLogin(device, name, baudCode);
  return DirectLogin(device, baudCode);
}

// Each outer try is a single DeviceCommand attempt, because `tries` is forced to 1. The loop owns
// the retries, which lets it poll the hook between them. For example, with 3 tries the hook is
// called with (3, 1, 4), (3, 2, 4) and (3, 3, 4).
int32_t QueryCommand(DeviceLink& device, char* buffer, uint32_t mode) {
  if (mode == 0 || buffer == nullptr) return kErrMissingArgument;
  const char* source = DeviceLogSource(device);
  uint32_t start = TickMs();
  uint32_t savedTries = device.tries;
  device.tries = 1;
  int32_t result = kErrPortClosed;
  for (uint32_t i = 1; i <= savedTries; ++i) {
    if (device.options.cancelPolling != 0 &&
        !ProgressGoOn(device, static_cast<int32_t>(savedTries), static_cast<int32_t>(i),
                      kProgressPhaseQuery)) {
      result = kErrCancelled;
      break;
    }
    result = QueryOnce(device, buffer, mode);
    // Any other error leads to another try, and the last error is the one reported.
    if (result == kResultOk || result == kErrEcho) break;
  }
  device.tries = savedTries;
  int32_t elapsed = ElapsedSince(start);
  if (result == kResultOk) {
    LogMessage(device.log, LOG_VERBOSE, source, "QueryCommand heard from: %s (%d ms)", buffer,
               elapsed);
    return kResultOk;
  }
  if (result == kErrCancelled) {
    LogMessage(device.log, LOG_VERBOSE, source, "QueryCommand canceled by user");
    return kErrCancelled;
  }
  if (result == kErrEcho) {
    LogMessage(device.log, LOG_ERRORS, source,
               "QueryCommand is hearing \"query\" -- a relay must be active (%d ms)", elapsed);
    return kErrRelayActive;
  }
  // A try count of 0 skips the loop, so kErrPortClosed remains and is reported as
  // kErrNoAnswerLastTry.
  if (result == kErrPortClosed) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "QueryCommand didn't get any answers after %d tries (%d ms)",
               static_cast<int32_t>(savedTries), elapsed);
    return kErrNoAnswerLastTry;
  }
  LogMessage(device.log, LOG_ERRORS, source, "QueryCommand failed with error %d (%d ms)", result,
             elapsed);
  return result;
}

// Sends `packets` carriage returns, `pauseMs` apart. The time spent in the hook is taken off the
// next pause: with a 50 ms pause and a 20 ms hook, the pause is 30 ms.
int32_t SendWake(DeviceLink& device) {
  const char* source = DeviceLogSource(device);
  const uint32_t packets = device.wakePackets;
  const uint32_t pauseMs = device.wakePacketPauseMs;
  const bool polling = device.options.cancelPolling != 0;
  TraceText(device, kTraceCommands, "\r<Sending Query Mode wake sequence...>\r");
  bool tooSlow = false;
  for (uint32_t sent = 0; sent < packets; ++sent) {
    uint32_t hookMs = 0;
    if (polling && sent % kWakeHookEveryPackets == 0) {
      uint32_t before = TickMs();
      if (!ProgressGoOn(device, static_cast<int32_t>(packets), static_cast<int32_t>(sent),
                        kProgressPhaseStep)) {
        LogMessage(device.log, LOG_VERBOSE, source,
                   "SendWake canceled by user after sending %d of %d packets",
                   static_cast<int32_t>(sent), static_cast<int32_t>(packets));
        return kErrCancelled;
      }
      hookMs = TickMs() - before;
      // Once the hook takes as long as a pause, `tooSlow` stays set and every later pause is
      // skipped. This also means `pauseMs - hookMs` is only computed while hookMs < pauseMs.
      if (hookMs >= pauseMs) tooSlow = true;
    }
    uint32_t written = 0;
    VSWrite(device, "\r", 1, &written);
    if (!tooSlow) VSPause(device, pauseMs - hookMs);
  }
  if (tooSlow) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "SendWake executing too slow to send status (PIG status)!");
  }
  LogMessage(device.log, LOG_VERBOSE, source, "SendWake sent %d packets",
             static_cast<int32_t>(packets));
  // A closing hook call with done equal to total and the end phase. Its answer is ignored, because
  // every packet has already been sent.
  if (polling) {
    ProgressGoOn(device, static_cast<int32_t>(packets), static_cast<int32_t>(packets),
                 kProgressPhaseEnd);
  }
  return kResultOk;
}

int32_t LoginCommand(DeviceLink& device, const char* name) {
  // A null or empty name sends a bare "login".
  if (name == nullptr) name = "";
  std::size_t length = std::strlen(name);
  if (length > kDeviceNameLength) {
    LogMessage(device.log, LOG_ERRORS, DeviceLogSource(device),
               "LoginCommand: Device name %s is wrong length (%d characters)", name,
               static_cast<int32_t>(length));
    return kErrNameTooLong;
  }
  FixedText<kDeviceNameLength + 8> command;
  if (length == 0) {
    command = "login\r";
  } else {
    command.Format("login %s\r", name);
  }
  char answer[kLoginAnswerSize] = {};
  uint32_t size = sizeof answer;
  int32_t rc = DeviceCommand(device, command.c_str(), '>', kLoginTimeoutMs, answer, &size, nullptr);
  // An answer that is only a prompt counts as logged in.
  if (rc == kErrEmptyAnswer) return kResultOk;
  if (rc < 0) return rc;
  return std::strchr(answer, '>') != nullptr ? kResultOk : kErrNotRecognised;
}

// Works only with old-dialect firmware. With `nameOut` it parses just the ID and returns before
// touching the state. Without it, it fills the state from the "show" answer.
int32_t ParseShowCommand(DeviceLink& device, FixedText<kDeviceNameLength>* nameOut) {
  const char* source = DeviceLogSource(device);
  LoggerSettings& state = device.state;
  if (!OldDialectLogger(device)) {
    LogMessage(device.log, LOG_ERRORS, source,
               "ParseShowCommand doesn't work with devices running \"new\" firmware.");
    return kErrInvalidArgument;
  }
  uint32_t elapsed = 0;
  char answer[kShowAnswerSize] = {};
  uint32_t size = sizeof answer;
  int32_t rc = DeviceCommand(device, "show\r", '>', kShowTimeoutMs, answer, &size, &elapsed);
  int32_t errors = 0;
  if (rc > 0) {
    if (nameOut != nullptr) {
      return ParseWord(LabelledValue(answer, "ID:", 4), *nameOut) ? kResultOk : kErrNotRecognised;
    }
    errors = TakeShowAnswer(device, answer);
    // Too old for "show": the state keeps the version that was just read and is not reset.
    if (errors == kErrNotApplicable) return kErrNotApplicable;
  }
  // "show" gives no serial number, so the field is cleared on every path that does not use
  // `nameOut`.
  state.serialNumber.Clear();
  if (rc < 0 || errors != 0) {
    LogMessage(device.log, LOG_ERRORS, source,
               "ParseShowCommand failed with errors %d and %d (%d ms)", rc, errors,
               static_cast<int32_t>(elapsed));
    state.deviceName.Clear();
    state.versionText.Clear();
    // -1 marks the version and the wake interval as unknown after a failed parse.
    state.versionNumber = -1;
    state.wakeInterval = -1;
    state.radioMode = 0;
    return kErrNotRecognised;
  }
  LogMessage(device.log, LOG_ERRORS, source, "ParseShowCommand found %s:%s:%d:%d:%d (%d ms)",
             state.deviceName.c_str(), state.versionText.c_str(), state.radioMode,
             state.wakeInterval, device.resetCount, static_cast<int32_t>(elapsed));
  return kResultOk;
}

// Tries up to `tries` times. An "OK" answer succeeds. An answer without a prompt stops the loop as
// not recognised. A prompt without "OK" leads to another try. The 100 ms settle pause runs
// whatever the outcome.
int32_t SetBaudCommand(DeviceLink& device, uint32_t baud) {
  const char* source = DeviceLogSource(device);
  if (!device.state.newFirmware) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "SetBaudCommand: device (%s) can't change baud rate",
               device.state.deviceName.c_str());
    return kErrRefused;
  }
  int32_t number = DeviceBaudNumber(baud);
  if (number < 0) {
    LogMessage(device.log, LOG_VERBOSE, source,
               "SetBaudCommand: unsupported baud rate %d, using 9600", static_cast<int32_t>(baud));
    // Falls back to number 0 rather than refusing, which RaiseBaud relies on through
    // DeviceBaudNumber.
    number = 0;
  }
  FixedText<24> command;
  command.Format("set -baud %d\r", number);
  uint32_t start = TickMs();
  int32_t result = kErrPortClosed;
  for (uint32_t i = 0; i < device.tries; ++i) {
    char answer[kSetBaudAnswerSize] = {};
    uint32_t size = sizeof answer;
    // The answer is read up to 'K', the last letter of "OK".
    int32_t rc =
        DeviceCommand(device, command.c_str(), 'K', kSetBaudTimeoutMs, answer, &size, nullptr);
    if (rc == kErrPortClosed) {
      // Silence is taken as success when the target rate is kDefaultBaud.
      if (baud == kDefaultBaud) {
        result = kResultOk;
        break;
      }
      result = kErrPortClosed;
      // The 1 s wait happens only while the host is still at kDefaultBaud.
      if (device.baudRate == kDefaultBaud) VSPause(device, kSetBaudSilencePauseMs);
      continue;
    }
    if (rc < 0) {
      result = rc;
      continue;
    }
    if (std::strstr(answer, "OK") != nullptr) {
      LogMessage(device.log, LOG_VERBOSE, source,
                 "SetBaudCommand set device baud rate to %d (%d ms)", static_cast<int32_t>(baud),
                 ElapsedSince(start));
      result = kResultOk;
      break;
    }
    if (std::strstr(answer, "\r>") == nullptr) {
      LogMessage(device.log, LOG_VERBOSE, source, "SetBaudCommand failed: heard: %s (%d ms)",
                 answer, ElapsedSince(start));
      result = kErrNotRecognised;
      break;
    }
    result = kErrNotRecognised;
    LogMessage(device.log, LOG_VERBOSE, source,
               "SetBaudCommand failed (heard prompt): trying again (%d ms)", ElapsedSince(start));
  }
  if (result < 0) {
    LogMessage(device.log, LOG_ERRORS, source, "SetBaudCommand failed with error %d (%d ms)",
               result, ElapsedSince(start));
  }
  VSPause(device, kSetBaudSettlePauseMs);
  return result;
}

int32_t DisconnectDevice(DeviceLink& device) {
  // A versionNumber of 0 is treated as meaning that no device was identified, so nothing is sent
  // and the port is left alone.
  if (!DeviceConnected(device) || device.state.versionNumber == 0) return kResultNone;
  int32_t result = kResultOk;
  if (OnRelayLink(device)) {
    result = RelayLogout(device);
  } else if (device.baudRate != kDefaultBaud) {
    // Puts the device back at the default rate. This result is ignored; the return value reflects
    // only the relay logout.
    SetBaudCommand(device, kDefaultBaud);
  }
  ClearConnectionState(device);
  if (device.options.keepPortOpen != 0) {
    // If the host cannot return to kDefaultBaud, the port is closed after all, even though
    // keepPortOpen asked to keep it.
    int32_t rc = VSHostBaud(device, kDefaultBaud);
    if (rc < 0) {
      VSClose(device);
      MarkNotConnected(device);
      LogMessage(device.log, LOG_ERRORS, DeviceLogSource(device),
                 "DisconnectDevice: Error setting host baud rate; can't keep port open (error %d)",
                 rc);
    }
  } else {
    VSClose(device);
    MarkNotConnected(device);
  }
  if (result > 0) {
    LogMessage(device.log, LOG_VERBOSE, DeviceLogSource(device), "DisconnectDevice successful");
  }
  return result;
}

int32_t EraseData(DeviceLink& device) {
  const char* source = DeviceLogSource(device);
  FixedText<kDeviceNameLength> name;
  // The erase answer ends with '>' on new firmware and with '!' on old firmware.
  const char terminator = device.state.newFirmware ? '>' : '!';
  int32_t rc = kResultOk;
  // Stops at the first read whose name matches. For example, read 1 returns a garbled name and
  // read 2 returns the expected one, so the loop breaks after read 2.
  for (uint32_t read = 0; read < kEraseIdentityReads; ++read) {
    rc = device.state.newFirmware ? NameCommand(device, name, kDirectionRead)
                                  : ParseShowCommand(device, &name);
    // A logger that reports no name at all (as one does right after it was
    // reprogrammed) matches a link that knows no name either: on a direct
    // cable with nothing restored there is no other name to compare, and the
    // device on the cable is the one just programmed.
    if (rc == kErrUninitialised && device.state.deviceName.empty()) rc = kResultOk;
    if (rc >= 0 && name.view() == device.state.deviceName.view()) break;
  }
  // Only the last read's result counts. An error on that read gives kErrIdentityUnconfirmed.
  if (rc < 0) {
    LogMessage(device.log, LOG_ERRORS, source,
               "EraseData failed checking the identity of device (error %d)", rc);
    return kErrIdentityUnconfirmed;
  }
  if (name.view() != device.state.deviceName.view()) {
    LogMessage(device.log, LOG_ERRORS, source,
               "EraseData: Identity mismatch. Class: %s, Device: %s",
               device.state.deviceName.c_str(), name.c_str());
    return kErrIdentityUnconfirmed;
  }
  uint32_t elapsed = 0;
  char answer[kEraseAnswerSize] = {};
  uint32_t size = sizeof answer;
  // Sends "yes\r" and waits up to 15 s for the terminator.
  rc = DeviceCommand(device, "yes\r", terminator, kEraseTimeoutMs, answer, &size, &elapsed);
  int32_t ms = static_cast<int32_t>(elapsed);
  if (rc > 0 && std::strstr(answer, "OK") != nullptr) {
    LogMessage(device.log, LOG_VERBOSE, source, "InitializeDevice erased device data (%d ms)", ms);
    return kResultOk;
  }
  // A reported DataFlash failure, a device error, or silence after the confirmation are all
  // treated as broken storage.
  if ((rc > 0 && std::strstr(answer, "DataFlash FAIL") != nullptr) || rc == kErrDeviceError ||
      rc == kErrNoAnswerLastTry || rc == kErrPortClosed) {
    LogMessage(device.log, LOG_ERRORS, source, "EraseData failed due to a broken DataFlash (%d ms)",
               ms);
    return kErrBrokenStorage;
  }
  // An answer that contains neither "OK" nor the failure text is reported as not recognised.
  if (rc > 0) rc = kErrNotRecognised;
  LogMessage(device.log, LOG_ERRORS, source, "EraseData failed with error %d (%d ms)", rc, ms);
  return rc;
}

}  // namespace varn

/*
 * Drives one instrument over a device link: connecting and identifying it, privileged login and
 * logout, firmware check, data erase, battery and clock. It also saves and restores the
 * instrument's settings around a flash rewrite. VarnProtocol carries the shared state: device, SDI
 * channel, log, type, identity, the held logger record and text-command block, savedFlags and
 * settingsHeld. VPSaveInfo collects by the type's settings family and hands the result to
 * WriteInfoFile. VPRestoreInfo reads the file only when nothing is held, then restores by family.
 * Text-command settings go one flag bit at a time through their table rows, in the fixed orders
 * below.
 */
#include "varn_protocol.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>
#include <string>

#include "connection.h"
#include "instrument_fields.h"
#include "sys_error.h"

namespace varn {
namespace {

constexpr uint32_t kLoginTimeoutMs = 1000;
constexpr uint32_t kPostTimeoutMs = 6000;
constexpr uint32_t kEraseTimeoutMs = 15000;
constexpr uint32_t kBatteryTimeoutMs = 1000;
constexpr uint32_t kSetTimeTimeoutMs = 10000;
constexpr uint32_t kSettingTimeoutMs = 1000;
constexpr uint32_t kDisconnectPauseMs = 100;

// Buffer for answers that are only searched for a word such as OK; value queries use
// kValueAnswerSize.
constexpr uint32_t kShortAnswerSize = 32;
constexpr uint32_t kValueAnswerSize = 512;
constexpr std::size_t kCommandCapacity = 192;
constexpr char kPrompt = '>';

constexpr const char* kPrivilegedLoginName = "*5837";
constexpr int64_t kSeconds1970To2000 = 946684800;
constexpr int32_t kBatteryUnknown = -1;
// GetInstInfo gives up after this many uninitialised answers in a row.
constexpr int kUninitialisedRetries = 5;

using Command = FixedText<kCommandCapacity>;

// The fixed orders in which settings are collected and restored.
constexpr uint32_t kCollectOrder[] = {
    kInstLanguage,   kInstSerialNumber, kInstContrast, kInstConfig, kInstFvals,    kInstUvals,
    kInstUnits,      kInstAdc,          kInstInterval, kInstAdccal, kInstWtoffset, kInstWtfactory,
    kInstP1offset,   kInstSys,          kInstAutosec,  kInstBuild,  kInstCalprefs, kInstFmUnits,
    kInstSensorlist, kInstName,         kInstAdc15,    kInstAdc30,  kInstCal,      kInstLocation,
    kInstChai,       kInstExt,          kInstUser,     kInstEqn,    kInstTadj,     kInstHadjTau,
};
// Differs from the collection order: the serial number goes first and fvals precedes config.
// kInstInterval is absent, so SetInstInfo never sends a held interval back.
constexpr uint32_t kRestoreOrder[] = {
    kInstSerialNumber, kInstLanguage, kInstContrast, kInstFvals,    kInstConfig,    kInstUvals,
    kInstUnits,        kInstAdc,      kInstAdccal,   kInstWtoffset, kInstWtfactory, kInstP1offset,
    kInstSys,          kInstAutosec,  kInstBuild,    kInstCalprefs, kInstFmUnits,   kInstSensorlist,
    kInstName,         kInstAdc15,    kInstAdc30,    kInstCal,      kInstLocation,  kInstChai,
    kInstExt,          kInstUser,     kInstEqn,      kInstTadj,     kInstHadjTau,
};

int Ms(uint32_t ms) { return static_cast<int>(ms); }

// One command with the prompt as the end of the answer.
int32_t Send(VarnProtocol& p, const char* command, uint32_t timeoutMs, char* answer,
             uint32_t capacity, uint32_t* elapsedMs) {
  uint32_t length = capacity;
  return DeviceCommand(p.device, command, kPrompt, timeoutMs, answer, &length, elapsedMs);
}

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// "%ld" after optional white space; false when no digits follow.
bool ParseLong(const char* text, int64_t* value) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  constexpr int64_t kLimit = INT64_MAX / 10 - 10;
  int64_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (n > kLimit) return false;
    n = n * 10 + (*text - '0');
  }
  *value = negative ? -n : n;
  return true;
}

// The first bit of order still set in pending, or 0 when none is. A pending bit missing from order
// is never returned, so it ends the caller's loop.
uint32_t FirstPending(uint32_t pending, std::span<const uint32_t> order) {
  for (uint32_t bit : order)
    if (pending & bit) return bit;
  return 0;
}

// ---- VPConnect ----

int32_t ConnectAndIdentify(VarnProtocol& p, const char* portName, uint8_t baudCode,
                           InstrumentIdentity& identity, LoggerSettings& record) {
  ConnectRequest request;
  request.portName = portName;
  request.connectionKind = kConnectionDirect;
  request.baudCode = baudCode;
  int32_t rc = DeviceConnect(p.device, &request);
  if (rc < 0) return rc;
  // This read only supplies the version text for IdentifyInstrument; the flags it returns are
  // discarded.
  uint32_t flags = 0;
  rc = DeviceSettings(p.device, &record, &flags, kDirectionRead);
  if (rc < 0) return rc;
  return IdentifyInstrument(identity, record.versionText.c_str());
}

int32_t ConnectFailure(VarnProtocol& p, int32_t rc) {
  switch (rc) {
    case kErrNoAnswer:
      LogMessage(p.log, LOG_STEPS, kProtocolLogSource, "VPConnect couldn't connect.");
      return rc;
    case kErrLoaderActive:
    case kErrLoaderWaiting:
      LogMessage(p.log, LOG_STEPS, kProtocolLogSource, "VPConnect found the VarnBSL listening (%d)",
                 rc);
      return rc;
    // An unrecognised version or an echoed command is reported to VPConnect's caller as
    // unsupported firmware. Other codes pass through unchanged.
    case kErrNotRecognised:
    case kErrEcho:
      LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
                 "VPConnect this device must not be supported");
      return kErrUnsupportedFirmware;
    default:
      LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
                 "VPConnect received error %d trying to connect to device", rc);
      return rc;
  }
}

int32_t PrivilegedLogin(VarnProtocol& p) {
  Command command;
  command.Format("login %s\r", kPrivilegedLoginName);
  char answer[kShortAnswerSize] = {};
  int32_t rc = Send(p, command.c_str(), kLoginTimeoutMs, answer, sizeof answer, nullptr);
  // Any send failure becomes kErrLoginRefused. An answer without OK returns the send's positive
  // result unchanged.
  if (rc < 0) return kErrLoginRefused;
  return Contains(answer, "OK") ? kResultOk : rc;
}

// ---- Settings collection and restore ----

int32_t CollectSetting(VarnProtocol& p, uint32_t bit) {
  const InstSettingRow* row = FindInstSetting(bit);
  InstrumentSettings& b = p.instrument;
  // Stays kErrNotApplicable when neither visitor handles the bit, so such a bit is never flagged.
  int32_t rc = kErrNotApplicable;
  auto single = [&](auto& field) {
    if constexpr (kIsNumberField<decltype(field)>)
      rc = GetValueLong(p, row->query, kSettingTimeoutMs, &field);
    else
      rc = GetValueString(p, row->query, kSettingTimeoutMs, field);
  };
  auto list = [&](auto& entries) {
    std::size_t found = 0;
    for (; found < entries.size(); ++found) {
      Command query;
      // Entries are asked for by index from 0: a row query Q gives "Q 0", "Q 1" and so on.
      query.Format("%s %d", row->query, static_cast<int>(found));
      int32_t entry = GetValueString(p, query.c_str(), kSettingTimeoutMs, entries[found]);
      // Example: entries 0 and 1 answer and entry 2 fails. Then found is 2, entries 2..19 of a
      // 20-entry list are cleared, and rc becomes OK.
      if (entry < 0) {
        rc = entry;
        break;
      }
    }
    // A list ends at its first missing entry; one entry is enough. Entries
    // past the end are emptied so a restore sends exactly what was read.
    for (std::size_t i = found; i < entries.size(); ++i) entries[i].Clear();
    if (found > 0) rc = kResultOk;
  };
  if (!VisitInstField(b, bit, single)) VisitInstList(b, bit, list);
  if (rc > 0) b.flags |= bit;
  // tau follows a successful hadj; the pair stays flagged if tau fails.
  if (rc > 0 && bit == kInstHadjTau)
    rc = GetValueLong(p, kInstTauRow.query, kSettingTimeoutMs, &b.tau);
  return rc;
}

// Sends one restore command; "OK" in the answer is 1 and a log line naming
// the setting, another positive answer keeps its count without a line.
int32_t SendRestore(VarnProtocol& p, const char* label, std::string_view value,
                    const Command& command) {
  char answer[kShortAnswerSize] = {};
  uint32_t elapsed = 0;
  int32_t rc = Send(p, command.c_str(), kSettingTimeoutMs, answer, sizeof answer, &elapsed);
  if (rc <= 0 || !Contains(answer, "OK")) return rc;
  std::string shown(value);
  LogMessage(p.log, LOG_STEPS, kProtocolLogSource, "SetInstInfo set %s to \"%s\" (%d ms)", label,
             shown.c_str(), Ms(elapsed));
  return kResultOk;
}

// A value ends at a line break: the instrument would take the rest as a
// second command.
std::string_view OneLine(std::string_view value) {
  return value.substr(0, value.find_first_of("\r\n"));
}

int32_t RestoreValue(VarnProtocol& p, const InstSettingRow& row, std::string_view text) {
  std::string_view value = OneLine(text);
  Command command;
  // Example: restore command R with value "Lab 2\r\nx" sends "R Lab 2\r", because OneLine cut the
  // value at the CR.
  command.Format("%s %.*s\r", row.restore, static_cast<int>(value.size()), value.data());
  int32_t rc = SendRestore(p, row.label, value, command);
  // A device error on the serial number becomes kErrNotPossible, which sets it apart from failures
  // of other settings.
  if (row.bit == kInstSerialNumber && rc == kErrDeviceError) return kErrNotPossible;
  return rc;
}

int32_t RestoreSetting(VarnProtocol& p, uint32_t bit) {
  const InstSettingRow* row = FindInstSetting(bit);
  const InstrumentSettings& b = p.instrument;
  // A setting without a row or restore command counts as restored.
  if (!row || !row->restore) return kResultOk;
  if (bit == kInstHadjTau) {
    // tau is sent first, and hadj is sent even when tau fails. tau's error takes precedence over
    // hadj's result.
    int32_t tau = RestoreValue(p, kInstTauRow, std::to_string(b.tau));
    int32_t hadj = RestoreValue(p, *row, b.hadj.view());
    return tau < 0 ? tau : hadj;
  }
  int32_t rc = kResultOk;
  auto single = [&](const auto& field) {
    if constexpr (kIsNumberField<decltype(field)>)
      rc = RestoreValue(p, *row, std::to_string(field));
    else
      rc = RestoreValue(p, *row, field.view());
  };
  // Every entry is sent whatever the previous one gave; the list fails with
  // its first failed entry.
  auto list = [&](const auto& entries) {
    // Stops at the first empty entry, where the collected list ended.
    for (std::size_t i = 0; i < entries.size() && !entries[i].empty(); ++i) {
      std::string_view value = OneLine(entries[i].view());
      Command command;
      command.Format("%s %d %.*s\r", row->restore, static_cast<int>(i),
                     static_cast<int>(value.size()), value.data());
      FixedText<16> label;
      label.Format("%s %d", row->label, static_cast<int>(i));
      int32_t entry = SendRestore(p, label.c_str(), value, command);
      if (rc > 0) rc = entry;
    }
  };
  if (!VisitInstField(b, bit, single)) VisitInstList(b, bit, list);
  return rc;
}

// ---- VPSaveInfo / VPRestoreInfo ----

int32_t CollectByType(VarnProtocol& p, uint32_t* flags) {
  const InstrumentTypeInfo& row = InstrumentTypeRow(p.type);
  switch (row.family) {
    case SettingsFamily::kLogger:
      *flags = row.saveFlags;
      return DeviceSettings(p.device, &p.logger, flags, kDirectionRead);
    case SettingsFamily::kDigitalSensor:
      *flags = 0;
      return SDIGetSensorInfo(p.sdi);
    case SettingsFamily::kTextCommands: {
      int32_t rc = GetInstInfo(p, row.saveFlags);
      *flags = p.instrument.flags;
      return rc;
    }
    case SettingsFamily::kNone:
      break;
  }
  return kErrNotApplicable;
}

int32_t RestoreLogger(VarnProtocol& p, const char* newSerialNumber) {
  if (newSerialNumber && *newSerialNumber) {
    p.logger.serialNumber = std::string_view(newSerialNumber);  // the field cuts it to 15
    p.logger.flags |= kSettingSerialNumber;
  }
  // The radio version is the modem's own and can't be written; asking for
  // it would make every restore of a radio logger a partial failure.
  uint32_t flags = p.logger.flags & ~kSettingRadioVersion;
  int32_t rc = DeviceSettings(p.device, &p.logger, &flags, kDirectionWrite);
  // The flags DeviceSettings leaves become the logger's flags. Zero means nothing was written,
  // which VPRestoreInfo checks before its success line.
  p.logger.flags = flags;
  // A partial failure is logged here only when it wrote nothing.
  if ((rc < 0 && rc != kErrPartlyFailed) || p.logger.flags == 0) {
    LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
               "VPRestoreInfo received error %d trying to upload device settings", rc);
  }
  return rc;
}

int32_t RestoreByType(VarnProtocol& p, const char* newSerialNumber) {
  switch (InstrumentTypeRow(p.type).family) {
    case SettingsFamily::kLogger:
      return RestoreLogger(p, newSerialNumber);
    case SettingsFamily::kDigitalSensor:
      // The address result is not checked; the calibration's result is returned.
      SDISetSensorAddress(p.sdi, p.sdi.address);
      return SDISetSensorCalibration(p.sdi, nullptr);
    case SettingsFamily::kTextCommands:
      break;
    case SettingsFamily::kNone:
      return kErrNotApplicable;
  }
  // Reached only for text-command types. A new serial number replaces the held one and is flagged,
  // so it is restored first in kRestoreOrder.
  if (newSerialNumber && *newSerialNumber) {
    p.instrument.serialNumber = std::string_view(newSerialNumber);  // the field cuts it to 15
    p.instrument.flags |= kInstSerialNumber;
  }
  return SetInstInfo(p, p.instrument.flags);
}

}  // namespace

// Unix seconds, or the negated mapped errno when time fails, which VPSetTime detects as utc < 0.
int64_t SystemClockSeconds() {
  std::time_t now = std::time(nullptr);
  return now == static_cast<std::time_t>(-1) ? -static_cast<int64_t>(SysErrorFromErrno(errno))
                                             : static_cast<int64_t>(now);
}

VarnProtocol::VarnProtocol(MessageLog* messageLog)
    : device(messageLog), sdi(messageLog, &device), log(messageLog) {}

// With settingsHeld false, the next VPRestoreInfo reads the file again.
void VPClearSettings(VarnProtocol& p) {
  p.logger = LoggerSettings{};
  p.instrument = InstrumentSettings{};
  p.savedFlags = 0;
  p.settingsHeld = false;
}

// Marks settings as held with only the serial number flagged in both records. A following
// VPRestoreInfo then skips the file and sends just the serial number passed to it.
void VPPrepareSerialNumberRestore(VarnProtocol& p) {
  p.settingsHeld = true;
  p.logger.flags = kSettingSerialNumber;
  p.instrument.flags = kInstSerialNumber;
  p.instrument.reserved = 0;
}

int32_t VPConnect(VarnProtocol& p, const char* portName, uint8_t baudCode, uint32_t tries,
                  InstrumentIdentity* identity) {
  if (!portName || !*portName || !identity) return kErrMissingArgument;
  ConnectionOptions options;
  options.keepPortOpen = 0;
  options.tries = tries;
  options.relayTries = 0;
  options.cancelPolling = 0;
  options.traceMode = 0;
  options.extraWaitMs = 0;
  int32_t rc = DeviceConnectionOptions(p.device, options, true);
  if (rc < 0) {
    LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
               "VPConnect received error %d trying to configure HUMUX_Prototcol", rc);
    return rc;
  }
  LoggerSettings record;
  rc = ConnectAndIdentify(p, portName, baudCode, *identity, record);
  if (rc < 0) return ConnectFailure(p, rc);
  // An instrument whose firmware can't be updated is refused after the connection and
  // identification succeeded.
  if (!identity->updatable) {
    LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
               "VPConnect this firmware version is not supported");
    return kErrUnsupportedFirmware;
  }
  // Only the version fields of the identifying read are kept; the rest of record is dropped.
  p.logger.newFirmware = true;
  p.logger.family = record.family;
  p.logger.versionText = record.versionText.view();
  p.logger.versionNumber = record.versionNumber;
  p.type = identity->type;
  p.identity = *identity;
  // The login result becomes VPConnect's result, but the success line is logged either way.
  if (p.identity.privilegedLogin) rc = PrivilegedLogin(p);
  LogMessage(p.log, LOG_STEPS, kProtocolLogSource, "VPConnect successfully connected to device");
  return rc;
}

int32_t VPDisconnect(VarnProtocol& p) {
  // Logs out only after a privileged login and only while connected; the answer is not checked.
  if (p.identity.privilegedLogin && DeviceConnected(p.device)) {
    char answer[kShortAnswerSize] = {};
    Send(p, "logout\r", kLoginTimeoutMs, answer, sizeof answer, nullptr);
  }
  int32_t rc = DisconnectDevice(p.device);
  VSPause(p.device, kDisconnectPauseMs);
  return rc;
}

int32_t VPCheckFirmware(VarnProtocol& p, bool initialise) {
  char answer[kShortAnswerSize] = {};
  // initialise selects "post -init" instead of "post"; both answers are matched for the same
  // words.
  int32_t rc = Send(p, initialise ? "post -init\r" : "post\r", kPostTimeoutMs, answer,
                    sizeof answer, nullptr);
  if (rc <= 0) {
    LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
               "VPCheckFirmware can't determine firmware code status (error %d)", rc);
    return rc;
  }
  if (Contains(answer, "Code Good!")) {
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource,
               "VPCheckFirmware: Device reports good firmware code!");
    return kResultOk;
  }
  if (Contains(answer, "Code Corrupt!")) {
    LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
               "VPCheckFirmware: Device reports corrupt firmware code!");
    return kErrRefused;
  }
  LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
             "VPCheckFirmware can't determine firmware code status");
  return kErrNotRecognised;
}

int32_t VPEraseData(VarnProtocol& p) {
  // Loggers erase through the device link. kConfirmYes types are sent "yes" here, and the answer
  // decides between OK, a broken DataFlash and unrecognised.
  switch (InstrumentTypeRow(p.type).dataErase) {
    case DataErase::kLoggerCommand:
      return EraseData(p.device);
    case DataErase::kConfirmYes:
      break;
    case DataErase::kNone:
      return kErrNotApplicable;
  }
  char answer[kShortAnswerSize] = {};
  uint32_t elapsed = 0;
  int32_t rc = Send(p, "yes\r", kEraseTimeoutMs, answer, sizeof answer, &elapsed);
  if (rc > 0) {
    if (Contains(answer, "OK"))
      rc = kResultOk;
    else if (Contains(answer, "DataFlash FAIL"))
      rc = kErrBrokenStorage;
    else
      rc = kErrNotRecognised;
  }
  if (rc > 0)
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource, "VPEraseData erased device data (%d ms)",
               Ms(elapsed));
  else if (rc == kErrBrokenStorage)
    LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
               "VPEraseData failed due to a broken DataFlash (%d ms)", Ms(elapsed));
  else
    LogMessage(p.log, LOG_ERRORS, kProtocolLogSource, "VPEraseData failed with error %d (%d ms)",
               rc, Ms(elapsed));
  return rc;
}

int32_t VPCheckBattery(VarnProtocol& p, int32_t* percent) {
  if (!percent) return kErrMissingArgument;
  char answer[kShortAnswerSize] = {};
  uint32_t elapsed = 0;
  int32_t rc = Send(p, "get -batt\r", kBatteryTimeoutMs, answer, sizeof answer, &elapsed);
  // A send failure sets percent to kBatteryUnknown; a parse failure below leaves percent
  // unchanged.
  if (rc <= 0) {
    *percent = kBatteryUnknown;
    return rc;
  }
  int64_t value = 0;
  // Reads the first number after leading white space; a value outside int32 counts as unparsed.
  if (!ParseLong(answer, &value) || value < INT32_MIN || value > INT32_MAX) {
    LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
               "VPCheckBattery failed to parse battery power (%d ms)", Ms(elapsed));
    return kErrNotRecognised;
  }
  *percent = static_cast<int32_t>(value);
  LogMessage(p.log, LOG_STEPS, kProtocolLogSource, "VPCheckBattery: %d%% battery (%d ms)", *percent,
             Ms(elapsed));
  return kResultOk;
}

int32_t VPSetTime(VarnProtocol& p) {
  if (!p.identity.setClock) return kErrNotApplicable;
  int64_t seconds = 0;
  int32_t status = kResultOk;
  uint32_t elapsed = 0;
  // Seconds-form instruments are sent a local-time count here. The rest go through DeviceTime,
  // which is timed with TickMs for the log.
  if (InstrumentTypeRow(p.type).clock == ClockForm::kSeconds) {
    int64_t utc = p.clock();
    if (utc < 0) {
      LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
                 "VPSetTime failed to get system time with error %d", static_cast<int>(-utc));
      return kErrNotRecognised;
    }
    // Example: utc 1000000000 with a UTC offset of 3600 gives 1000000000 + 3600 - 946684800 =
    // 53318800.
    seconds = utc + UtcOffsetSeconds() - kSeconds1970To2000;
    Command command;
    command.Format("set -sec %ld\r", static_cast<long>(seconds));
    char answer[kShortAnswerSize] = {};
    status = Send(p, command.c_str(), kSetTimeTimeoutMs, answer, sizeof answer, &elapsed);
    if (status > 0) status = Contains(answer, "OK") ? kResultOk : kErrNotRecognised;
  } else {
    uint32_t start = TickMs();
    status = DeviceTime(p.device, &seconds, kDirectionWrite);
    elapsed = TickMs() - start;
  }
  if (status > 0)
    LogMessage(p.log, LOG_VERBOSE, kProtocolLogSource, "VPSetTime set the time to: %ld",
               static_cast<long>(seconds));
  else
    LogMessage(p.log, LOG_VERBOSE, kProtocolLogSource, "VPSetTime got error %d (%d ms)", status,
               Ms(elapsed));
  return status;
}

int32_t GetValueString(VarnProtocol& p, const char* command, uint32_t timeoutMs, char* destination,
                       uint32_t length) {
  if (!command || !destination) return kErrMissingArgument;
  Command line;
  line.Format("%s\r", command);
  char answer[kValueAnswerSize] = {};
  uint32_t elapsed = 0;
  int32_t rc = Send(p, line.c_str(), timeoutMs, answer, sizeof answer, &elapsed);
  // destination is emptied before any result, so a failure never leaves an earlier value in it.
  destination[0] = '\0';
  if (rc > 0) {
    const char* text = answer;
    // Skips one leading CR and one LF, then copies up to length characters, stopping at a zero or
    // CR. The terminator goes at index n, so destination needs length + 1 characters.
    if (*text == '\r') ++text;
    if (*text == '\n') ++text;
    uint32_t n = 0;
    for (; n < length && text[n] != '\0' && text[n] != '\r'; ++n) destination[n] = text[n];
    destination[n] = '\0';
    // Example: "\r\nABC\r" gives "ABC" and OK; an answer that is only a line break gives an empty
    // value and kErrNotRecognised.
    rc = n > 0 ? kResultOk : kErrNotRecognised;
  }
  if (rc > 0)
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource, "GetValueString found %s \"%s\" (%d ms)",
               command, destination, Ms(elapsed));
  else
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource,
               "GetValueString received error %d executing command \"%s\" (%d ms)", rc, command,
               Ms(elapsed));
  return rc;
}

int32_t GetValueLong(VarnProtocol& p, const char* command, uint32_t timeoutMs, int32_t* value) {
  if (!command || !value) return kErrMissingArgument;
  Command line;
  line.Format("%s\r", command);
  char answer[kValueAnswerSize] = {};
  uint32_t elapsed = 0;
  int32_t rc = Send(p, line.c_str(), timeoutMs, answer, sizeof answer, &elapsed);
  if (rc > 0) {
    // The number is read after the answer's first CR and an LF after it, or from the start when
    // there is no CR. Example: "xyz\r\n57\r" gives 57.
    const char* text = std::strchr(answer, '\r');
    text = text ? text + 1 : answer;
    if (*text == '\n') ++text;
    int64_t number = 0;
    rc = ParseLong(text, &number) && number >= INT32_MIN && number <= INT32_MAX ? kResultOk
                                                                                : kErrNotRecognised;
    // value is written only on success, and the success line reads it back.
    if (rc > 0) *value = static_cast<int32_t>(number);
  }
  if (rc > 0)
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource, "GetValueLong found %s \"%ld\" (%d ms)",
               command, static_cast<long>(*value), Ms(elapsed));
  else
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource,
               "GetValueLong received error %d executing command \"%s\" (%d ms)", rc, command,
               Ms(elapsed));
  return rc;
}

int32_t GetInstInfo(VarnProtocol& p, uint32_t flags) {
  // Zero flags is no error: there is nothing to collect, so kResultNone is returned.
  if (flags == 0) {
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource,
               "GetInstInfo should be called with non-zero flags");
    return kResultNone;
  }
  // The held block records the type it was collected from.
  p.instrument.type = p.type;
  uint32_t pending = flags;
  int32_t result = kResultOk;
  int32_t last = kResultOk;
  int uninitialised = 0;
  // Each round takes the first pending bit in collection order and judges the previous round's
  // result before collecting it. So the final round's result is judged after the loop.
  for (uint32_t bit = FirstPending(pending, kCollectOrder); bit != 0;
       bit = FirstPending(pending, kCollectOrder)) {
    // An echo or a closed port stops at once with that error; the remaining bits are not tried.
    if (last == kErrEcho || last == kErrPortClosed) {
      result = last;
      break;
    }
    if (last == kErrUninitialised) {
      // An instrument still starting answers "get -sn" empty; ask again.
      if (++uninitialised >= kUninitialisedRetries) {
        result = last;
        break;
      }
      // Re-adds the serial number and recomputes bit, so the serial number is asked again at its
      // place in the order, ahead of every later setting.
      pending |= kInstSerialNumber;
      bit = FirstPending(pending, kCollectOrder);
    } else if (last < 0) {
      // Any other failure is remembered as a partial failure, and collection goes on.
      result = kErrPartlyFailed;
    } else {
      // A success resets the count, so only uninitialised answers in a row give up.
      uninitialised = 0;
    }
    pending &= ~bit;
    last = CollectSetting(p, bit);
  }
  // The final round's failure stands as the result only when nothing failed before it.
  if (result == kResultOk && last < 0) result = last;
  if (result < 0)
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource, "GetInstInfo could not collect all settings");
  return result;
}

int32_t SetInstInfo(VarnProtocol& p, uint32_t flags) {
  if (flags == 0) {
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource,
               "SetInstInfo should be called with non-zero flags");
    return kResultNone;
  }
  uint32_t pending = flags;
  int32_t result = kResultOk;
  int32_t last = kResultOk;
  for (uint32_t bit = FirstPending(pending, kRestoreOrder); bit != 0;
       bit = FirstPending(pending, kRestoreOrder)) {
    // Restore also stops when a relay is active, besides an echo or a closed port.
    if (last == kErrEcho || last == kErrRelayActive || last == kErrPortClosed) {
      result = last;
      break;
    }
    if (last < 0) result = kErrPartlyFailed;
    pending &= ~bit;
    last = RestoreSetting(p, bit);
  }
  if (result == kResultOk && last < 0) result = last;
  if (result < 0)
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource, "SetInstInfo could not restore all settings");
  return result;
}

int32_t VPSaveInfo(VarnProtocol& p, const char* path) {
  uint32_t flags = 0;
  int32_t rc = CollectByType(p, &flags);
  // Only a logger that reports itself uninitialised drops the held settings. Other families fall
  // through to the error test below.
  if (rc == kErrUninitialised && InstrumentTypeRow(p.type).family == SettingsFamily::kLogger) {
    p.settingsHeld = false;
    p.savedFlags = 0;
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource,
               "VPSaveInfo does not save data for an uninitialized device");
    return rc;
  }
  // A partial collection is still saved, with the flags of what was read.
  if (rc < 0 && rc != kErrPartlyFailed) {
    LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
               "VPSaveInfo received error %d trying to collect device settings", rc);
    return rc;
  }
  bool wasHeld = p.settingsHeld;
  uint32_t wasSaved = p.savedFlags;
  // Held state and saved flags are set before writing, since WriteInfoFile writes from the
  // protocol. They are put back if the write fails, so a failed save leaves the earlier state.
  p.settingsHeld = true;
  p.savedFlags = flags;
  rc = WriteInfoFile(p, path);
  if (rc < 0) {
    p.settingsHeld = wasHeld;
    p.savedFlags = wasSaved;
    LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
               "VPSaveInfo received error %d trying to save device settings to a temp file", rc);
    return rc;
  }
  LogMessage(p.log, LOG_STEPS, kProtocolLogSource,
             "VPSaveInfo successfully retreived and saved device settings to a temp file");
  return kResultOk;
}

int32_t VPRestoreInfo(VarnProtocol& p, const char* path, const char* newSerialNumber) {
  // When settings are already held, saved this session or prepared by
  // VPPrepareSerialNumberRestore, the file is not read.
  if (!p.settingsHeld) {
    int32_t rc = ReadInfoFile(p, path);
    if (rc < 0) {
      LogMessage(p.log, LOG_ERRORS, kProtocolLogSource,
                 "VPRestoreInfo received error %d trying to read device settings from %s", rc,
                 path ? path : "");
      return rc;
    }
    p.settingsHeld = true;
    // ReadInfoFile stores a logger's found flags as savedFlags, and here they become the record's
    // flags for RestoreLogger.
    p.logger.flags = p.savedFlags;
  }
  int32_t rc = RestoreByType(p, newSerialNumber);
  // A logger restore that wrote nothing has already logged its failure.
  bool nothingWritten =
      InstrumentTypeRow(p.type).family == SettingsFamily::kLogger && p.logger.flags == 0;
  if (rc >= 0 && !nothingWritten)
    LogMessage(p.log, LOG_STEPS, kProtocolLogSource,
               "VPRestoreInfo successfully restored device setting");
  return rc;
}

}  // namespace varn

#include "settings_file.h"

#include "instrument_fields.h"
#include "settings_store.h"
#include "settings_text.h"
#include "varn_protocol.h"

namespace varn {
namespace {

constexpr std::string_view kHeader =
    "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n";
constexpr const char* kTypeKey = "type";

// What an instrument reader restores from the file: its row's file bits,
// for the types whose settings are text commands (the rest have none).
uint32_t InstrumentFileBits(InstrumentType type) {
  const InstrumentTypeInfo& row = InstrumentTypeRow(type);
  return row.family == SettingsFamily::kTextCommands ? row.fileBits : 0;
}

// The instrument section's lines after the type, in the file's order.
constexpr uint32_t kInstrumentWriteOrder[] = {
    kInstName,   kInstSerialNumber, kInstLanguage, kInstBuild,      kInstContrast,
    kInstConfig, kInstFvals,        kInstUvals,    kInstUnits,      kInstAdc,
    kInstAdccal, kInstCalprefs,     kInstFmUnits,  kInstSensorlist, kInstAdc15,
    kInstAdc30,  kInstLocation,     kInstChai,     kInstExt,        kInstTadj,
};

// A read-back subchannel means a radio is fitted and the traits are known.
constexpr int32_t kTraitFromFile = kTraitKnown | kTraitRadio;

constexpr int32_t kRadioChannelMax = 6;
constexpr int32_t kRadioSubchannelMax = 0xFFFF;
constexpr uint8_t kAdcFactorInvalidLow = 0;
constexpr uint8_t kAdcFactorInvalidHigh = 255;
constexpr std::size_t kPortKeyCount = 5;

// What a logger reader restores from the file; 0 for the other types.
uint32_t LoggerFileBits(InstrumentType type) {
  const InstrumentTypeInfo& row = InstrumentTypeRow(type);
  return row.family == SettingsFamily::kLogger ? row.fileBits : 0;
}

// The type key of a section (a type without a section of its own falls
// back to its code).
const char* SectionTypeKey(InstrumentType type) {
  const InstrumentTypeInfo& row = InstrumentTypeRow(type);
  return row.fileSection ? row.fileSection : row.code;
}

bool IsSensorType(InstrumentType type) {
  return InstrumentTypeRow(type).family == SettingsFamily::kDigitalSensor;
}

std::string SectionStart(const char* typeKey) {
  std::string out(kHeader);
  AppendInfoLine(out, kTypeKey, typeKey);
  return out;
}

std::string ListKey(const char* prefix, std::size_t index) {
  FixedText<16> key;
  key.Format("%s%02d", prefix, static_cast<int>(index));
  return std::string(key.view());
}

// ---- Values as texts, for writing and for the read-back comparison ----

template <std::size_t N, std::size_t Count>
std::string ListText(const std::array<FixedText<N>, Count>& entries) {
  std::string out;
  for (const FixedText<N>& entry : entries) {
    if (entry.empty()) break;
    out.append(entry.view());
    out.push_back('\n');
  }
  return out;
}

std::string InstValueText(const InstrumentSettings& b, uint32_t bit) {
  std::string out;
  auto single = [&out](const auto& field) {
    if constexpr (kIsNumberField<decltype(field)>)
      out = std::to_string(field);
    else
      out.assign(field.view());
  };
  if (VisitInstField(b, bit, single)) {
    if (bit == kInstHadjTau) out += "\n" + std::to_string(b.tau);
    return out;
  }
  VisitInstList(b, bit, [&out](const auto& entries) { out = ListText(entries); });
  return out;
}

std::string BytesText(const std::array<uint8_t, kAdcChannels>& values) {
  std::string out;
  for (uint8_t v : values) out += std::to_string(v) + " ";
  return out;
}

std::string LoggerValueText(const LoggerSettings& r, uint32_t bit) {
  switch (bit) {
    case kSettingName:
      return std::string(r.deviceName.view());
    case kSettingSerialNumber:
      return std::string(r.serialNumber.view());
    case kSettingWake:
      return std::to_string(r.wakeInterval);
    case kSettingSamplingRate:
      return std::to_string(r.samplingRate);
    case kSettingPorts:
      return BytesText(r.ports);
    case kSettingAdc15:
      return BytesText(r.adc15Slopes) + BytesText(r.adc15Offsets);
    case kSettingAdc30:
      return BytesText(r.adc30Slopes) + BytesText(r.adc30Offsets);
    case kSettingBuild:
      return std::string(r.build.view());
    case kSettingDataParameter:
      return std::to_string(r.dataParameter);
    case kSettingRadioMode:
      return std::to_string(r.radioMode);
    case kSettingRadioChannel:
      return std::to_string(r.radioChannel);
    case kSettingRadioSubchannel:
      return std::to_string(r.radioSubchannel);
    default:
      return {};
  }
}

const char* LoggerSettingName(uint32_t bit) {
  switch (bit) {
    case kSettingName:
      return "name";
    case kSettingSerialNumber:
      return "sn";
    case kSettingWake:
      return "wake";
    case kSettingSamplingRate:
      return "padc";
    case kSettingPorts:
      return "ports";
    case kSettingAdc15:
      return "ADC15";
    case kSettingAdc30:
      return "ADC30";
    case kSettingBuild:
      return "VarnBuild";
    case kSettingDataParameter:
      return "data";
    case kSettingRadioMode:
      return "rmode";
    case kSettingRadioChannel:
      return "rch";
    case kSettingRadioSubchannel:
      return "rsch";
    default:
      return "?";
  }
}

// ---- Readers ----

bool ReadInt32(std::string_view text, const char* key, int32_t& field, int64_t minValue = INT32_MIN,
               int64_t maxValue = INT32_MAX) {
  int64_t value = 0;
  if (!ReadInfoNumber(text, key, minValue, maxValue, &value)) return false;
  field = static_cast<int32_t>(value);
  return true;
}

// Reads entries key00, key01 ... until the first missing one; the entries
// after it are emptied so the list restores exactly what the file holds.
template <std::size_t N, std::size_t Count>
bool ReadInfoList(std::string_view text, const char* keyPrefix,
                  std::array<FixedText<N>, Count>& entries) {
  std::size_t found = 0;
  while (found < Count && ReadInfoText(text, ListKey(keyPrefix, found), entries[found])) ++found;
  for (std::size_t i = found; i < Count; ++i) entries[i].Clear();
  return found > 0;
}

bool ReadInstSetting(std::string_view text, uint32_t bit, InstrumentSettings& block) {
  const InstSettingRow* row = FindInstSetting(bit);
  if (!row || !row->fileKey) return false;
  if (bit == kInstHadjTau) {
    FixedText<64> hadj;
    int32_t tau = 0;
    // Restored only as a pair: the instrument takes tau before hadj.
    if (!ReadInfoText(text, row->fileKey, hadj) || !ReadInt32(text, kInstTauRow.fileKey, tau))
      return false;
    block.hadj = hadj.view();
    block.tau = tau;
    return true;
  }
  bool found = false;
  auto single = [&](auto& field) {
    if constexpr (kIsNumberField<decltype(field)>)
      found = ReadInt32(text, row->fileKey, field);
    else
      found = ReadInfoText(text, row->fileKey, field);
  };
  if (VisitInstField(block, bit, single)) return found;
  VisitInstList(block, bit,
                [&](auto& entries) { found = ReadInfoList(text, row->fileKey, entries); });
  return found;
}

void ReadAdcSet(std::string_view text, const char* slopesKey, const char* offsetsKey,
                std::array<uint8_t, kAdcChannels>& slopes,
                std::array<uint8_t, kAdcChannels>& offsets, uint32_t bit, uint32_t& found) {
  ReadInfoBytes(text, slopesKey, slopes);
  if (!ReadInfoBytes(text, offsetsKey, offsets)) return;
  auto valid = [](uint8_t v) { return v != kAdcFactorInvalidLow && v != kAdcFactorInvalidHigh; };
  if (valid(slopes[0]) && valid(offsets[0])) found |= bit;
}

// The one key per port that some loggers' files hold (filePortKeys), one
// number each.
bool ReadPortKeys(std::string_view text, std::array<uint8_t, kPortCount>& ports) {
  bool any = false;
  for (std::size_t i = 0; i < kPortKeyCount; ++i) {
    std::string key = "Port number=\"" + std::to_string(i + 1) + "\" value";
    int64_t value = 0;
    if (!ReadInfoNumber(text, key, 0, kAdcFactorInvalidHigh, &value)) continue;
    ports[i] = static_cast<uint8_t>(value);
    any = true;
  }
  return any && ports[kPortKeyCount - 1] > 0;
}

bool IsSdiAddress(int64_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// ---- Values the file can't hold ----

// A quote ends a value early and a line break or a zero byte cuts the line;
// other control characters are refused when the file is read.
bool FileCannotHold(char c) {
  auto byte = static_cast<unsigned char>(c);
  return c == '"' || byte < 0x20 || byte == 0x7F;
}

std::string CharacterName(char c) {
  switch (c) {
    case '"':
      return "quote (\")";
    case '\n':
      return "line feed";
    case '\r':
      return "carriage return";
    case '\0':
      return "zero byte";
    default: {
      FixedText<16> name;
      name.Format("character 0x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      return std::string(name.view());
    }
  }
}

// Notes in *problem the first setting of `value` the file can't hold.
bool NoteProblem(std::string_view setting, std::string_view value, std::string* problem) {
  for (char c : value) {
    if (!FileCannotHold(c)) continue;
    *problem = "the " + std::string(setting) + " setting holds a " + CharacterName(c) +
               ", which the settings file can't hold";
    return true;
  }
  return false;
}

// The first setting to be saved that the file can't hold, described for the
// log and the user; empty when every value fits.
std::string UnstorableSetting(const VarnProtocol& protocol) {
  std::string problem;
  InstrumentType type = protocol.type;
  if (IsLoggerType(type)) {
    const uint32_t bits = protocol.savedFlags & LoggerFileBits(type);
    for (uint32_t bit : {kSettingName, kSettingSerialNumber, kSettingBuild}) {
      if ((bits & bit) &&
          NoteProblem(LoggerSettingName(bit), LoggerValueText(protocol.logger, bit), &problem))
        break;
    }
    return problem;
  }
  if (IsSensorType(type)) {
    char address = protocol.sdi.address;
    if (!IsSdiAddress(static_cast<unsigned char>(address))) {
      problem = "the address setting holds a " + CharacterName(address) +
                ", which is no SDI-12 address (a letter or digit)";
      return problem;
    }
    NoteProblem("calibration", protocol.sdi.calibration.view(), &problem);
    return problem;
  }
  const InstrumentSettings& b = protocol.instrument;
  const uint32_t bits = b.flags & InstrumentFileBits(type);
  for (const InstSettingRow& row : kInstSettingRows) {
    if (!(bits & row.bit)) continue;
    bool found = false;
    auto single = [&](const auto& field) {
      if constexpr (!kIsNumberField<decltype(field)>)
        found = NoteProblem(row.label, field.view(), &problem);
    };
    if (!VisitInstField(b, row.bit, single)) {
      VisitInstList(b, row.bit, [&](const auto& entries) {
        for (const auto& entry : entries)
          found = found || NoteProblem(row.label, entry.view(), &problem);
      });
    }
    if (found) break;
  }
  return problem;
}

// ---- The read-back check ----

// Null when `held` and `read` agree on every setting of `bits`, else the
// first setting that differs.
const char* InstrumentMismatch(const InstrumentSettings& held, const InstrumentSettings& read,
                               uint32_t bits) {
  for (const InstSettingRow& row : kInstSettingRows) {
    if (!(bits & row.bit)) continue;
    if (!(read.flags & row.bit) || InstValueText(held, row.bit) != InstValueText(read, row.bit))
      return row.label;
  }
  return nullptr;
}

const char* LoggerMismatch(const LoggerSettings& held, const LoggerSettings& read,
                           uint32_t readFlags, uint32_t bits) {
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if (!(bits & bit)) continue;
    // An empty text (a logger without a build) is written as "" and reads
    // back as not found: both restore nothing, so they agree.
    if (!(readFlags & bit) && LoggerValueText(held, bit).empty()) continue;
    if (!(readFlags & bit) || LoggerValueText(held, bit) != LoggerValueText(read, bit))
      return LoggerSettingName(bit);
  }
  return nullptr;
}

// Reads `text` back into fresh records as a restore from the file would,
// and compares every setting the file is to carry with what is held.
const char* ReadBackMismatch(const VarnProtocol& protocol, std::string_view text) {
  constexpr const char* kNoSection = "type";
  InstrumentType type = protocol.type;
  if (IsLoggerType(type)) {
    LoggerSettings read;
    uint32_t flags = 0;
    if (ReadLoggerInfo(text, type, read, &flags) < 0) return kNoSection;
    return LoggerMismatch(protocol.logger, read, flags, protocol.savedFlags & LoggerFileBits(type));
  }
  if (IsSensorType(type)) {
    SDIChannel read(nullptr, nullptr);
    read.address = '\0';
    if (ReadSensorInfo(text, read) < 0) return kNoSection;
    if (read.address != protocol.sdi.address) return "address";
    if (read.calibration.view() != protocol.sdi.calibration.view()) return "calibration";
    return nullptr;
  }
  InstrumentSettings read;
  if (ReadInstrumentInfo(text, type, read) < 0) return kNoSection;
  return InstrumentMismatch(protocol.instrument, read,
                            protocol.instrument.flags & InstrumentFileBits(type));
}

int32_t SectionText(const VarnProtocol& protocol, std::string* text) {
  InstrumentType type = protocol.type;
  if (IsLoggerType(type))
    *text = LoggerInfoText(protocol.logger, type);
  else if (IsSensorType(type))
    *text = SensorInfoText(protocol.sdi);
  else if (IsGenericSettingsType(type))
    *text = InstrumentInfoText(protocol.instrument, type);
  else
    return kErrNotApplicable;
  return kResultOk;
}

int32_t FileOpenError(int32_t rc) {
  switch (rc) {
    case -kSysNotFound:
      return kErrFileNotFound;
    case -kSysAccessDenied:
      return kErrFileAccessDenied;
    case -kSysInvalidHandle:
      return kErrFileInvalidHandle;
    default:
      return rc;
  }
}

}  // namespace

bool IsGenericSettingsType(InstrumentType type) {
  return InstrumentTypeRow(type).family == SettingsFamily::kTextCommands;
}

std::string LoggerInfoText(const LoggerSettings& r, InstrumentType type) {
  std::string out = SectionStart(SectionTypeKey(type));
  AppendInfoLine(out, kTypeKey, r.familyName.view());
  AppendInfoLine(out, "name", r.deviceName.view());
  AppendInfoLine(out, "sn", r.serialNumber.view());
  AppendInfoLine(out, "wake", r.wakeInterval);
  AppendInfoLine(out, "padc", r.samplingRate);
  AppendInfoLine(out, "ports", r.ports);
  if (r.flags & kSettingAdc15) {
    AppendInfoLine(out, "ADC15 slopes", r.adc15Slopes);
    AppendInfoLine(out, "ADC15 offsets", r.adc15Offsets);
  }
  if (r.flags & kSettingAdc30) {
    AppendInfoLine(out, "ADC30 slopes", r.adc30Slopes);
    AppendInfoLine(out, "ADC30 offsets", r.adc30Offsets);
  }
  // Only settings the instrument gave: a copy from firmware without a data
  // parameter (an FH at 1.08 or older) or without a radio must not restore
  // one, or the restore fails on a setting that never existed.
  if (r.flags & kSettingRadioMode) AppendInfoLine(out, "rmode", r.radioMode);
  if (r.flags & kSettingRadioChannel) AppendInfoLine(out, "rch", r.radioChannel);
  if (r.flags & kSettingRadioSubchannel) AppendInfoLine(out, "rsch", r.radioSubchannel);
  if (r.flags & kSettingDataParameter) AppendInfoLine(out, "data", r.dataParameter);
  if (r.flags & kSettingBuild) AppendInfoLine(out, "VarnBuild", r.build.view());
  return out;
}

std::string InstrumentInfoText(const InstrumentSettings& b, InstrumentType type) {
  const char* code = SectionTypeKey(type);
  std::string out = SectionStart(code);
  AppendInfoLine(out, kTypeKey, code);
  for (uint32_t bit : kInstrumentWriteOrder)
    AppendInfoLine(out, FindInstSetting(bit)->fileKey, InstValueText(b, bit));
  AppendInfoLine(out, kInstTauRow.fileKey, static_cast<int64_t>(b.tau));
  AppendInfoLine(out, "hadj", b.hadj.view());
  auto list = [&out](const char* keyPrefix, const auto& entries) {
    for (std::size_t i = 0; i < entries.size() && !entries[i].empty(); ++i)
      AppendInfoLine(out, ListKey(keyPrefix, i), entries[i].view());
  };
  const uint32_t fileBits = InstrumentFileBits(type);
  if (fileBits & kInstCal) list(FindInstSetting(kInstCal)->fileKey, b.cal);
  if (fileBits & kInstUser) list(FindInstSetting(kInstUser)->fileKey, b.user);
  if (fileBits & kInstEqn) list(FindInstSetting(kInstEqn)->fileKey, b.eqn);
  return out;
}

std::string SensorInfoText(const SDIChannel& channel) {
  const char* code = SectionTypeKey(InstrumentType::HUMUX_DE);
  std::string out = SectionStart(code);
  AppendInfoLine(out, kTypeKey, code);
  AppendInfoLine(out, "identity", channel.identity.view());
  AppendInfoLine(out, "address", std::string_view(&channel.address, 1));
  AppendInfoLine(out, "addressInt", static_cast<int64_t>(channel.address));
  AppendInfoLine(out, "calibration", channel.calibration.view());
  return out;
}

int32_t ReadLoggerInfo(std::string_view text, InstrumentType type, LoggerSettings& r,
                       uint32_t* flags) {
  if (!IsLoggerType(type)) return kErrNotApplicable;
  if (!HasInfoTypeLine(text, SectionTypeKey(type))) return kErrNotRecognised;
  uint32_t bits = LoggerFileBits(type);
  uint32_t found = 0;
  auto mark = [&found](bool read, uint32_t bit) {
    if (read) found |= bit;
  };
  mark(ReadInfoText(text, "name", r.deviceName), kSettingName);
  mark(ReadInfoText(text, "sn", r.serialNumber), kSettingSerialNumber);
  if (bits & kSettingWake) mark(ReadInt32(text, "wake", r.wakeInterval), kSettingWake);
  if (bits & kSettingSamplingRate)
    mark(ReadInt32(text, "padc", r.samplingRate), kSettingSamplingRate);
  if (InstrumentTypeRow(type).filePortKeys)
    mark(ReadPortKeys(text, r.ports) || ReadInfoBytes(text, "ports", r.ports), kSettingPorts);
  else if (bits & kSettingPorts)
    mark(ReadInfoBytes(text, "ports", r.ports), kSettingPorts);
  if (bits & kSettingAdc15)
    ReadAdcSet(text, "ADC15 slopes", "ADC15 offsets", r.adc15Slopes, r.adc15Offsets, kSettingAdc15,
               found);
  if (bits & kSettingAdc30)
    ReadAdcSet(text, "ADC30 slopes", "ADC30 offsets", r.adc30Slopes, r.adc30Offsets, kSettingAdc30,
               found);
  if (bits & kSettingBuild) mark(ReadInfoText(text, "VarnBuild", r.build), kSettingBuild);
  if (bits & kSettingDataParameter)
    mark(ReadInt32(text, "data", r.dataParameter), kSettingDataParameter);
  if (bits & kSettingRadioMode) mark(ReadInt32(text, "rmode", r.radioMode), kSettingRadioMode);
  if (bits & kSettingRadioChannel)
    mark(ReadInt32(text, "rch", r.radioChannel, 0, kRadioChannelMax), kSettingRadioChannel);
  if ((bits & kSettingRadioSubchannel) &&
      ReadInt32(text, "rsch", r.radioSubchannel, 0, kRadioSubchannelMax)) {
    found |= kSettingRadioSubchannel | kSettingTrait;
    r.trait = kTraitFromFile;
  }
  r.commandSet = InstrumentTypeRow(type).fileCommandSet;
  *flags = found;
  return kResultOk;
}

int32_t ReadInstrumentInfo(std::string_view text, InstrumentType type, InstrumentSettings& block) {
  uint32_t bits = InstrumentFileBits(type);
  if (bits == 0) return kErrNotApplicable;
  if (!HasInfoTypeLine(text, SectionTypeKey(type))) return kErrNotRecognised;
  block.type = type;
  block.flags |= kInstFromFile;
  for (const InstSettingRow& row : kInstSettingRows)
    if ((bits & row.bit) && ReadInstSetting(text, row.bit, block)) block.flags |= row.bit;
  return kResultOk;
}

int32_t ReadSensorInfo(std::string_view text, SDIChannel& channel) {
  if (!HasInfoTypeLine(text, SectionTypeKey(InstrumentType::HUMUX_DE))) return kErrNotRecognised;
  int64_t address = 0;
  if (ReadInfoNumber(text, "addressInt", 0, UINT8_MAX, &address) && IsSdiAddress(address))
    channel.address = static_cast<char>(address);
  ReadInfoText(text, "calibration", channel.calibration);
  return kResultOk;
}

int32_t WriteInfoFile(VarnProtocol& protocol, const char* path) {
  if (!path || !*path) return kErrMissingArgument;
  protocol.saveProblem.Clear();
  std::string text;
  int32_t rc = SectionText(protocol, &text);
  if (rc < 0) return rc;
  std::string problem = UnstorableSetting(protocol);
  if (!problem.empty()) {
    LogMessage(protocol.log, LOG_ERRORS, kProtocolLogSource, "WriteInfoFile: %s (%s)",
               problem.c_str(), path);
    problem[0] = 'T';
    protocol.saveProblem = problem + ".";
    return kErrSettingsReadBack;
  }
  std::string backup;
  rc = SFKeepBackup(path, &backup);
  if (rc < 0) {
    LogMessage(protocol.log, LOG_ERRORS, kProtocolLogSource,
               "WriteInfoFile got error %d trying to keep the earlier settings file %s", rc, path);
    return rc;
  }
  if (rc > 0)
    LogMessage(protocol.log, LOG_STEPS, kProtocolLogSource,
               "WriteInfoFile kept the earlier settings file %s as %s", path, backup.c_str());
  rc = SFWriteFileSafely(path, text);
  if (rc < 0) {
    LogMessage(protocol.log, LOG_ERRORS, kProtocolLogSource,
               "WriteInfoFile got error %d trying to open settings file %s", rc, path);
    return rc;
  }
  std::string stored;
  rc = SFReadFile(path, &stored);
  const char* mismatch = rc < 0 ? "file" : ReadBackMismatch(protocol, stored);
  if (mismatch) {
    LogMessage(protocol.log, LOG_ERRORS, kProtocolLogSource,
               "WriteInfoFile: settings file %s does not read back the %s setting", path, mismatch);
    return kErrSettingsReadBack;
  }
  return kResultOk;
}

int32_t ReadInfoFile(VarnProtocol& protocol, const char* path) {
  if (!path || !*path) return kErrMissingArgument;
  std::string text;
  int32_t rc = SFReadFile(path, &text);
  if (rc < 0) return FileOpenError(rc);
  InstrumentType type = protocol.type;
  if (IsLoggerType(type)) {
    uint32_t flags = 0;
    rc = ReadLoggerInfo(text, type, protocol.logger, &flags);
    if (rc > 0) protocol.savedFlags = flags;
    return rc;
  }
  if (IsSensorType(type)) return ReadSensorInfo(text, protocol.sdi);
  rc = ReadInstrumentInfo(text, type, protocol.instrument);
  if (rc > 0) protocol.savedFlags = protocol.instrument.flags;
  return rc;
}

}  // namespace varn

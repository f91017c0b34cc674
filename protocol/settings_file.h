// The instrument settings block and the settings file: the safety copy of an
// instrument's settings while its flash is rewritten.
//
// File format: a header line, an empty line, then key="value" lines ending
// in CR LF; one section for one instrument, chosen by its type (loggers,
// the digital sensor, every other instrument). Values are written as held,
// without escaping; a logger's radio and data-parameter lines only when the
// instrument gave them (its flags), so a copy never claims a setting that
// its firmware lacks.
//
// Contract:
//  - The text functions (*InfoText, Read*Info) do no I/O. A settings file is
//    untrusted input: every value is bounded by its field, a key counts only
//    at the start of a line followed by `="`, a text value ends at its
//    closing quote or the end of its line, and a number that does not fit
//    its field is not restored. A missing key is no error: that setting is
//    simply not flagged and not restored.
//  - WriteInfoFile keeps an existing file as a time-stamped backup beside it
//    (logged), writes the new file atomically (temporary file, flush, rename)
//    and reads it back: a file that does not give back the settings held is
//    a failed save (kErrSettingsReadBack) and names the setting in the log.
//  - Every log line uses the source "Varn_protocol".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device_link.h"
#include "fixed_text.h"
#include "logger_settings.h"
#include "sdi_channel.h"

namespace varn {

struct VarnProtocol;

// InstrumentSettings::flags holds kInst* bits (instrument_types.h).
inline constexpr std::size_t kCalEntries = 20;
inline constexpr std::size_t kUserEntries = 12;
inline constexpr std::size_t kEqnEntries = 10;

// The settings of an instrument that is not a logger (nor the digital
// sensor). An empty text means the setting is not held.
struct InstrumentSettings {
  uint32_t flags = 0;     // kInst* bits
  uint32_t reserved = 0;  // cleared with the block, otherwise unused
  InstrumentType type = InstrumentType::UNKNOWN;
  FixedText<15> serialNumber;
  FixedText<8> name;
  FixedText<64> location;
  FixedText<16> build;
  int32_t language = 0;
  int32_t contrast = 0;
  int32_t units = 0;
  int32_t interval = 0;
  FixedText<64> config;
  FixedText<63> autosec;
  FixedText<64> calprefs;
  FixedText<64> fmUnits;
  FixedText<64> sensorlist;
  FixedText<16> chai;
  FixedText<63> fvals;
  FixedText<63> uvals;
  FixedText<16> adc;
  FixedText<63> adccal;
  FixedText<63> wtoffset;
  FixedText<63> wtfactory;
  FixedText<63> p1offset;
  FixedText<64> sys;
  FixedText<64> adc15;
  FixedText<64> adc30;
  FixedText<16> ext;
  FixedText<64> tadj;
  FixedText<64> hadj;
  int32_t tau = 0;
  std::array<FixedText<80>, kCalEntries> cal;
  std::array<FixedText<100>, kUserEntries> user;
  std::array<FixedText<100>, kEqnEntries> eqn;
};

// The types whose settings are the logger setting commands.
inline bool IsLoggerType(InstrumentType type) {
  return InstrumentTypeRow(type).family == SettingsFamily::kLogger;
}
// The types whose settings are text commands.
bool IsGenericSettingsType(InstrumentType type);

// The settings-file text of one section. The header, the type line and the
// section's lines, as WriteInfoFile stores them.
std::string LoggerInfoText(const LoggerSettings& record, InstrumentType type);
std::string InstrumentInfoText(const InstrumentSettings& block, InstrumentType type);
std::string SensorInfoText(const SDIChannel& channel);

// Section readers. Each needs the type line of `type` (else
// kErrNotRecognised) and returns 1 (kErrNotApplicable for a type of another
// kind).
// Loggers: fills the record, sets its commandSet to the type's capability
// word (and trait when rsch is read) and returns the settings found in
// *flags.
int32_t ReadLoggerInfo(std::string_view text, InstrumentType type, LoggerSettings& record,
                       uint32_t* flags);
// Other instruments: sets block.type, ORs kInstFromFile and every found
// setting's bit into block.flags.
int32_t ReadInstrumentInfo(std::string_view text, InstrumentType type, InstrumentSettings& block);
// The digital sensor: address (from addressInt, a valid SDI-12 address
// character only) and calibration.
int32_t ReadSensorInfo(std::string_view text, SDIChannel& channel);

// Writes the settings file of the protocol's instrument type from what the
// protocol holds. Returns 1; kErrMissingArgument (missing or empty path);
// kErrNotApplicable (a type without settings); kErrSettingsReadBack (the
// file does not read back; or, before anything is written, a value the file
// can't hold: a quote or a control character, or an SDI-12 address that is
// no letter or digit, named in the log and in protocol.saveProblem); the
// negated system error when the file, its temporary file or the backup can't
// be written (-2 not found, -5 access denied, ...).
int32_t WriteInfoFile(VarnProtocol& protocol, const char* path);

// Reads the section of the protocol's instrument type into the protocol's
// settings (loggers also store the found flags as its saved flags). Returns
// 1; kErrMissingArgument; kErrNotRecognised (no section of this type);
// kErrNotApplicable (a type without settings); kErrOutOfMemory (a file too
// large to be a settings file); kErrFileNotFound, kErrFileAccessDenied,
// kErrFileInvalidHandle, or another negated system error when opening fails.
int32_t ReadInfoFile(VarnProtocol& protocol, const char* path);

}  // namespace varn

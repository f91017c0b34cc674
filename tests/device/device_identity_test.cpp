// Identity tables, device names, command sets, options and the answer
// parsers: pure functions, tested on byte strings.
#include <gtest/gtest.h>

#include <string>

#include "device_answers.h"
#include "device_link.h"

namespace varn {
namespace {

// Each row pairs a candidate name with the result CheckDeviceName must return; on failure the
// message shows the name, or "(null)" for the null pointer row.
TEST(CheckDeviceName, JudgesNames) {
  struct Case {
    const char* name;
    int32_t expected;
  };
  // Nine characters must be refused as too long. The string lives for the whole test because the
  // table keeps only its c_str() pointer.
  const std::string longName(9, 'A');
  // The delete byte, a byte above 127 and a carriage return all count as illegal rather than
  // reserved. The last two rows pin down the scan order: the verdict comes from whichever bad
  // character appears first, so ";" before a space gives ReservedChar and a space before ";" gives
  // IllegalChar.
  const Case cases[] = {
      {"LOGGER1", kResultOk},
      {"SHOW", kResultOk},  // reserved words are case-sensitive
      {"show", kErrNameReservedWord},
      {"OK", kErrNameReservedWord},
      {"", kErrNameEmpty},
      {nullptr, kErrNameEmpty},
      {longName.c_str(), kErrNameTooLong},
      {"AB CD", kErrNameIllegalChar},
      {"AB\x7f", kErrNameIllegalChar},
      {"AB\xff", kErrNameIllegalChar},
      {"AB\r", kErrNameIllegalChar},
      {"AB;CD", kErrNameReservedChar},
      {"A?", kErrNameReservedChar},
      {"A|B", kErrNameReservedChar},
      {"A;B C", kErrNameReservedChar},  // the first bad character decides
      {"A B;C", kErrNameIllegalChar},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckDeviceName(c.name), c.expected) << (c.name ? c.name : "(null)");
  }
}

// The text is a type code, a space and a version. The version is stored in hundredths, so "1.00"
// becomes 100. Every other field comes from the table row for the code, and identityText keeps the
// whole text.
TEST(IdentifyInstrument, FillsFromTheTable) {
  InstrumentIdentity id;
  ASSERT_EQ(IdentifyInstrument(id, "W4X 1.00"), kResultOk);
  EXPECT_EQ(id.type, InstrumentType::W4X);
  EXPECT_EQ(id.version, 100u);
  EXPECT_EQ(id.displayName, "Wetmark 4");
  EXPECT_EQ(id.identityText, "W4X 1.00");
  EXPECT_EQ(id.flashStart, 0x2100u);
  EXPECT_EQ(id.flashEnd, 0x1FF00u);
  EXPECT_EQ(id.largeMemory, 1);
  EXPECT_EQ(id.infoStart, 0x1000u);
  EXPECT_EQ(id.infoSegments, 3u);
  EXPECT_EQ(id.infoSegmentSize, 64u);
  EXPECT_EQ(id.loaderBaud, 57600u);
  EXPECT_EQ(id.restartWaitMs, 4000u);
  EXPECT_EQ(id.privilegedLogin, 1);
  EXPECT_EQ(id.updatable, 1);

  // The same id is reused without a reset, so every field checked here must be overwritten by the
  // second call. "1.17" becomes 117.
  ASSERT_EQ(IdentifyInstrument(id, "qv30 1.17"), kResultOk);  // codes match in upper case
  EXPECT_EQ(id.type, InstrumentType::QV30);
  EXPECT_EQ(id.version, 117u);
  EXPECT_EQ(id.flashStart, 0x1100u);
  EXPECT_EQ(id.flashEnd, 0xF9FFu);
  EXPECT_EQ(id.infoSegments, 2u);
  EXPECT_EQ(id.infoSegmentSize, 128u);
  EXPECT_EQ(id.loaderBaud, 9600u);
}

TEST(IdentifyInstrument, RejectsBadTexts) {
  InstrumentIdentity id;
  // A null pointer and an empty string are both reported as missing, not as unrecognised.
  EXPECT_EQ(IdentifyInstrument(id, nullptr), kErrMissingArgument);
  EXPECT_EQ(IdentifyInstrument(id, ""), kErrMissingArgument);

  // An unknown code fails and also resets the identity to UNKNOWN. The malformed version below
  // fails too, but leaves the earlier identity in place.
  EXPECT_EQ(IdentifyInstrument(id, "ZZ9 1.00"), kErrNotRecognised);
  EXPECT_EQ(id.type, InstrumentType::UNKNOWN);
  EXPECT_EQ(id.displayName, "UNKNOWN");

  // A known identity is set first so the next call can show a failure that changes nothing.
  ASSERT_EQ(IdentifyInstrument(id, "FH 1.10"), kResultOk);
  EXPECT_EQ(IdentifyInstrument(id, "FH ."), kErrNotRecognised);
  EXPECT_EQ(id.type, InstrumentType::FH);  // left as it was

  // Text with no code and version still succeeds, yielding UNKNOWN with version 0. "ZZ9 1.00" is a
  // failure by contrast.
  EXPECT_EQ(IdentifyInstrument(id, "no version here"), kResultOk);
  EXPECT_EQ(id.type, InstrumentType::UNKNOWN);
  EXPECT_EQ(id.version, 0u);

  // A 300-digit major cannot be held in hundredths, so the text is not recognised. Even so, the
  // stored identity text stays within 21 characters.
  const std::string huge = "QV30 " + std::string(300, '9') + ".17";
  EXPECT_EQ(IdentifyInstrument(id, huge.c_str()), kErrNotRecognised);
  EXPECT_LE(id.identityText.size(), 21u);
}

// Each row gives a numeric type code and a version. A type becomes updatable only from its own
// minimum version: QV30 from 103, FH from 105, WMINI from 118, QX60 from 150, W3X from 351. QV3
// and LH never do, even at 999, and QV3R does from version 0. Codes outside the table, 16 and -3,
// give UNKNOWN and never updatable.
TEST(SetInstrumentIdentity, AppliesTheUpdatableRule) {
  struct Case {
    int32_t type;
    uint32_t version;
    InstrumentType expectedType;
    uint8_t updatable;
  };
  const Case cases[] = {
      {3, 102, InstrumentType::QV30, 0},     {3, 103, InstrumentType::QV30, 1},
      {4, 104, InstrumentType::FH, 0},       {4, 105, InstrumentType::FH, 1},
      {6, 117, InstrumentType::WMINI, 0},    {6, 118, InstrumentType::WMINI, 1},
      {8, 149, InstrumentType::QX60, 0},     {8, 150, InstrumentType::QX60, 1},
      {12, 350, InstrumentType::W3X, 0},     {12, 351, InstrumentType::W3X, 1},
      {1, 999, InstrumentType::QV3, 0},      {5, 999, InstrumentType::LH, 0},
      {2, 0, InstrumentType::QV3R, 1},       {16, 100, InstrumentType::UNKNOWN, 0},
      {-3, 100, InstrumentType::UNKNOWN, 0},
  };
  for (const Case& c : cases) {
    InstrumentIdentity id;
    id.eraseData = 7;
    SetInstrumentIdentity(id, c.type, c.version);
    EXPECT_EQ(id.type, c.expectedType) << c.type;
    EXPECT_EQ(id.updatable, c.updatable) << c.type << " " << c.version;
  }
  // Besides type and the updatable flag, the row fills the display name, the restart wait and the
  // notice, battery and clock flags.
  InstrumentIdentity id;
  SetInstrumentIdentity(id, 8, 150);
  EXPECT_EQ(id.displayName, "Lumibar QX-60");
  EXPECT_EQ(id.restartWaitMs, 3000u);
  EXPECT_EQ(id.calibrationNotice, 1);
  EXPECT_EQ(id.checkBattery, 0);
  EXPECT_EQ(id.setClock, 1);
}

// Each code from 1 to 15 must map to a row whose code string maps back to the same type. The END
// sentinel's code and the text "UNKNOWN" both give UNKNOWN.
TEST(InstrumentTypeTable, CodesRoundTrip) {
  for (int32_t t = 1; t <= 15; ++t) {
    auto type = static_cast<InstrumentType>(t);
    EXPECT_EQ(InstrumentTypeFromCode(InstrumentTypeRow(type).code), type);
  }
  EXPECT_EQ(InstrumentTypeFromCode("END"), InstrumentType::UNKNOWN);
  EXPECT_EQ(InstrumentTypeFromCode("UNKNOWN"), InstrumentType::UNKNOWN);
}

// A row the update run or the settings file would trip over: settings that
// are saved but have no section, an update that erases with no way to
// erase, a notice without its text.
TEST(InstrumentTypeTable, RowsAreComplete) {
  // Every real type from 1 up to, but not including, END is checked. SCOPED_TRACE puts the row's
  // code into any failure message.
  for (int32_t t = 1; t < static_cast<int32_t>(InstrumentType::END); ++t) {
    const InstrumentTypeInfo& row = InstrumentTypeRow(static_cast<InstrumentType>(t));
    SCOPED_TRACE(row.code);
    ASSERT_NE(row.displayName, nullptr);
    const bool updatable = row.updatableFrom != kUpdatableNever;
    // The fall-throughs make the checks cumulative. A logger needs a file command set plus
    // everything a text-command device needs, and both also need the file section a digital sensor
    // needs.
    switch (row.family) {
      case SettingsFamily::kLogger:
        EXPECT_NE(row.fileCommandSet, 0u);
        [[fallthrough]];
      case SettingsFamily::kTextCommands:
        EXPECT_EQ(row.saveSettings, 1);
        EXPECT_NE(row.saveFlags, 0u);
        EXPECT_NE(row.fileBits, 0u);
        [[fallthrough]];
      case SettingsFamily::kDigitalSensor:
        EXPECT_NE(row.fileSection, nullptr);
        break;
      case SettingsFamily::kNone:
        EXPECT_EQ(row.saveFlags, 0u);
        // Saving would fail on every run.
        if (updatable) {
          EXPECT_EQ(row.saveSettings, 0);
        }
        break;
    }
    // A row that both erases data and can be updated must say how the data is erased.
    if (row.eraseData && updatable) {
      EXPECT_NE(row.dataErase, DataErase::kNone);
    }
    // Any row that erases data, or has an erase method, must be flagged as an update that erases
    // data.
    if (row.eraseData || row.dataErase != DataErase::kNone) {
      EXPECT_EQ(row.updateErasesData, 1);
    }
    // Calibration title and text must be present together or absent together.
    EXPECT_EQ(row.calibrationTitle == nullptr, row.calibrationText == nullptr);
  }
}

// The expected masks are a base value plus bits that appear from a given version. Qv30 adds 0x80
// at 105, 0x40 at 108, 0x8800 at 112 and 0x70000 at 117, and at 118 the base itself gains high
// bits. An unknown family gets the same mask as LinkHarbor.
TEST(UpdateCommandSet, FollowsFamilyAndVersion) {
  struct Case {
    DeviceFamily family;
    bool newFirmware;
    int32_t version;
    uint32_t expected;
  };
  const Case cases[] = {
      {DeviceFamily::Qv3, false, 120, 0x331C},
      {DeviceFamily::Qv3, true, 120, 0x371F},
      {DeviceFamily::Qv30, true, 104, 0x7737},
      {DeviceFamily::Qv30, true, 105, 0x7737 + 0x80},
      {DeviceFamily::Qv30, true, 108, 0x7737 + 0x40 + 0x80},
      {DeviceFamily::Qv30, true, 112, 0x7737 + 0x8800 + 0x40 + 0x80},
      {DeviceFamily::Qv30, true, 117, 0x7737 + 0x70000 + 0x8800 + 0x40 + 0x80},
      {DeviceFamily::Qv30, true, 118, 0xE07737 | 0x70000 | 0x8800 | 0x40 | 0x80},
      {DeviceFamily::FieldHarbor, true, 104, 0x4503},
      {DeviceFamily::FieldHarbor, true, 108, 0x4503 + 0x80},
      {DeviceFamily::FieldHarbor, true, 109, 0x24503 + 0x80},
      {DeviceFamily::Qv3r, true, 203, 0x74BE},
      {DeviceFamily::Qv3r, true, 204, 0x474BE},
      {DeviceFamily::Hcd, true, 100, 0x3007},
      {DeviceFamily::HumuxCalibrator, true, 100, 0x10026},
      {DeviceFamily::Fieldmon, true, 100, 0x1D3083},
      {DeviceFamily::LinkHarbor, true, 100, 0x1005},
      {DeviceFamily::Unknown, true, 100, 0x1005},
  };
  // A null log is enough here: UpdateCommandSet only computes from state.
  DeviceLink device(nullptr);
  for (const Case& c : cases) {
    // Only these three fields change per case; the rest of the state carries over from the case
    // before.
    device.state.family = c.family;
    device.state.newFirmware = c.newFirmware;
    device.state.versionNumber = c.version;
    UpdateCommandSet(device);
    EXPECT_EQ(device.state.commandSet, c.expected)
        << static_cast<int>(c.family) << " " << c.version;
  }
}

// Lookup by code is case-sensitive. The End entry has its own name, and values past the table get
// "Unknown".
TEST(DeviceFamilyTable, MapsCodesAndNames) {
  EXPECT_EQ(DeviceFamilyFromCode("HUMUX_CAL"), DeviceFamily::HumuxCalibrator);
  EXPECT_EQ(DeviceFamilyFromCode("QV3R"), DeviceFamily::Qv3r);
  EXPECT_EQ(DeviceFamilyFromCode("qv3r"), DeviceFamily::Unknown);  // the caller upper-cases
  EXPECT_EQ(DeviceFamilyFromCode("W4X"), DeviceFamily::Unknown);
  EXPECT_STREQ(DeviceFamilyName(DeviceFamily::Hcd), "HUMUX Comm Dev");
  EXPECT_STREQ(DeviceFamilyName(DeviceFamily::End), "END of List");
  EXPECT_STREQ(DeviceFamilyName(static_cast<DeviceFamily>(200)), "Unknown");
}

// Zero tries and zero relay tries are replaced by the defaults 3 and 5, and device.tries follows
// options.tries. An extra wait of exactly 30000 ms is accepted.
TEST(ConnectionOptions, ChecksRangesAndDefaults) {
  DeviceLink device(nullptr);
  ASSERT_EQ(device.status, kResultOk);
  ConnectionOptions options;
  options.tries = 0;
  options.relayTries = 0;
  options.extraWaitMs = 30000;
  ASSERT_EQ(DeviceConnectionOptions(device, options, true), kResultOk);
  EXPECT_EQ(device.options.tries, 3u);
  EXPECT_EQ(device.options.relayTries, 5u);
  EXPECT_EQ(device.tries, 3u);

  struct Bad {
    uint32_t tries, relayTries;
    uint8_t traceMode;
    uint32_t extraWaitMs;
  };
  // Each row breaks exactly one limit: tries 13, relay tries 13, trace mode 4, or an extra wait of
  // 30001 ms.
  const Bad bad[] = {{13, 5, 0, 0}, {3, 13, 0, 0}, {3, 5, 4, 0}, {3, 5, 0, 30001}};
  for (const Bad& b : bad) {
    ConnectionOptions o;
    o.tries = b.tries;
    o.relayTries = b.relayTries;
    o.traceMode = b.traceMode;
    o.extraWaitMs = b.extraWaitMs;
    EXPECT_EQ(DeviceConnectionOptions(device, o, true), kErrInvalidArgument);
  }
  // With false the call copies the current options out instead of setting them, which shows the
  // refused sets above changed nothing.
  ConnectionOptions out;
  ASSERT_EQ(DeviceConnectionOptions(device, out, false), kResultOk);
  EXPECT_EQ(out.extraWaitMs, 30000u);  // the old options were kept
  EXPECT_EQ(out.tries, 3u);
}

// The return value counts how far parsing got. 4 means code and two-digit fraction, and 3 means a
// single fraction digit read as tenths, so "2.3" gives 230. 2 means code and dot, 1 means code
// only, and 0 means an empty line. The code is upper-cased, extra spaces are skipped and trailing
// letters are ignored. The last row gives 2147483599, just under INT32_MAX.
TEST(AnswerParsers, ReadIdentityLines) {
  struct Case {
    const char* line;
    int32_t fields;
    const char* code;
    int32_t version;
  };
  const Case cases[] = {
      {"QV30 1.17", 4, "QV30", 117},
      {"fh 1.05", 4, "FH", 105},
      {"TZ 2.3", 3, "TZ", 230},
      {"TZ 2.", 2, "", 0},
      {"TZ", 1, "", 0},
      {"", 0, "", 0},
      {"W4X  12.34xyz", 4, "W4X", 1234},
      // Found by fuzzing: majors whose x100 form overflows are no version.
      {"H 21474836.9", 1, "", 0},
      {"H 21474835.99", 4, "H", 2147483599},
  };
  for (const Case& c : cases) {
    FixedText<20> code;
    int32_t version = 0;
    EXPECT_EQ(ParseIdentityLine(c.line, &code, &version), c.fields) << c.line;
    // Code and version are compared only when at least three fields were read.
    if (c.fields >= 3) {
      EXPECT_EQ(code, c.code) << c.line;
      EXPECT_EQ(version, c.version) << c.line;
    }
  }
}

TEST(AnswerParsers, StayInsideTheAnswer) {
  // The value starts four characters after the label. In "xxID:" the label is found at offset 2,
  // so the value would start at 6, past the five-character answer.
  EXPECT_EQ(LabelledValue("xxID:", "ID:", 4), nullptr);  // the value would lie past the end
  EXPECT_STREQ(LabelledValue("ID: AB", "ID:", 4), "AB");
  EXPECT_EQ(LabelledValue("nothing", "ID:", 4), nullptr);

  FixedText<8> word;
  // Leading blanks are skipped and the word ends at the carriage return. A word too long for the
  // eight-character buffer is cut to its first eight characters, and an all-blank answer gives
  // false.
  EXPECT_FALSE(ParseWord("  \r ", word));
  EXPECT_TRUE(ParseWord(" ABCDEFGHIJKL\r>", word));
  EXPECT_EQ(word, "ABCDEFGH");

  FixedText<15> line;
  // The value is the text after the first carriage return, up to the next line break. Without any
  // break the whole answer is used.
  SecondLine("\rSN-1\r>", line);
  EXPECT_EQ(line, "SN-1");
  SecondLine("no break", line);
  EXPECT_EQ(line, "no break");
  // Found by fuzzing: a line feed inside the value made the safety copy
  // fail; a value ends at any line break, and one after the CR is skipped.
  SecondLine("\rQV\n0001\r>", line);
  EXPECT_EQ(line, "QV");
  SecondLine("\r\nSN-2\r>", line);
  EXPECT_EQ(line, "SN-2");

  uint32_t values[5] = {};
  // "99999999999" does not fit in 32 bits, so it is stored as UINT32_MAX; the list stops at "x",
  // giving four values of the five slots.
  EXPECT_EQ(ParseUnsignedList("\r1 2 300\r99999999999 x", values, 5), 4);
  EXPECT_EQ(values[2], 300u);
  EXPECT_EQ(values[3], UINT32_MAX);

  int32_t n = 0;
  // No digits gives false. Leading spaces and carriage returns are skipped, and a value too large
  // for 32 bits is clamped to INT32_MAX.
  EXPECT_FALSE(ParseInt("\r>", &n));
  EXPECT_TRUE(ParseInt(" \r-12\r>", &n));
  EXPECT_EQ(n, -12);
  EXPECT_TRUE(ParseInt("99999999999999", &n));
  EXPECT_EQ(n, INT32_MAX);
}

}  // namespace
}  // namespace varn

// The settings file on its own: section text, readers (with untrusted
// input), and the file operations (safe write, backup, read-back check).
#include "settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "varn_protocol.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kHeader = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n";

std::string Section(const char* type, const std::string& lines) {
  return std::string(kHeader) + "type=\"" + type + "\"\r\n" + lines;
}

// A block with a distinct value in every field.
InstrumentSettings FullBlock() {
  InstrumentSettings b;
  b.flags = 0xFFFFFFFF;
  b.serialNumber = "SN-0417";
  b.name = "FIELD1";
  b.location = "North plot";
  b.build = "B77";
  b.language = 2;
  b.contrast = 41;
  b.units = 3;
  b.interval = 600;
  b.config = "cfg 1 2";
  b.autosec = "auto 5";
  b.calprefs = "prefs 9";
  b.fmUnits = "kPa";
  b.sensorlist = "1 4 6";
  b.chai = "ch 2";
  b.fvals = "f 1.5";
  b.uvals = "u 2.5";
  b.adc = "12 34";
  b.adccal = "0.98 1.02";
  b.wtoffset = "wt 1";
  b.wtfactory = "wt 2";
  b.p1offset = "p1 3";
  b.sys = "sys 4";
  b.adc15 = "15 1 15 2";
  b.adc30 = "30 1 30 2";
  b.ext = "ext 7";
  b.tadj = "0.1";
  b.hadj = "0.2";
  b.tau = -120;
  for (int i = 0; i < 5; ++i) b.cal[i] = "C" + std::to_string(i) + " 1.00";
  for (int i = 0; i < 3; ++i) b.user[i] = "U" + std::to_string(i) + " label";
  for (int i = 0; i < 2; ++i) b.eqn[i] = "y=" + std::to_string(i) + "*x";
  return b;
}

std::string ListText(const auto& entries) {
  std::string out;
  for (const auto& e : entries) out += std::string(e.view()) + "|";
  return out;
}

// Where each setting lives in the block, to check that values land in the
// right field.
const std::pair<uint32_t, std::function<std::string(const InstrumentSettings&)>> kFieldOf[] = {
    {kInstName, [](const auto& b) { return std::string(b.name.view()); }},
    {kInstSerialNumber, [](const auto& b) { return std::string(b.serialNumber.view()); }},
    {kInstLanguage, [](const auto& b) { return std::to_string(b.language); }},
    {kInstContrast, [](const auto& b) { return std::to_string(b.contrast); }},
    {kInstFvals, [](const auto& b) { return std::string(b.fvals.view()); }},
    {kInstUvals, [](const auto& b) { return std::string(b.uvals.view()); }},
    {kInstUnits, [](const auto& b) { return std::to_string(b.units); }},
    {kInstAdc, [](const auto& b) { return std::string(b.adc.view()); }},
    {kInstAdccal, [](const auto& b) { return std::string(b.adccal.view()); }},
    {kInstConfig, [](const auto& b) { return std::string(b.config.view()); }},
    {kInstBuild, [](const auto& b) { return std::string(b.build.view()); }},
    {kInstAdc15, [](const auto& b) { return std::string(b.adc15.view()); }},
    {kInstAdc30, [](const auto& b) { return std::string(b.adc30.view()); }},
    {kInstCalprefs, [](const auto& b) { return std::string(b.calprefs.view()); }},
    {kInstCal, [](const auto& b) { return ListText(b.cal); }},
    {kInstSensorlist, [](const auto& b) { return std::string(b.sensorlist.view()); }},
    {kInstFmUnits, [](const auto& b) { return std::string(b.fmUnits.view()); }},
    {kInstLocation, [](const auto& b) { return std::string(b.location.view()); }},
    {kInstChai, [](const auto& b) { return std::string(b.chai.view()); }},
    {kInstExt, [](const auto& b) { return std::string(b.ext.view()); }},
    {kInstUser, [](const auto& b) { return ListText(b.user); }},
    {kInstEqn, [](const auto& b) { return ListText(b.eqn); }},
    {kInstTadj, [](const auto& b) { return std::string(b.tadj.view()); }},
    {kInstHadjTau,
     [](const auto& b) { return std::string(b.hadj.view()) + "/" + std::to_string(b.tau); }},
};

TEST(InstrumentSection, EachTypeReadsBackItsSettings) {
  // What each reader restores (plus the from-file mark 0x4). SG's fvals and
  // W4X's serial number are read too: both are saved and written.
  const struct {
    InstrumentType type;
    uint32_t flags;
  } kCases[] = {
      {InstrumentType::WMINI, 0x807E},   {InstrumentType::SG, 0x80B6},
      {InstrumentType::TZ, 0x8196},      {InstrumentType::DSVG, 0x8406},
      {InstrumentType::W3X, 0x8C04},     {InstrumentType::FM, 0xFC8017},
      {InstrumentType::HCD, 0x8007},     {InstrumentType::QX60, 0x7008404},
      {InstrumentType::W4X, 0x78008806},
  };
  const InstrumentSettings full = FullBlock();
  for (const auto& c : kCases) {
    SCOPED_TRACE(InstrumentTypeRow(c.type).code);
    InstrumentSettings read;
    ASSERT_EQ(ReadInstrumentInfo(InstrumentInfoText(full, c.type), c.type, read), kResultOk);
    EXPECT_EQ(read.flags, c.flags) << std::hex << read.flags;
    EXPECT_EQ(read.type, c.type);
    for (const auto& [bit, field] : kFieldOf) {
      if (c.flags & bit) {
        EXPECT_EQ(field(read), field(full)) << "bit " << std::hex << bit;
      }
    }
  }
}

TEST(InstrumentSection, WritesEveryKeyInOrder) {
  InstrumentSettings b;
  b.serialNumber = "S1";
  b.contrast = 7;
  b.adc = "1 2";
  b.tau = -5;
  b.cal[0] = "c0";  // written for an FM only
  std::string expected = Section("TZ",
                                 "type=\"TZ\"\r\nname=\"\"\r\nsn=\"S1\"\r\nlang=\"0\"\r\n"
                                 "VarnBuild=\"\"\r\ncontr=\"7\"\r\nconfig=\"\"\r\nfvals=\"\"\r\n"
                                 "uvals=\"\"\r\nunits=\"0\"\r\nadc=\"1 2\"\r\nadccal=\"\"\r\n"
                                 "calprefs=\"\"\r\nFMUnits=\"\"\r\nsensorlist=\"\"\r\n"
                                 "adc15=\"\"\r\nadc30=\"\"\r\nlocation=\"\"\r\nchai=\"\"\r\n"
                                 "extCal=\"\"\r\ntadj=\"\"\r\ntau=\"-5\"\r\nhadj=\"\"\r\n");
  EXPECT_EQ(InstrumentInfoText(b, InstrumentType::TZ), expected);
  EXPECT_NE(InstrumentInfoText(b, InstrumentType::FM).find("\r\ncal00=\"c0\"\r\n"),
            std::string::npos);
}

LoggerSettings FullLogger() {
  LoggerSettings r;
  r.flags = kSaveFlagsQV30;
  r.familyName = "Qv30";
  r.deviceName = "LOG7";
  r.serialNumber = "QV-0001";
  r.wakeInterval = 300;
  r.samplingRate = 4;
  r.ports = {1, 2, 0, 7, 5};
  r.adc15Slopes = {11, 21, 31, 41, 51};
  r.adc15Offsets = {6, 7, 8, 9, 10};
  r.adc30Slopes = {10, 20, 30, 40, 50};
  r.adc30Offsets = {1, 2, 3, 4, 5};
  r.radioMode = 2;
  r.radioChannel = 4;
  r.radioSubchannel = 0x2F1C;
  r.dataParameter = 3;
  r.build = "B1042";
  return r;
}

TEST(LoggerSection, EachLoggerReadsBackItsSettings) {
  const struct {
    InstrumentType type;
    uint32_t flags;
    uint32_t capability;
  } kCases[] = {
      {InstrumentType::QV30, 0xE000F7B, 0x7FFF7},
      // The QV3R reads the ports line the writer writes.
      {InstrumentType::QV3R, 0x8000073, 0x474BE},
      {InstrumentType::FH, 0xD0B, 0x24583},
  };
  const LoggerSettings full = FullLogger();
  for (const auto& c : kCases) {
    SCOPED_TRACE(InstrumentTypeRow(c.type).code);
    LoggerSettings held = full;
    held.familyName = InstrumentTypeRow(c.type).displayName;
    LoggerSettings read;
    uint32_t flags = 0;
    ASSERT_EQ(ReadLoggerInfo(LoggerInfoText(held, c.type), c.type, read, &flags), kResultOk);
    EXPECT_EQ(flags, c.flags) << std::hex << flags;
    EXPECT_EQ(read.commandSet, c.capability);
    EXPECT_EQ(read.deviceName.view(), "LOG7");
    EXPECT_EQ(read.serialNumber.view(), "QV-0001");
    if (flags & kSettingPorts) {
      EXPECT_EQ(read.ports, held.ports);
    }
    if (flags & kSettingBuild) {
      EXPECT_EQ(read.build.view(), "B1042");
    }
    if (flags & kSettingRadioSubchannel) {
      EXPECT_EQ(read.radioSubchannel, 0x2F1C);
      EXPECT_EQ(read.trait, 0x4001);
    }
  }
}

TEST(LoggerSection, Qv30ValuesAndAdcSets) {
  LoggerSettings read;
  uint32_t flags = 0;
  ASSERT_EQ(ReadLoggerInfo(LoggerInfoText(FullLogger(), InstrumentType::QV30), InstrumentType::QV30,
                           read, &flags),
            kResultOk);
  const LoggerSettings full = FullLogger();
  EXPECT_EQ(read.wakeInterval, 300);
  EXPECT_EQ(read.samplingRate, 4);
  EXPECT_EQ(read.adc15Slopes, full.adc15Slopes);
  EXPECT_EQ(read.adc15Offsets, full.adc15Offsets);
  EXPECT_EQ(read.adc30Slopes, full.adc30Slopes);
  EXPECT_EQ(read.adc30Offsets, full.adc30Offsets);
  EXPECT_EQ(read.radioMode, 2);
  EXPECT_EQ(read.radioChannel, 4);
  EXPECT_EQ(read.dataParameter, 3);
}

TEST(SensorSection, AddressAndCalibrationReadBack) {
  SDIChannel held(nullptr, nullptr);
  held.address = 'b';
  held.identity = "VARNOCK VX-DE 210";
  held.calibration = "1.0021 -0.0040";
  std::string text = SensorInfoText(held);
  EXPECT_NE(text.find("address=\"b\"\r\naddressInt=\"98\"\r\n"), std::string::npos);
  SDIChannel read(nullptr, nullptr);
  ASSERT_EQ(ReadSensorInfo(text, read), kResultOk);
  EXPECT_EQ(read.address, 'b');
  EXPECT_EQ(read.calibration.view(), "1.0021 -0.0040");

  // An address that is no SDI-12 address is not restored.
  SDIChannel kept(nullptr, nullptr);
  ASSERT_EQ(ReadSensorInfo(Section("HUMUX-DE", "addressInt=\"300\"\r\n"), kept), kResultOk);
  EXPECT_EQ(kept.address, '0');
  EXPECT_EQ(ReadSensorInfo(Section("TZ", ""), kept), kErrNotRecognised);
}

// Files as found after an interrupted update or a hand edit.
struct InstrumentCase {
  const char* name;
  InstrumentType type;
  std::string text;
  int32_t result;
  uint32_t flags;
  std::function<void(const InstrumentSettings&)> check;
};

TEST(InstrumentSection, EdgeCasesAndBadInput) {
  std::string binary;
  for (int i = 0; i < 1024; ++i) binary.push_back(static_cast<char>(i * 37));
  const InstrumentCase kCases[] = {
      {"only the W3X adccal", InstrumentType::W3X, Section("W3X", "adccal=\"0.9 1.1\"\r\n"),
       kResultOk, 0x404, [](const auto& b) { EXPECT_EQ(b.adccal.view(), "0.9 1.1"); }},
      {"tau without hadj", InstrumentType::W4X, Section("W4X", "tau=\"7\"\r\n"), kResultOk, 0x4,
       [](const auto& b) { EXPECT_EQ(b.tau, 0); }},
      {"cal list with a gap", InstrumentType::FM, Section("FM", "cal00=\"a\"\r\ncal02=\"c\"\r\n"),
       kResultOk, 0x200004,
       [](const auto& b) {
         EXPECT_EQ(b.cal[0].view(), "a");
         EXPECT_TRUE(b.cal[2].empty());
       }},
      {"a value holding a later key", InstrumentType::TZ,
       Section("TZ", "sn=\"units\"\r\nunits=\"5\"\r\n"), kResultOk, 0x86,
       [](const auto& b) {
         EXPECT_EQ(b.serialNumber.view(), "units");
         EXPECT_EQ(b.units, 5);
       }},
      {"adccal before adc", InstrumentType::TZ, Section("TZ", "adccal=\"9 9\"\r\nadc=\"1 2\"\r\n"),
       kResultOk, 0x104, [](const auto& b) { EXPECT_EQ(b.adc.view(), "1 2"); }},
      {"key not at a line start", InstrumentType::TZ, Section("TZ", "x sn=\"S\"\r\n"), kResultOk,
       0x4, nullptr},
      {"empty file", InstrumentType::TZ, "", kErrNotRecognised, 0, nullptr},
      {"header only", InstrumentType::TZ, kHeader, kErrNotRecognised, 0, nullptr},
      {"binary", InstrumentType::TZ, binary, kErrNotRecognised, 0, nullptr},
      {"another type", InstrumentType::TZ, Section("SG", "sn=\"S\"\r\n"), kErrNotRecognised, 0,
       nullptr},
      {"type with more letters", InstrumentType::TZ, Section("TZX", ""), kErrNotRecognised, 0,
       nullptr},
      {"no type line", InstrumentType::TZ, "sn=\"S\"\r\n", kErrNotRecognised, 0, nullptr},
      {"keys without quotes", InstrumentType::TZ, Section("TZ", "sn=S\r\ncontr=5\r\n"), kResultOk,
       0x4, nullptr},
      {"truncated in a value", InstrumentType::TZ, Section("TZ", "sn=\"AB"), kResultOk, 0x6,
       [](const auto& b) { EXPECT_EQ(b.serialNumber.view(), "AB"); }},
      {"value without its closing quote", InstrumentType::TZ,
       Section("TZ", "sn=\"AB\r\ncontr=\"5\"\r\n"), kResultOk, 0x16,
       [](const auto& b) {
         EXPECT_EQ(b.serialNumber.view(), "AB");
         EXPECT_EQ(b.contrast, 5);
       }},
      {"numbers out of range", InstrumentType::TZ,
       Section("TZ", "contr=\"99999999999\"\r\nunits=\"-2147483649\"\r\n"), kResultOk, 0x4,
       nullptr},
      {"number without digits", InstrumentType::TZ, Section("TZ", "contr=\"x\"\r\n"), kResultOk,
       0x14, [](const auto& b) { EXPECT_EQ(b.contrast, 0); }},
      {"value longer than its field", InstrumentType::TZ,
       Section("TZ", "sn=\"" + std::string(40, 'S') + "\"\r\n"), kResultOk, 0x6,
       [](const auto& b) { EXPECT_EQ(b.serialNumber.view(), std::string(15, 'S')); }},
      {"zero byte in a value", InstrumentType::TZ, Section("TZ", "sn=\"A\0B\"\r\n"s), kResultOk,
       0x6, [](const auto& b) { EXPECT_EQ(b.serialNumber.view(), "A"); }},
      {"type without settings", InstrumentType::QV3, Section("QV3", ""), kErrNotApplicable, 0,
       nullptr},
      // Found by fuzzing: a control character went into a restore command,
      // where a backspace would rewrite the command itself.
      {"control characters in values", InstrumentType::TZ,
       Section("TZ", "adc=\"\x03*\"\r\nsn=\"AB\bCD\"\r\ncontr=\"5\"\r\n"), kResultOk, 0x14,
       [](const auto& b) {
         EXPECT_TRUE(b.adc.empty());
         EXPECT_TRUE(b.serialNumber.empty());
       }},
  };
  for (const InstrumentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    InstrumentSettings read;
    EXPECT_EQ(ReadInstrumentInfo(c.text, c.type, read), c.result);
    EXPECT_EQ(read.flags, c.flags) << std::hex << read.flags;
    if (c.check) c.check(read);
  }
}

TEST(LoggerSection, EdgeCases) {
  const struct {
    const char* name;
    InstrumentType type;
    std::string text;
    uint32_t flags;
    std::function<void(const LoggerSettings&)> check;
  } kCases[] = {
      {"ADC15 offsets starting with 255", InstrumentType::QV30,
       Section("Qv30", "ADC15 slopes=\"11 21 31 41 51\"\r\nADC15 offsets=\"255 7 8 9 10\"\r\n"), 0,
       [](const auto& r) {
         EXPECT_EQ(r.adc15Slopes[0], 11);
         EXPECT_EQ(r.adc15Offsets[0], 255);
       }},
      {"a logger named sn1", InstrumentType::FH,
       Section("FieldHarbor", "name=\"sn1\"\r\nsn=\"A123\"\r\n"), 0x3,
       [](const auto& r) {
         EXPECT_EQ(r.deviceName.view(), "sn1");
         EXPECT_EQ(r.serialNumber.view(), "A123");
       }},
      {"QV3R port keys", InstrumentType::QV3R,
       Section("Qv3r",
               "Port number=\"1\" value=\"4\"\r\nPort number=\"2\" value=\"0\"\r\n"
               "Port number=\"3\" value=\"0\"\r\nPort number=\"4\" value=\"0\"\r\n"
               "Port number=\"5\" value=\"2\"\r\n"),
       0x20, [](const auto& r) { EXPECT_EQ(r.ports[0], 4); }},
      {"ports out of range", InstrumentType::QV30, Section("Qv30", "ports=\"1 2 300 4 5\"\r\n"), 0,
       [](const auto& r) { EXPECT_EQ(r.ports[2], 0); }},
      {"radio channel out of range", InstrumentType::FH,
       Section("FieldHarbor", "rch=\"9\"\r\nrsch=\"70000\"\r\n"), 0,
       [](const auto& r) { EXPECT_EQ(r.trait, 0); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LoggerSettings read;
    uint32_t flags = 0;
    ASSERT_EQ(ReadLoggerInfo(c.text, c.type, read, &flags), kResultOk);
    EXPECT_EQ(flags, c.flags) << std::hex << flags;
    c.check(read);
  }
  LoggerSettings read;
  uint32_t flags = 0;
  EXPECT_EQ(ReadLoggerInfo(Section("FieldHarbor", ""), InstrumentType::QV30, read, &flags),
            kErrNotRecognised);
}

// ---- The file operations ----

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("varn_settings_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = std::make_unique<MessageLog>(Path("errors.txt").c_str(), LOG_TRACE, true);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string LogText() const { return Read(Path("errors.txt")); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::unique_ptr<MessageLog> log_;
};

TEST_F(SettingsFileTest, RoundTripThroughTheFileAlone) {
  std::string path = Path("Fieldmon.settings.txt");
  VarnProtocol saver(log_.get());
  saver.type = InstrumentType::FM;
  saver.instrument = FullBlock();
  saver.instrument.flags = kSaveFlagsFM;
  ASSERT_EQ(WriteInfoFile(saver, path.c_str()), kResultOk);
  // Nothing is left beside the file (no temporary file).
  for (const std::string& name : Files())
    EXPECT_TRUE(name == "Fieldmon.settings.txt" || name == "errors.txt") << name;

  VarnProtocol restorer(log_.get());
  restorer.type = InstrumentType::FM;
  ASSERT_EQ(ReadInfoFile(restorer, path.c_str()), kResultOk);
  EXPECT_EQ(restorer.instrument.flags, kSaveFlagsFM | kInstFromFile);
  EXPECT_EQ(restorer.savedFlags, restorer.instrument.flags);
  for (const auto& [bit, field] : kFieldOf) {
    if (kSaveFlagsFM & bit) {
      EXPECT_EQ(field(restorer.instrument), field(saver.instrument));
    }
  }
}

TEST_F(SettingsFileTest, LoggerAndSensorFilesReadBack) {
  VarnProtocol logger(log_.get());
  logger.type = InstrumentType::QV30;
  logger.logger = FullLogger();
  logger.savedFlags = kSaveFlagsQV30;
  EXPECT_EQ(WriteInfoFile(logger, Path("Qv30.settings.txt").c_str()), kResultOk);
  // A logger that answers its build query with nothing still saves.
  logger.logger.build = "";
  EXPECT_EQ(WriteInfoFile(logger, Path("Qv30.settings.txt").c_str()), kResultOk);

  VarnProtocol sensor(log_.get());
  sensor.type = InstrumentType::HUMUX_DE;
  sensor.sdi.address = '3';
  sensor.sdi.calibration = "1.0 0.0";
  EXPECT_EQ(WriteInfoFile(sensor, Path("Sensor.settings.txt").c_str()), kResultOk);
}

TEST_F(SettingsFileTest, ALoggerFileWithNothingToRestoreIsNoSuccess) {
  std::string path = Path("Qv30.settings.txt");
  Write(path, Section("Qv30", ""));
  VarnProtocol p(log_.get());
  p.type = InstrumentType::QV30;
  VPRestoreInfo(p, path.c_str(), nullptr);
  EXPECT_NE(LogText().find("VPRestoreInfo received error"), std::string::npos);
  EXPECT_EQ(LogText().find("VPRestoreInfo successfully restored"), std::string::npos);
}

TEST_F(SettingsFileTest, AnEarlierFileIsKeptAsABackup) {
  std::string path = Path("TZ.settings.txt");
  Write(path, "settings of an interrupted update");
  VarnProtocol p(log_.get());
  p.type = InstrumentType::TZ;
  p.instrument.serialNumber = "S2";
  p.instrument.flags = kInstSerialNumber;
  ASSERT_EQ(WriteInfoFile(p, path.c_str()), kResultOk);

  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 3u);
  std::string backup = files[0];  // "TZ.settings-backup-YYYYMMDD-HHMMSS.txt"
  EXPECT_TRUE(backup.starts_with("TZ.settings-backup-")) << backup;
  EXPECT_TRUE(backup.ends_with(".txt")) << backup;
  EXPECT_EQ(Read(Path(backup.c_str())), "settings of an interrupted update");
  EXPECT_NE(Read(path).find("sn=\"S2\""), std::string::npos);
  EXPECT_NE(LogText().find(backup), std::string::npos);

  // A second save in the same second keeps both earlier files.
  ASSERT_EQ(WriteInfoFile(p, path.c_str()), kResultOk);
  EXPECT_EQ(Files().size(), 4u);
}

TEST_F(SettingsFileTest, AValueThatCannotBeStoredFailsTheSave) {
  std::string path = Path("TZ.settings.txt");
  VarnProtocol p(log_.get());
  p.type = InstrumentType::TZ;
  p.instrument.serialNumber = "AB\"CD";
  p.instrument.flags = kInstSerialNumber;
  EXPECT_EQ(WriteInfoFile(p, path.c_str()), kErrSettingsReadBack);
  EXPECT_NE(LogText().find("WriteInfoFile: the device serial number setting holds a quote (\"), "
                           "which the settings file can't hold"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path));  // refused before anything is written
  EXPECT_EQ(std::string(p.saveProblem.view()),
            "The device serial number setting holds a quote (\"), which the settings file can't "
            "hold.");

  // Line breaks and other control characters, in loggers, lists
  // and the sensor, are named the same way.
  struct Case {
    InstrumentType type;
    std::function<void(VarnProtocol&)> set;
    const char* problem;
  };
  const Case cases[] = {
      {InstrumentType::FH,
       [](VarnProtocol& q) {
         q.logger.serialNumber = std::string_view("QV\n0001");
         q.savedFlags = kSettingSerialNumber;
       },
       "The sn setting holds a line feed"},
      {InstrumentType::QV30,
       [](VarnProtocol& q) {
         q.logger.build = "B1\r2";
         q.savedFlags = kSettingBuild;
       },
       "The VarnBuild setting holds a carriage return"},
      {InstrumentType::W4X,
       [](VarnProtocol& q) {
         q.instrument.user[0] = "a";
         q.instrument.user[1] = std::string_view("b\x08");
         q.instrument.flags = kInstUser;
       },
       "The user setting holds a character 0x08"},
      {InstrumentType::HUMUX_DE, [](VarnProtocol& q) { q.sdi.address = '#'; },
       "The address setting holds a character 0x23, which is no SDI-12 address"},
  };
  for (const Case& c : cases) {
    VarnProtocol q(log_.get());
    q.type = c.type;
    c.set(q);
    EXPECT_EQ(WriteInfoFile(q, path.c_str()), kErrSettingsReadBack) << c.problem;
    EXPECT_TRUE(std::string(q.saveProblem.view()).starts_with(c.problem)) << q.saveProblem.c_str();
  }

  // Settings the file doesn't carry (the DSVG's sys) don't fail it.
  p.type = InstrumentType::DSVG;
  p.instrument.serialNumber = "S1";
  p.instrument.sys = "sys\"1";
  p.instrument.flags = kInstSerialNumber | kInstSys;
  EXPECT_EQ(WriteInfoFile(p, path.c_str()), kResultOk);
}

TEST_F(SettingsFileTest, WriteErrors) {
  VarnProtocol p(log_.get());
  p.type = InstrumentType::TZ;
  EXPECT_EQ(WriteInfoFile(p, nullptr), kErrMissingArgument);
  EXPECT_EQ(WriteInfoFile(p, ""), kErrMissingArgument);
  EXPECT_EQ(WriteInfoFile(p, Path("missing/TZ.settings.txt").c_str()), -kSysNotFound);
  EXPECT_NE(LogText().find("WriteInfoFile got error -2 trying to open settings file"),
            std::string::npos);
  p.type = InstrumentType::QV3;
  EXPECT_EQ(WriteInfoFile(p, Path("QV3.settings.txt").c_str()), kErrNotApplicable);
  EXPECT_EQ(Files(), std::vector<std::string>{"errors.txt"});
}

TEST_F(SettingsFileTest, ReadErrors) {
  VarnProtocol p(log_.get());
  p.type = InstrumentType::TZ;
  EXPECT_EQ(ReadInfoFile(p, nullptr), kErrMissingArgument);
  EXPECT_EQ(ReadInfoFile(p, ""), kErrMissingArgument);
  EXPECT_EQ(ReadInfoFile(p, Path("none.txt").c_str()), kErrFileNotFound);

  std::string huge = Path("huge.txt");
  Write(huge, Section("TZ", std::string(2 * 1024 * 1024, 'x')));
  EXPECT_EQ(ReadInfoFile(p, huge.c_str()), kErrOutOfMemory);

  std::string other = Path("sg.txt");
  Write(other, Section("SG", "sn=\"S\"\r\n"));
  EXPECT_EQ(ReadInfoFile(p, other.c_str()), kErrNotRecognised);
  p.type = InstrumentType::UNKNOWN;
  EXPECT_EQ(ReadInfoFile(p, other.c_str()), kErrNotApplicable);

  if (::geteuid() != 0) {
    std::string locked = Path("locked.txt");
    Write(locked, Section("TZ", ""));
    ::chmod(locked.c_str(), 0);
    p.type = InstrumentType::TZ;
    EXPECT_EQ(ReadInfoFile(p, locked.c_str()), kErrFileAccessDenied);
  }
}

}  // namespace
}  // namespace varn

// VarnProtocol against the simulated instrument over a pseudo-terminal:
// what the host sends (the simulator's transcript) and what it concludes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "varn_protocol.h"
#include "varnsim.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// Seconds from the Unix epoch to the start of 2000 in UTC; SetTimeSendsLocalSecondsSince2000
// shifts it by the local offset.
constexpr int64_t kUnixSecondsAt2000 = 946684800;

// Only the type and version are set; every other field keeps its SimOptions default.
sim::SimOptions Options(const char* type, const char* version) {
  sim::SimOptions options;
  options.type = type;
  options.version = version;
  return options;
}

// Counts matches, overlapping ones included, because each search resumes one character past the
// last match start; Count("aaa", "aa") is 2.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Gives each test its own temporary directory, holding a trace-level log file "errors.txt" and the
// settings file; TearDown removes it.
class ProtocolSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and different tests from sharing a
    // settings file.
    dir_ = fs::temp_directory_path() /
           ("varn_protocol_sim_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same process id before creating the
    // directory.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = std::make_unique<MessageLog>((dir_ / "errors.txt").c_str(), LOG_TRACE, true);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A failed start is reported with EXPECT rather than ASSERT, so the test goes on and the
  // following Connect fails visibly.
  std::unique_ptr<sim::Simulator> Start(const sim::SimOptions& options) {
    auto instrument = std::make_unique<sim::Simulator>(options);
    EXPECT_EQ(instrument->Start(), kResultOk);
    return instrument;
  }

  int32_t Connect(VarnProtocol& p, sim::Simulator& instrument) {
    InstrumentIdentity identity;
    return VPConnect(p, instrument.SlavePath().c_str(), kUpdateBaudCode, kUpdateConnectTries,
                     &identity);
  }

  std::string SettingsPath() const { return (dir_ / "settings.txt").string(); }

  fs::path dir_;
  // Owned by the fixture and passed as a raw pointer to each VarnProtocol, so it outlives every
  // protocol object in a test.
  std::unique_ptr<MessageLog> log_;
};

TEST_F(ProtocolSimTest, ConnectAndChecks) {
  auto instrument = Start(Options("FH", "1.10"));
  VarnProtocol p(log_.get());
  InstrumentIdentity identity;
  ASSERT_EQ(VPConnect(p, instrument->SlavePath().c_str(), kUpdateBaudCode, kUpdateConnectTries,
                      &identity),
            kResultOk);
  EXPECT_EQ(identity.type, InstrumentType::FH);
  // A version string "1.10" is reported as the number 110.
  EXPECT_EQ(identity.version, 110u);
  EXPECT_EQ(p.type, InstrumentType::FH);
  EXPECT_TRUE(p.logger.newFirmware);
  EXPECT_EQ(p.logger.versionNumber, 110);

  int32_t percent = 0;
  EXPECT_EQ(VPCheckBattery(p, &percent), kResultOk);
  // 85 is the battery level the simulator answers by default.
  EXPECT_EQ(percent, 85);
  instrument->SetFault({sim::SimFaultKind::kErrorAnswers, 0});
  EXPECT_EQ(VPCheckBattery(p, &percent), kErrDeviceError);
  // Unlike a reply without a number, a device error answer overwrites the output with -1.
  EXPECT_EQ(percent, -1);
  instrument->ClearFaults();

  EXPECT_EQ(VPCheckFirmware(p, true), kResultOk);
  // Checking with true makes the host send "post -init", which the transcript must contain.
  EXPECT_NE(instrument->HostBytes().find("post -init\r"), std::string::npos);
  instrument->SetFault({sim::SimFaultKind::kCodeCorrupt, 0});
  // A corrupt-code fault yields -1 rather than one of the named error codes.
  EXPECT_EQ(VPCheckFirmware(p, false), -1);
  instrument->ClearFaults();

  // The FieldHarbor's clock is not set by the update.
  EXPECT_EQ(VPSetTime(p), kErrNotApplicable);
  EXPECT_EQ(VPDisconnect(p), kResultOk);
  EXPECT_FALSE(DeviceConnected(p.device));
}

// Each case starts its own simulator. The two calls after the loop show that an empty port path
// and a null identity each give kErrMissingArgument.
TEST_F(ProtocolSimTest, ConnectFailures) {
  const struct {
    const char* name;
    sim::SimOptions options;
    int32_t result;
  } kCases[] = {
      {"firmware too old", Options("FH", "1.04"), kErrUnsupportedFirmware},
      {"type never updatable", Options("LH", "1.00"), kErrUnsupportedFirmware},
      {"loader waiting",
       [] {
         sim::SimOptions o = Options("FH", "1.10");
         o.startMode = sim::SimMode::kLoaderWaiting;
         return o;
       }(),
       kErrLoaderWaiting},
      {"nothing answers",
       [] {
         sim::SimOptions o = Options("FH", "1.10");
         o.faults.push_back({sim::SimFaultKind::kSilenceFromByte, 0});
         return o;
       }(),
       kErrNoAnswer},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto instrument = Start(c.options);
    VarnProtocol p(log_.get());
    EXPECT_EQ(Connect(p, *instrument), c.result);
    // Disconnect is called even after a failed connect.
    VPDisconnect(p);
  }
  VarnProtocol p(log_.get());
  InstrumentIdentity identity;
  EXPECT_EQ(VPConnect(p, "", kUpdateBaudCode, kUpdateConnectTries, &identity), kErrMissingArgument);
  EXPECT_EQ(VPConnect(p, "COM1", kUpdateBaudCode, kUpdateConnectTries, nullptr),
            kErrMissingArgument);
}

TEST_F(ProtocolSimTest, PrivilegedLoginAndLogout) {
  const struct {
    const char* type;
    const char* version;
    bool privileged;
  } kCases[] = {{"W4X", "1.00", true}, {"QV30", "1.17", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    auto instrument = Start(Options(c.type, c.version));
    {
      VarnProtocol p(log_.get());
      ASSERT_EQ(Connect(p, *instrument), kResultOk);
      std::string sent = instrument->HostBytes();
      EXPECT_EQ(Count(sent, "login *5837\r"), c.privileged ? 1u : 0u);
      if (c.privileged) {
        // The login must come after the version query in what the host sent.
        EXPECT_GT(sent.find("login *5837\r"), sent.find("get -ver\r"));
        EXPECT_TRUE(instrument->State().loggedIn);
      }
      VPDisconnect(p);
    }
    // Counted after p's scope has closed, so a logout sent at disconnect is included.
    EXPECT_EQ(Count(instrument->HostBytes(), "logout\r"), c.privileged ? 1u : 0u);
  }
}

TEST_F(ProtocolSimTest, EraseDataByType) {
  const struct {
    const char* type;
    const char* version;
    bool dataFlashFails;
    int32_t result;
  } kCases[] = {
      {"TZ", "1.00", false, kResultOk},
      {"TZ", "1.00", true, kErrBrokenStorage},
      {"FH", "1.10", false, kResultOk},
      {"WMINI", "1.18", false, kErrNotApplicable},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    sim::SimOptions options = Options(c.type, c.version);
    // The data flash fault makes the TZ's erase fail with kErrBrokenStorage, and dataErased stays
    // false.
    if (c.dataFlashFails) options.faults.push_back({sim::SimFaultKind::kDataFlashFail, 0});
    auto instrument = Start(options);
    VarnProtocol p(log_.get());
    ASSERT_EQ(Connect(p, *instrument), kResultOk);
    // A logger's erase confirms the name first, as the update run does
    // after the restore; the settings read gives the link that name.
    if (IsLoggerType(p.type)) {
      ASSERT_EQ(VPSaveInfo(p, SettingsPath().c_str()), kResultOk);
    }
    // Cleared after connecting and saving, so HostBytes holds only what the erase sent.
    instrument->ClearTranscript();
    EXPECT_EQ(VPEraseData(p), c.result);
    // The simulator marks its data erased only in the cases that return kResultOk.
    EXPECT_EQ(instrument->State().dataErased, c.result == kResultOk);
    // An instrument without a data erase hears nothing at all.
    if (c.result == kErrNotApplicable) {
      EXPECT_EQ(instrument->HostBytes(), "");
    }
    VPDisconnect(p);
  }
}

TEST_F(ProtocolSimTest, SetTimeSendsLocalSecondsSince2000) {
  auto instrument = Start(Options("DSVG", "1.00"));
  VarnProtocol p(log_.get());
  ASSERT_EQ(Connect(p, *instrument), kResultOk);
  // The computer's clock at 2000-01-01 00:00:00 local time.
  p.clock = [] { return kUnixSecondsAt2000 - static_cast<int64_t>(UtcOffsetSeconds()); };
  instrument->ClearTranscript();
  EXPECT_EQ(VPSetTime(p), kResultOk);
  EXPECT_EQ(instrument->HostBytes(), "set -sec 0\r");

  // A negative clock value carries a system error. kSysAccessDenied makes VPSetTime return
  // kErrNotRecognised, and the log entry names the error.
  p.clock = [] { return -int64_t{kSysAccessDenied}; };
  EXPECT_EQ(VPSetTime(p), kErrNotRecognised);
  VPDisconnect(p);
  std::ifstream logFile(dir_ / "errors.txt", std::ios::binary);
  std::string logText{std::istreambuf_iterator<char>(logFile), {}};
  EXPECT_NE(logText.find("VPSetTime failed to get system time with error 5"), std::string::npos);

  // A logger's clock goes through its own clock command.
  auto logger = Start(Options("QV30", "1.17"));
  VarnProtocol q(log_.get());
  ASSERT_EQ(Connect(q, *logger), kResultOk);
  logger->ClearTranscript();
  EXPECT_EQ(VPSetTime(q), kResultOk);
  EXPECT_NE(logger->HostBytes().find("set -t "), std::string::npos);
  VPDisconnect(q);
}

// Settings as a freshly reprogrammed instrument has them: every value of
// `saved` replaced by an empty or zero one.
std::map<std::string, std::string> ResetSettings(const sim::SimState& saved, bool logger) {
  std::map<std::string, std::string> reset;
  for (const auto& [key, value] : saved.settings) {
    // Counts as a number only if it is non-empty and all decimal digits; "-5" or "1.2" are reset
    // to "" instead.
    bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    if (key == "rver") continue;
    if (logger && (key == "adc15" || key == "adc30"))
      reset[key] = "128 0 128 0 128 0 128 0 128 0";
    else if (key == "ports")
      reset[key] = "0 0 0 0 0";
    else if (key == "rch" || key == "rsch" || number)
      reset[key] = "0";
    else
      reset[key] = "";
  }
  return reset;
}

// One instrument type and version, with the keys that must match after a restore. inMemory is
// checked after a restore by the protocol object that did the save; fromFile is checked after a
// restore by a fresh object that only reads the file.
struct RoundTrip {
  const char* type;
  const char* version;
  std::vector<std::string> inMemory;  // restored from the settings held
  std::vector<std::string> fromFile;  // restored from the file alone
};

std::vector<std::string> Keys(std::initializer_list<const char*> keys) {
  return {keys.begin(), keys.end()};
}

// "sensor" is a pseudo-key that compares the SDI sensor's address and calibration. Any other key
// must exist in both setting maps. An ASSERT failure here ends only this helper, not the calling
// test.
void ExpectRestored(const sim::SimState& saved, const sim::SimState& restored,
                    const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (key == "sensor") {
      EXPECT_EQ(restored.sensor.address, saved.sensor.address);
      EXPECT_EQ(restored.sensor.calibration, saved.sensor.calibration);
      continue;
    }
    auto want = saved.settings.find(key);
    auto got = restored.settings.find(key);
    ASSERT_NE(want, saved.settings.end()) << key;
    ASSERT_NE(got, restored.settings.end()) << key;
    EXPECT_EQ(got->second, want->second) << key;
  }
}

TEST_F(ProtocolSimTest, SaveThenRestoreIntoAResetInstrument) {
  const auto kLoggerQv30 = Keys(
      {"i", "sn", "w", "padc", "ports", "data", "r", "rch", "rsch", "adc15", "adc30", "build"});
  const auto kDsvgAll =
      Keys({"sn", "adccal", "wtoffset", "wtfactory", "p1offset", "sys", "auto", "build"});
  const auto kFm = Keys({"sn", "i", "contr", "build", "calprefs", "units", "sensorlist", "adc15",
                         "adc30", "cal 0", "cal 1", "cal 2", "cal 3", "cal 4"});
  const auto kW4x = Keys({"sn", "config", "build", "user 0", "user 1", "user 2", "eqn 0", "eqn 1",
                          "tadj", "hadj", "tau"});
  const RoundTrip kCases[] = {
      {"FH", "1.10", Keys({"i", "sn", "data", "rch", "rsch"}),
       Keys({"i", "sn", "data", "rch", "rsch"})},
      {"QV30", "1.17", kLoggerQv30, kLoggerQv30},
      {"QV3R", "2.04", Keys({"i", "sn", "w", "padc", "ports", "build"}),
       Keys({"i", "sn", "w", "padc", "ports", "build"})},
      {"HUMUX-DE", "1.00", Keys({"sensor"}), Keys({"sensor"})},
      {"TZ", "1.00", Keys({"sn", "contr", "units", "adc", "build"}),
       Keys({"sn", "contr", "units", "adc", "build"})},
      {"FM", "1.00", kFm, kFm},
      {"W4X", "1.00", kW4x, kW4x},
      {"DSVG", "1.00", kDsvgAll, Keys({"sn", "adccal", "build"})},
      {"WMINI", "1.18", Keys({"lang", "sn", "contr", "fvals", "uvals", "build"}),
       Keys({"lang", "sn", "contr", "fvals", "uvals", "build"})},
      {"SG", "1.00", Keys({"sn", "contr", "fvals", "units", "build"}),
       Keys({"sn", "contr", "fvals", "units", "build"})},
      {"QX60", "1.50", Keys({"adccal", "loc", "x", "ext"}), Keys({"adccal", "loc", "x", "ext"})},
      {"W3X", "3.51", Keys({"config", "adccal"}), Keys({"config", "adccal"})},
      {"HCD", "1.00", Keys({"i", "sn"}), Keys({"i", "sn"})},
  };
  for (const RoundTrip& c : kCases) {
    SCOPED_TRACE(c.type);
    // Removes the previous case's file, so each restore reads only this case's save.
    fs::remove(SettingsPath());
    bool logger = IsLoggerType(InstrumentTypeFromCode(c.type));
    sim::SimOptions options = Options(c.type, c.version);
    // The sample builds of the generic instruments are longer than the
    // instrument's own 16-character build field.
    if (!logger) options.settings["build"] = "B2041";
    auto original = Start(options);
    sim::SimState saved = original->State();
    sim::SimOptions resetOptions = Options(c.type, c.version);
    resetOptions.settings = ResetSettings(saved, logger);
    // The reset instruments get this sensor address and calibration in every case; only the
    // HUMUX-DE case compares the sensor.
    resetOptions.sensor.address = 'c';
    resetOptions.sensor.calibration = "9.9 9.9";

    // p is reused for the second connect, so the settings it held from the save are what the first
    // restore works from.
    VarnProtocol p(log_.get());
    ASSERT_EQ(Connect(p, *original), kResultOk);
    ASSERT_EQ(VPSaveInfo(p, SettingsPath().c_str()), kResultOk);
    VPDisconnect(p);

    auto reprogrammed = Start(resetOptions);
    ASSERT_EQ(Connect(p, *reprogrammed), kResultOk);
    EXPECT_EQ(VPRestoreInfo(p, SettingsPath().c_str(), nullptr), kResultOk);
    VPDisconnect(p);
    {
      SCOPED_TRACE("held in memory");
      ExpectRestored(saved, reprogrammed->State(), c.inMemory);
    }

    // A second reset instrument with a fresh protocol object that holds nothing. DSVG's fromFile
    // list is shorter because the file doesn't carry all of its saved keys.
    auto another = Start(resetOptions);
    VarnProtocol fresh(log_.get());
    ASSERT_EQ(Connect(fresh, *another), kResultOk);
    EXPECT_EQ(VPRestoreInfo(fresh, SettingsPath().c_str(), nullptr), kResultOk);
    VPDisconnect(fresh);
    {
      SCOPED_TRACE("from the file");
      ExpectRestored(saved, another->State(), c.fromFile);
    }
  }
}

TEST_F(ProtocolSimTest, RestoreCommandsAndANewSerialNumber) {
  auto original = Start(Options("FM", "1.00"));
  VarnProtocol p(log_.get());
  ASSERT_EQ(Connect(p, *original), kResultOk);
  ASSERT_EQ(VPSaveInfo(p, SettingsPath().c_str()), kResultOk);
  VPDisconnect(p);

  auto reprogrammed = Start(Options("FM", "1.00"));
  ASSERT_EQ(Connect(p, *reprogrammed), kResultOk);
  reprogrammed->ClearTranscript();
  // The 21-character new serial number is stored cut to 15 characters, "NEW-SERIAL-0123".
  EXPECT_EQ(VPRestoreInfo(p, SettingsPath().c_str(), "NEW-SERIAL-0123456789"), kResultOk);
  std::string sent = reprogrammed->HostBytes();
  // The five saved calibration entries and nothing more.
  EXPECT_EQ(Count(sent, "set -cal "), 5u);
  // The fifth entry, index 4, is sent with its saved value.
  EXPECT_NE(sent.find("set -cal 4 C4 1.004\r"), std::string::npos);
  EXPECT_EQ(reprogrammed->State().settings.at("sn"), "NEW-SERIAL-0123");
  VPDisconnect(p);
}

TEST_F(ProtocolSimTest, RestoreGoesOnPastRefusedSettings) {
  auto original = Start(Options("TZ", "1.00"));
  VarnProtocol p(log_.get());
  ASSERT_EQ(Connect(p, *original), kResultOk);
  ASSERT_EQ(VPSaveInfo(p, SettingsPath().c_str()), kResultOk);
  EXPECT_NE(original->HostBytes().find("get -adc\r"), std::string::npos);

  // Two refused commands among five: the others are still restored.
  original->SetFault({sim::SimFaultKind::kErrorAnswers, 2 * kUpdateConnectTries});
  original->ClearTranscript();
  EXPECT_EQ(VPRestoreInfo(p, SettingsPath().c_str(), nullptr), kErrPartlyFailed);
  EXPECT_NE(original->HostBytes().find("set -adc adc-sample 12 34\r"), std::string::npos);
  VPDisconnect(p);
}

TEST_F(ProtocolSimTest, FlagsWithoutSettingsSendNothing) {
  auto instrument = Start(Options("TZ", "1.00"));
  VarnProtocol p(log_.get());
  ASSERT_EQ(Connect(p, *instrument), kResultOk);
  instrument->ClearTranscript();
  // No flags gives kResultNone. The from-file mark alone, or the unlisted bit 0x10000, gives
  // kResultOk. None of these calls sends a byte.
  EXPECT_EQ(GetInstInfo(p, 0), kResultNone);
  EXPECT_EQ(GetInstInfo(p, kInstFromFile), kResultOk);
  EXPECT_EQ(GetInstInfo(p, 0x10000), kResultOk);
  EXPECT_EQ(SetInstInfo(p, 0), kResultNone);
  EXPECT_EQ(SetInstInfo(p, kInstInterval), kResultOk);
  EXPECT_EQ(instrument->HostBytes(), "");
  VPDisconnect(p);
}

TEST_F(ProtocolSimTest, SaveFailures) {
  {
    sim::SimOptions options = Options("FH", "1.10");
    options.faults.push_back({sim::SimFaultKind::kUninitialised, 0});
    auto instrument = Start(options);
    VarnProtocol p(log_.get());
    ASSERT_EQ(Connect(p, *instrument), kResultOk);
    // An uninitialised instrument fails the save, holds nothing and leaves no file.
    EXPECT_EQ(VPSaveInfo(p, SettingsPath().c_str()), kErrUninitialised);
    EXPECT_FALSE(p.settingsHeld);
    EXPECT_FALSE(fs::exists(SettingsPath()));
    VPDisconnect(p);
  }
  {
    // A save whose file can't be written leaves nothing held, so a later
    // restore doesn't trust memory that no file backs.
    auto instrument = Start(Options("TZ", "1.00"));
    VarnProtocol p(log_.get());
    ASSERT_EQ(Connect(p, *instrument), kResultOk);
    // The parent directory doesn't exist, so opening the file fails with -kSysNotFound.
    EXPECT_EQ(VPSaveInfo(p, (dir_ / "missing" / "s.txt").c_str()), -kSysNotFound);
    EXPECT_FALSE(p.settingsHeld);
    VPDisconnect(p);
  }
  {
    auto instrument = Start(Options("LH", "1.00"));
    VarnProtocol p(log_.get());
    // Type set by hand without connecting. LH has no settings to save, and the restore finds no
    // file because the save wrote none.
    p.type = InstrumentType::LH;
    EXPECT_EQ(VPSaveInfo(p, SettingsPath().c_str()), kErrNotApplicable);
    EXPECT_EQ(VPRestoreInfo(p, SettingsPath().c_str(), nullptr), kErrFileNotFound);
  }
}

}  // namespace
}  // namespace varn

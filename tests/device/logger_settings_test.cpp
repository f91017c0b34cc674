// Logger setting commands and DeviceSettings against the simulated logger.
#include "logger_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "device_fixture.h"

namespace varn {
namespace {

using testing::CountOf;
using testing::PeerDevice;
using testing::SimDevice;
using testing::SimType;

// Every setting the read test asks for. kSettingIdentity is not included, yet DeviceSettings adds
// it to the flags it returns.
constexpr uint32_t kAllLoggerSettings =
    kSettingName | kSettingSerialNumber | kSettingTrait | kSettingWake | kSettingPorts |
    kSettingSamplingRate | kSettingDataParameter | kSettingRadioMode | kSettingRadioAll |
    kSettingAdc30 | kSettingAdc15 | kSettingBuild;

// The preset radio version gives "get -rver" an answer to read.
sim::SimOptions Qv30WithRadio() {
  sim::SimOptions options = SimType("QV30", "1.17");
  options.settings["rver"] = "0A1F";
  return options;
}

TEST(DeviceSettings, ReadsEveryLoggerSettingInOrder) {
  SimDevice d(Qv30WithRadio());
  // The third port, 300, does not fit in a byte, so the record must hold 255 for it.
  d.sim.SetSetting("ports", "1 2 300 7 5");
  ASSERT_EQ(d.Connect(), kResultOk);
  // Clearing after the connect leaves only the commands DeviceSettings sends in the transcript.
  d.sim.ClearTranscript();
  LoggerSettings record;
  uint32_t flags = kAllLoggerSettings;
  ASSERT_EQ(DeviceSettings(d.device, &record, &flags, kDirectionRead), kResultOk);
  // The identity bit comes back although it was not requested, and the record's own flags mirror
  // the returned flags.
  EXPECT_EQ(flags, kAllLoggerSettings | kSettingIdentity);
  EXPECT_EQ(record.flags, flags);
  EXPECT_EQ(record.deviceName, "QV30LOG1");
  EXPECT_EQ(record.serialNumber, "SN-QV30-0417");
  EXPECT_EQ(record.versionText, "QV30 1.17");
  EXPECT_EQ(record.trait, kTraitKnown | kTraitRadio);
  EXPECT_EQ(record.wakeInterval, 300);
  EXPECT_EQ(record.samplingRate, 4);
  EXPECT_EQ(record.ports, (std::array<uint8_t, kPortCount>{1, 2, 255, 7, 5}));
  EXPECT_EQ(record.dataParameter, 3);
  EXPECT_EQ(record.build, "B1042");
  EXPECT_EQ(record.radioMode, 2);
  EXPECT_EQ(record.radioChannel, 4);
  EXPECT_EQ(record.radioSubchannel, 0x2F1C);
  EXPECT_EQ(record.radioVersion, "0A1F");
  EXPECT_EQ(record.adc30Slopes, (std::array<uint8_t, kAdcChannels>{10, 20, 30, 40, 50}));
  EXPECT_EQ(record.adc30Offsets, (std::array<uint8_t, kAdcChannels>{1, 2, 3, 4, 5}));
  EXPECT_EQ(record.adc15Slopes, (std::array<uint8_t, kAdcChannels>{11, 21, 31, 41, 51}));
  // The exact transcript fixes one command per setting and their order, which is not the order of
  // the flag bits. The radio group adds rver, rch and rsch after "get -r", and no command asks for
  // the version.
  EXPECT_EQ(d.sim.HostBytes(),
            "get -i\rget -sn\rget -w\rget -padc\rget -ports\rget -trait\rget -r\r"
            "get -rver\rget -rch\rget -rsch\rget -data\rget -build\rget -adc30\rget -adc15\r");
  const std::string log = d.LogText();
  // The answer lists five slope and offset pairs, then their sum: 150 + 15 = 165.
  EXPECT_NE(log.find("ADCcalCommand found (valid) -adc30 10 1 20 2 30 3 40 4 50 5 165"),
            std::string::npos);
  EXPECT_NE(log.find("PortsCommand: ports are 1 2 255 7 5"), std::string::npos);
}

TEST(DeviceSettings, WritesWithoutAskingForTheIdentity) {
  SimDevice d(Qv30WithRadio());
  ASSERT_EQ(d.Connect(), kResultOk);
  LoggerSettings record = d.device.state;
  record.deviceName = "NEWNAME";
  record.serialNumber = "SN-9";
  record.wakeInterval = 600;
  record.samplingRate = 8;
  record.ports = {3, 3, 0, 1, 2};
  record.radioChannel = 5;
  record.radioSubchannel = 0x1234;
  record.adc30Slopes = {10, 20, 30, 40, 50};
  record.adc30Offsets = {1, 2, 3, 4, 5};
  d.sim.ClearTranscript();
  uint32_t flags = kSettingIdentity | kSettingName | kSettingSerialNumber | kSettingWake |
                   kSettingSamplingRate | kSettingPorts | kSettingRadioChannel |
                   kSettingRadioSubchannel | kSettingAdc30 | kSettingTrait;
  // The returned flags lack identity and trait: the identity is not written, and the trait is
  // never sent.
  EXPECT_EQ(DeviceSettings(d.device, &record, &flags, kDirectionWrite), kResultOk);
  EXPECT_EQ(flags, kSettingName | kSettingSerialNumber | kSettingWake | kSettingSamplingRate |
                       kSettingPorts | kSettingRadioChannel | kSettingRadioSubchannel |
                       kSettingAdc30);
  const std::string sent = d.sim.HostBytes();
  EXPECT_EQ(sent.find("get -ver"), std::string::npos);
  EXPECT_EQ(sent.find("trait"), std::string::npos);
  // The write appends the same sum as the read answer. The subchannel 0x1234 goes out as the hex
  // digits "1234".
  EXPECT_NE(sent.find("set -adc30 10 1 20 2 30 3 40 4 50 5 165\r"), std::string::npos);
  EXPECT_NE(sent.find("set -rsch 1234\r"), std::string::npos);
  // Setting names map to the simulator's keys: the name is "i", the wake interval "w" and the
  // sampling rate "padc".
  sim::SimState state = d.sim.State();
  EXPECT_EQ(state.settings["i"], "NEWNAME");
  EXPECT_EQ(state.settings["sn"], "SN-9");
  EXPECT_EQ(state.settings["w"], "600");
  EXPECT_EQ(state.settings["padc"], "8");
  EXPECT_EQ(state.settings["ports"], "3 3 0 1 2");
  EXPECT_EQ(state.settings["rch"], "5");
}

TEST(DeviceSettings, OldDialectReadsAndWrites) {
  sim::SimOptions options = SimType("QV3", "1.70");
  options.oldDialect = true;
  SimDevice d(options);
  ASSERT_EQ(d.Connect(), kResultOk);
  d.sim.ClearTranscript();
  LoggerSettings record;
  uint32_t flags = kSettingName | kSettingWake | kSettingRadioMode | kSettingSamplingRate;
  ASSERT_EQ(DeviceSettings(d.device, &record, &flags, kDirectionRead), kResultOk);
  EXPECT_EQ(flags, kSettingName | kSettingIdentity | kSettingWake | kSettingRadioMode |
                       kSettingSamplingRate);
  EXPECT_EQ(record.deviceName, "QV3LOG1");
  EXPECT_EQ(record.wakeInterval, 300);
  EXPECT_EQ(record.samplingRate, 4);
  // The old dialect reads name, wake interval and radio mode with a single "show", and the
  // sampling rate with "hertz". The writes below use "set -w" and "set -p".
  EXPECT_EQ(d.sim.HostBytes(), "show\rhertz\r");

  d.sim.ClearTranscript();
  record.wakeInterval = 900;
  record.samplingRate = 2;
  flags = kSettingWake | kSettingSamplingRate;
  EXPECT_EQ(DeviceSettings(d.device, &record, &flags, kDirectionWrite), kResultOk);
  EXPECT_EQ(d.sim.HostBytes(), "set -w 900\rset -p 2\r");
  EXPECT_EQ(d.sim.State().settings["w"], "900");
  EXPECT_EQ(d.sim.State().settings["padc"], "2");
}

TEST(DeviceSettings, ReconnectsAfterSilenceAndRunsTheCommandAgain) {
  SimDevice d(SimType("QV30", "1.17"));
  ASSERT_EQ(d.Connect(), kResultOk);
  // Silence from the next command on; the progress hook, called before each
  // step, gives the line back once a command went unanswered.
  d.sim.SetFault(
      {sim::SimFaultKind::kSilenceFromByte, static_cast<uint32_t>(d.sim.HostBytes().size() + 1)});
  int32_t calls = 0;
  // With cancelPolling set, DeviceSettings calls the progress hook; the cancel test below relies
  // on the same switch.
  d.device.options.cancelPolling = 1;
  d.device.progressHook = [&](int32_t, int32_t, int32_t phase, char) {
    if (phase == kProgressPhaseStep && ++calls == 2) d.sim.ClearFaults();
    return true;
  };
  d.sim.ClearTranscript();
  LoggerSettings record;
  uint32_t flags = kSettingName | kSettingWake;
  EXPECT_EQ(DeviceSettings(d.device, &record, &flags, kDirectionRead), kResultOk);
  EXPECT_EQ(flags, kSettingName | kSettingWake | kSettingIdentity);
  EXPECT_EQ(record.deviceName, "QV30LOG1");
  // Three unanswered sends of the name command are followed by a re-login with "get -ver". The
  // name command then runs again, and the wake read follows.
  EXPECT_EQ(d.sim.HostBytes(), "get -i\rget -i\rget -i\rget -ver\rget -i\rget -w\r");
  EXPECT_NE(d.LogText().find(" - ******: DeviceSettings re-connected to device"),
            std::string::npos);
}

TEST(DeviceSettings, GivesUpAfterTriesReconnects) {
  SimDevice d(SimType("QV30", "1.17"));
  // With two tries each count below stays small: one re-login and four command sends.
  d.SetTries(2);  // each silent command costs tries seconds
  ASSERT_EQ(d.Connect(), kResultOk);
  const std::string command = "get -i\r";
  const std::string relogin = "get -ver\r";
  // Every step: the re-login is answered, the command is not.
  auto silenceAfterRelogin = [&d, &relogin] {
    d.sim.ClearFaults();
    d.sim.SetFault({sim::SimFaultKind::kSilenceFromByte,
                    static_cast<uint32_t>(d.sim.HostBytes().size() + relogin.size() + 1)});
  };
  d.sim.SetFault(
      {sim::SimFaultKind::kSilenceFromByte, static_cast<uint32_t>(d.sim.HostBytes().size() + 1)});
  int32_t calls = 0;
  d.device.options.cancelPolling = 1;
  d.device.progressHook = [&](int32_t, int32_t, int32_t phase, char) {
    // The first step keeps the silence set before the run; every later step re-arms it past the
    // next re-login.
    if (phase == kProgressPhaseStep && calls++ > 0) silenceAfterRelogin();
    return true;
  };
  LoggerSettings record;
  uint32_t flags = kSettingName;
  // The transcript must keep counting from the start: the fault counts bytes.
  EXPECT_EQ(DeviceSettings(d.device, &record, &flags, kDirectionRead), kErrPortClosed);
  // The substring skips the connect's own "get -ver" at the start.
  const std::string sent = d.sim.HostBytes().substr(relogin.size());  // past the connect
  // After tries − 1 re-logins the run gives up with the port closed. The command was sent tries
  // times per attempt, tries × tries in all.
  EXPECT_EQ(CountOf(sent, relogin), d.device.tries - 1);
  EXPECT_EQ(CountOf(sent, command), d.device.tries * d.device.tries);
  EXPECT_EQ(flags, kSettingIdentity);
}

TEST(DeviceSettings, RefusesBadArgumentsAndCancels) {
  SimDevice d(SimType("QV30", "1.17"));
  ASSERT_EQ(d.Connect(), kResultOk);
  uint32_t flags = kSettingName;
  LoggerSettings record;
  EXPECT_EQ(DeviceSettings(d.device, nullptr, &flags, kDirectionRead), kErrMissingArgument);
  // A direction other than read or write is invalid; a hook that returns false cancels the run.
  EXPECT_EQ(DeviceSettings(d.device, &record, &flags, 2), kErrInvalidArgument);
  d.device.options.cancelPolling = 1;
  d.device.progressHook = [](int32_t, int32_t, int32_t, char) { return false; };
  EXPECT_EQ(DeviceSettings(d.device, &record, &flags, kDirectionRead), kErrCancelled);
}

// Firmware too old for "show" (below 1.10) ends the run only when the
// identity is being read; a later "show" failing is one failed setting.
TEST(DeviceSettings, TooOldForShowOnlyAtTheIdentity) {
  sim::SimOptions options = SimType("QV3", "1.09");
  options.oldDialect = true;
  SimDevice d(options);
  ASSERT_EQ(d.Connect(), kResultOk);  // identified without "show"
  LoggerSettings record;
  uint32_t flags = kSettingName | kSettingWake;
  // The first run has no version yet, so the whole run fails, returns no flags and logs the
  // refusal once.
  EXPECT_EQ(DeviceSettings(d.device, &record, &flags, kDirectionRead), kErrNotApplicable);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(CountOf(d.LogText(), "DeviceSettings: old StoreKeeper model 007 not supported"), 1u);

  // Now the version is known (1.09), so the identity counts as obtained.
  ASSERT_EQ(d.device.state.versionNumber, 109);
  d.sim.ClearTranscript();
  flags = kSettingName | kSettingWake;
  // This time only the failing setting is lost: one "show" is sent, the identity flag comes back
  // and nothing new is logged.
  EXPECT_EQ(DeviceSettings(d.device, &record, &flags, kDirectionRead), kErrPartlyFailed);
  EXPECT_EQ(flags, kSettingIdentity);
  EXPECT_EQ(d.sim.HostBytes(), "show\r");
  EXPECT_EQ(CountOf(d.LogText(), "DeviceSettings: old StoreKeeper model 007 not supported"), 1u);
}

TEST(SettingCommands, UnsupportedSettingsAreRefused) {
  SimDevice d(SimType("FH", "1.10"));  // no wake, ports, rmode, ADC or build
  ASSERT_EQ(d.Connect(), kResultOk);
  d.sim.ClearTranscript();
  LoggerSettings& st = d.device.state;
  st.ports = {9, 9, 9, 9, 9};
  // Each refusal sends nothing. A refused ports read leaves the ports zeroed, and a refused
  // sampling-rate read leaves -1.
  EXPECT_EQ(WakeCommand(d.device, st.wakeInterval, kDirectionRead), kErrRefused);
  EXPECT_EQ(PortsCommand(d.device, st.ports, kDirectionRead), kErrRefused);
  EXPECT_EQ(st.ports, (std::array<uint8_t, kPortCount>{}));
  EXPECT_EQ(PADCCommand(d.device, st.samplingRate, kDirectionRead), kErrRefused);
  EXPECT_EQ(st.samplingRate, -1);
  EXPECT_EQ(RmodeCommand(d.device, st.radioMode, kDirectionWrite), kErrRefused);
  EXPECT_EQ(VarnBuildCommand(d.device, st.build, kDirectionRead), kErrRefused);
  // A FieldHarbor always has its radio.
  EXPECT_EQ(TraitCommand(d.device, st.trait, kDirectionRead), kResultOk);
  EXPECT_EQ(st.trait, kTraitKnown | kTraitRadio);
  EXPECT_EQ(TraitCommand(d.device, st.trait, kDirectionWrite), kErrNotPossible);
  EXPECT_EQ(d.sim.HostBytes(), "");
}

TEST(SettingCommands, RefuseBadValuesBeforeSending) {
  SimDevice d(SimType("QV30", "1.17"));
  ASSERT_EQ(d.Connect(), kResultOk);
  d.sim.ClearTranscript();
  FixedText<kDeviceNameLength> name("show");
  // Each bad value is refused before any byte is sent. The reserved name is also logged with its
  // error code.
  EXPECT_EQ(NameCommand(d.device, name, kDirectionWrite), kErrNameReservedWord);
  int32_t negative = -5;
  EXPECT_EQ(WakeCommand(d.device, negative, kDirectionWrite), kErrInvalidArgument);
  // A serial number with a carriage return inside it is refused.
  FixedText<15> serial("SN\rset -i X");
  EXPECT_EQ(SNCommand(d.device, serial, kDirectionWrite), kErrInvalidArgument);
  uint8_t slopes[kAdcChannels] = {};
  uint8_t offsets[kAdcChannels] = {};
  // 3 is not a valid ADC set, and a null slopes array is reported as missing.
  EXPECT_EQ(ADCcalCommand(d.device, 3, slopes, offsets, kDirectionRead), kErrInvalidArgument);
  EXPECT_EQ(ADCcalCommand(d.device, kAdcSet30, nullptr, offsets, kDirectionRead),
            kErrMissingArgument);
  EXPECT_EQ(d.sim.HostBytes(), "");
  EXPECT_NE(d.LogText().find("NameCommand: \"show\" is an illegal device name (error -52)"),
            std::string::npos);
}

TEST(SettingCommands, EmptyNameMeansUninitialised) {
  sim::SimOptions options = SimType("QV30", "1.17");
  // The fault gives the logger an empty name, and reading the settings then fails as
  // uninitialised.
  options.faults = {{sim::SimFaultKind::kUninitialised, 0}};
  SimDevice d(options);
  ASSERT_EQ(d.Connect(), kResultOk);
  LoggerSettings record;
  uint32_t flags = kSettingName | kSettingWake;
  EXPECT_EQ(DeviceSettings(d.device, &record, &flags, kDirectionRead), kErrUninitialised);
}

// ADC answers the simulator computes correctly; bad check sums and factor
// limits are scripted.
TEST(ADCcalCommand, JudgesTheFactors) {
  struct Case {
    const char* name;
    const char* answer;
    uint32_t commandSet;
    int32_t expected;
    uint8_t slope0;
    uint8_t offset4;
  };
  const Case cases[] = {
      {"valid", "\r10 1 20 2 30 3 40 4 50 5 165\r>", kCmdAdcCal, kResultOk, 10, 5},
      {"bad check sum", "\r10 1 20 2 30 3 40 4 50 5 99\r>", kCmdAdcCal, kErrRefused, 10, 5},
      {"zero factor", "\r0 1 20 2 30 3 40 4 50 5 155\r>", kCmdAdcCal, kErrRefused, 0, 5},
      {"factor above a byte", "\r10 1 20 2 30 3 40 4 50 300 160\r>", kCmdAdcCal, kErrRefused, 10,
       255},
      {"too few", "\r10 1 20\r>", kCmdAdcCal, kErrNotRecognised, 7, 7},
      {"single channel", "\r10 1 11\r>", kCmdAdcCal | kCmdAdcSingle, kResultOk, 10, 0},
  };
  // Each case gets a fresh peer that answers with the case's text. There is no connect, so
  // commandSet and newFirmware are set by hand.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerDevice d({c.answer});
    d.device.state.commandSet = c.commandSet;
    d.device.state.newFirmware = true;
    // The preset 7s show which outputs were written. "too few" leaves them untouched, while
    // refused answers still store what was parsed: a zero slope, or 255 for the 300 that does not
    // fit in a byte.
    uint8_t slopes[kAdcChannels] = {7, 7, 7, 7, 7};
    uint8_t offsets[kAdcChannels] = {7, 7, 7, 7, 7};
    // In single-channel mode only the first pair, "10 1" with sum 11, is read, so the other slots
    // must stay 0.
    if ((c.commandSet & kCmdAdcSingle) != 0) {
      std::fill(std::begin(slopes), std::end(slopes), 0);
      std::fill(std::begin(offsets), std::end(offsets), 0);
    }
    EXPECT_EQ(ADCcalCommand(d.device, kAdcSet30, slopes, offsets, kDirectionRead), c.expected);
    EXPECT_EQ(slopes[0], c.slope0);
    EXPECT_EQ(offsets[4], c.offset4);
    if (c.expected == kErrRefused) {
      EXPECT_NE(d.LogText().find("ADCcalCommand found (not valid) -adc30"), std::string::npos);
    }
  }
}

TEST(MSRadioCommand, NoRadio) {
  sim::SimOptions options = Qv30WithRadio();
  options.faults = {{sim::SimFaultKind::kNoRadio, 0}};
  SimDevice d(options);
  ASSERT_EQ(d.Connect(), kResultOk);
  LoggerSettings& st = d.device.state;
  uint32_t flags = kSettingRadioAll;
  // A read with no radio fitted fails and clears every requested flag.
  EXPECT_EQ(MSRadioCommand(d.device, &st.radioChannel, &st.radioSubchannel, &st.radioVersion,
                           kDirectionRead, &flags),
            kErrNoRadio);
  EXPECT_EQ(flags, 0u);
  EXPECT_NE(d.LogText().find("MSRadioCommand couldn't find a radio"), std::string::npos);

  // Reading the settings then skips the radio once the trait says none is fitted.
  d.sim.ClearTranscript();
  LoggerSettings record;
  uint32_t settings = kSettingRadioChannel;
  // The trait now lacks the radio bit, so only "get -trait" is sent and the channel is counted as
  // failed.
  EXPECT_EQ(DeviceSettings(d.device, &record, &settings, kDirectionRead), kErrPartlyFailed);
  EXPECT_EQ(record.trait, kTraitKnown);
  EXPECT_EQ(d.sim.HostBytes(), "get -trait\r");
}

TEST(MSRadioCommand, NotOverTheRadioItself) {
  sim::SimOptions options = Qv30WithRadio();
  options.link = sim::SimLink::kRelay;
  SimDevice d(options);
  ConnectRequest request = d.Request(kConnectionRelay);
  request.deviceName = "QV30LOG1";
  ASSERT_EQ(DeviceConnect(d.device, &request), kResultOk);
  d.device.state.commandSet = kCmdRadioLink;
  int32_t channel = 1;
  int32_t subchannel = 2;
  uint32_t flags = kSettingRadioChannel;
  // Over the relay the radio link itself cannot be reconfigured, so the write is not possible.
  EXPECT_EQ(MSRadioCommand(d.device, &channel, &subchannel, nullptr, kDirectionWrite, &flags),
            kErrNotPossible);
}

TEST(MSRadioCommand, OldestLoggerPassesThroughToItsModem) {
  sim::SimOptions options = SimType("QV3", "1.70");
  options.oldDialect = true;
  SimDevice d(options);
  ASSERT_EQ(d.Connect(), kResultOk);
  d.sim.ClearTranscript();
  int32_t channel = 0;
  int32_t subchannel = 0;
  uint32_t flags = kSettingRadioChannel | kSettingRadioSubchannel;
  EXPECT_EQ(MSRadioCommand(d.device, &channel, &subchannel, nullptr, kDirectionRead, &flags),
            kResultOk);
  EXPECT_EQ(channel, 4);
  EXPECT_EQ(subchannel, 0x2F1C);
  // The oldest logger reaches its modem by pass-through between two "term" commands. It queries
  // "ATHP" and "ATDT" with no value, then sends "ATCN".
  EXPECT_EQ(d.sim.HostBytes(), "term\r+++ATHP\rATDT\rATCN\rterm\r");
}

TEST(MSRadioCommand, KnowsTheModemConfiguredAtConnect) {
  sim::SimOptions options = Qv30WithRadio();
  options.link = sim::SimLink::kRadio;
  SimDevice d(options);
  ConnectRequest request = d.Request(kConnectionRelay);
  request.deviceName = "QV30LOG1";
  request.radioModem = 1;
  request.radioChannel = 4;
  request.radioSubchannel = 0x2F1C;
  ASSERT_EQ(DeviceConnect(d.device, &request), kResultOk);
  // A connect with radioModem set writes channel 4 and subchannel 2F1C to the modem, stores them
  // with ATWR and sends ATCN before logging in.
  EXPECT_EQ(d.sim.HostBytes(), "+++ATHP4\rATDT2F1C\rATWR\rATCN\rlogin QV30LOG1\r");
  d.device.state.commandSet = kCmdRadioLink;
  d.sim.ClearTranscript();
  int32_t channel = 0;
  int32_t subchannel = 0;
  uint32_t flags = kSettingRadioChannel | kSettingRadioSubchannel;
  EXPECT_EQ(MSRadioCommand(d.device, &channel, &subchannel, nullptr, kDirectionRead, &flags),
            kResultOk);
  EXPECT_EQ(channel, 4);
  EXPECT_EQ(subchannel, 0x2F1C);
  // Afterwards MSRadioCommand answers from the values configured at connect, with nothing sent.
  EXPECT_EQ(d.sim.HostBytes(), "");
}

TEST(Rq7Config, ReadsAndWritesTheModem) {
  sim::SimOptions options = Qv30WithRadio();
  options.link = sim::SimLink::kRadio;
  SimDevice d(options);
  // The port is opened without identifying the device, so Rq7Config talks to the modem directly.
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  int32_t channel = 0;
  int32_t subchannel = 0;
  FixedText<8> version;
  uint32_t flags = kSettingRadioChannel | kSettingRadioSubchannel;
  ASSERT_EQ(Rq7Config(d.device, &channel, &subchannel, &version, kDirectionRead, &flags),
            kResultOk);
  EXPECT_EQ(channel, 4);
  EXPECT_EQ(subchannel, 0x2F1C);
  EXPECT_EQ(flags, kSettingRadioChannel | kSettingRadioSubchannel);

  d.sim.ClearTranscript();
  channel = 6;
  subchannel = 0xABC;
  flags = kSettingRadioChannel | kSettingRadioSubchannel;
  ASSERT_EQ(Rq7Config(d.device, &channel, &subchannel, nullptr, kDirectionWrite, &flags),
            kResultOk);
  // The write sends channel 6, then subchannel 0xABC as "ABC" with no leading zero, then stores
  // and leaves command mode.
  EXPECT_EQ(d.sim.HostBytes(), "+++ATHP6\rATDTABC\rATWR\rATCN\r");
}

// Found by fuzzing: the modem's channel answer was only checked against the
// subchannel's range, so "1F" became channel 31 (the field is 0 to 6).
TEST(Rq7Config, RefusesAChannelOutOfRange) {
  sim::SimOptions options = Qv30WithRadio();
  options.link = sim::SimLink::kRadio;
  options.settings["rch"] = "1F";
  SimDevice d(options);
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  int32_t channel = 2;
  int32_t subchannel = 0;
  uint32_t flags = kSettingRadioChannel | kSettingRadioSubchannel;
  Rq7Config(d.device, &channel, &subchannel, nullptr, kDirectionRead, &flags);
  // The out-of-range channel keeps its preset 2 and loses its flag, while the subchannel is still
  // read.
  EXPECT_EQ(channel, 2);
  EXPECT_EQ(flags & kSettingRadioChannel, 0u);
  EXPECT_EQ(subchannel, 0x2F1C);
}

TEST(DeviceTime, SetsAndReadsTheClock) {
  struct Case {
    const char* type;
    const char* version;
    const char* setCommand;
  };
  // The two families set the clock with different commands. Each read must come within 3 seconds
  // of the value sent, on both the host and the simulator.
  const Case cases[] = {{"QV30", "1.17", "set -t "}, {"FM", "2.10", "set -sec "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SimDevice d(SimType(c.type, c.version));
    ASSERT_EQ(d.Connect(), kResultOk);
    d.sim.ClearTranscript();
    int64_t set = 0;
    ASSERT_EQ(DeviceTime(d.device, &set, kDirectionWrite), kResultOk);
    EXPECT_GT(set, 0);
    EXPECT_EQ(d.sim.HostBytes().find(c.setCommand), 0u);
    int64_t read = 0;
    ASSERT_EQ(DeviceTime(d.device, &read, kDirectionRead), kResultOk);
    EXPECT_NEAR(static_cast<double>(read), static_cast<double>(set), 3.0);
    EXPECT_NEAR(static_cast<double>(d.sim.State().clockSeconds), static_cast<double>(set), 3.0);
  }
}

TEST(DeviceTime, ParsesTheDateForm) {
  struct Case {
    const char* answer;
    int32_t expected;
    int64_t seconds;
  };
  // Seconds count from 2000-1-1 0:00:00, and the "Date\Time:" label is optional. 2000 is a leap
  // year, so 2001-1-1 0:00:01 is 366 × 86400 + 1 = 31622401. A missing seconds field or month 13
  // is refused and sets -1.
  const Case cases[] = {
      {"\rDate\\Time: 2000-1-1 0:00:00\r>", kResultOk, 0},
      {"\rDate\\Time: 2001-1-1 0:00:01\r>", kResultOk, 366 * 86400 + 1},
      {"\r2000-1-2 0:00:00\r>", kResultOk, 86400},
      {"\rDate\\Time: 2000-1-1 0:00\r>", kErrNotRecognised, -1},
      {"\rDate\\Time: 2000-13-1 0:00:00\r>", kErrNotRecognised, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    PeerDevice d({c.answer});
    d.device.state.commandSet = kCmdClock;
    d.device.state.newFirmware = true;
    int64_t seconds = 42;
    EXPECT_EQ(DeviceTime(d.device, &seconds, kDirectionRead), c.expected);
    EXPECT_EQ(seconds, c.seconds);
    // Each case must hear exactly one "get -t" command, with no retry.
    EXPECT_EQ(d.peer.Heard(), "get -t\r");
  }
}

}  // namespace
}  // namespace varn

// Connection control against the simulated instrument: direct and relay
// logins, the wake sequence, baud changes, logout and the data erase.
#include "connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "device_fixture.h"
#include "logger_settings.h"

namespace varn {
namespace {

using testing::CountOf;
using testing::PeerDevice;
using testing::SimDevice;
using testing::SimType;

// The request's code for 115200 baud. The instrument itself is told "set -baud 4" for that rate,
// so the two numberings differ.
constexpr uint8_t kBaudCode115200 = 6;
// Enough carriage returns to wake the simulated radio, sent quickly.
constexpr uint32_t kTestWakePackets = 25;
// A 2 ms pause between wake packets keeps the wake tests fast.
constexpr uint32_t kTestWakePauseMs = 2;

// The first five cases fail with argument errors even though their port name does not exist, so
// they are refused before any open. The final request is well formed, so it reaches the open and
// returns the negated system not-found number. No case leaves the device connected.
TEST(DeviceConnect, RefusesBadRequests) {
  struct Case {
    uint8_t kind;
    uint8_t baudCode;
    int32_t expected;
  };
  const Case cases[] = {
      {kConnectionNone, kBaudCode9600, kErrInvalidArgument},
      {20, kBaudCode9600, kErrNotApplicable},
      {120, kBaudCode9600, kErrNotApplicable},
      {77, kBaudCode9600, kErrMissingArgument},
      {kConnectionDirect, 9, kErrInvalidArgument},
  };
  testing::LoggedDevice d;
  EXPECT_EQ(DeviceConnect(d.device, nullptr), kErrMissingArgument);
  for (const Case& c : cases) {
    ConnectRequest request;
    request.portName = "/dev/null-no-such-port";
    request.connectionKind = c.kind;
    request.baudCode = c.baudCode;
    EXPECT_EQ(DeviceConnect(d.device, &request), c.expected) << int(c.kind);
    EXPECT_FALSE(DeviceConnected(d.device));
  }
  ConnectRequest missing;
  missing.portName = "/dev/varn-no-such-port";
  missing.connectionKind = kConnectionDirect;
  EXPECT_EQ(DeviceConnect(d.device, &missing), -kSysNotFound);
}

// Login sends "get -ver", then "set -baud 4". Afterwards the request, the host rate and the
// simulated instrument all read 115200, and a further VerCommand proves both ends switched.
TEST(DeviceConnect, DirectLineRaisesTheRateWhenTheDeviceCan) {
  SimDevice d(SimType("FH", "1.10"));
  ConnectRequest request = d.Request();
  request.baudCode = kBaudCode115200;
  ASSERT_EQ(DeviceConnect(d.device, &request), kResultOk);
  EXPECT_EQ(d.device.request.baudCode, kBaudCode115200);
  EXPECT_EQ(d.device.baudRate, 115200u);
  EXPECT_EQ(d.sim.State().instrumentBaud, 115200u);
  EXPECT_EQ(d.sim.HostBytes(), "get -ver\rset -baud 4\r");
  // The conversation goes on at the new rate.
  EXPECT_EQ(VerCommand(d.device, true), kResultOk);
  EXPECT_NE(
      d.LogText().find("DeviceLogin communicating with a device running FH 1.10 at 115200 baud"),
      std::string::npos);

  // Disconnecting sends "set -baud 0" to bring the instrument back to 9600, closes the handle and
  // clears versionNumber to 0.
  ASSERT_EQ(DisconnectDevice(d.device), kResultOk);
  EXPECT_EQ(d.sim.State().instrumentBaud, 9600u);
  EXPECT_NE(d.sim.HostBytes().find("set -baud 0\r"), std::string::npos);
  EXPECT_FALSE(DeviceConnected(d.device));
  EXPECT_EQ(d.device.handle, kNoHandle);
  EXPECT_EQ(d.device.state.versionNumber, 0);
}

// Leaving the scope runs the DeviceLink destructor. The test shows it returns the instrument to
// 9600 and closes the port despite keepPortOpen, since OpenOnly can then take the exclusive port
// again.
TEST(DeviceLink, DestructionLeavesTheDeviceAt9600AndThePortFree) {
  SimDevice d(SimType("FH", "1.10"));
  {
    DeviceLink link(&d.log);
    link.options.keepPortOpen = 1;  // cleared by the destructor
    ConnectRequest request = d.Request();
    request.baudCode = kBaudCode115200;
    ASSERT_EQ(DeviceConnect(link, &request), kResultOk);
    ASSERT_EQ(d.sim.State().instrumentBaud, 115200u);
  }
  EXPECT_EQ(d.sim.State().instrumentBaud, 9600u);
  EXPECT_EQ(d.OpenOnly(), kResultOk);  // the exclusive port was released
}

// In each case the connection succeeds but stays at 9600, and request.baudCode is rewritten to the
// 9600 code. The closing VerCommand shows host and device still agree.
TEST(DeviceConnect, DirectLineStaysAt9600) {
  struct Case {
    const char* type;
    const char* version;
    uint8_t baudCode;
  };
  const Case cases[] = {
      {"QV3R", "2.03", kBaudCode115200},  // no baud change in its command set
      {"FH", "1.10", kBaudCode9600},      // the rate asked for is the current one
      {"FH", "1.10", 1},                  // 1200: a rate the device can't take
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + std::to_string(c.baudCode));
    SimDevice d(SimType(c.type, c.version));
    ConnectRequest request = d.Request();
    request.baudCode = c.baudCode;
    ASSERT_EQ(DeviceConnect(d.device, &request), kResultOk);
    EXPECT_EQ(d.device.request.baudCode, kBaudCode9600);
    EXPECT_EQ(d.device.baudRate, 9600u);
    EXPECT_EQ(d.sim.State().instrumentBaud, 9600u);
    EXPECT_EQ(VerCommand(d.device, true), kResultOk);  // host and device still agree
  }
}

// A silent line fails the login with kErrNoAnswer and closes the port.
TEST(DeviceConnect, NothingListeningClosesThePort) {
  sim::SimOptions options = SimType("FH", "1.10");
  options.faults = {{sim::SimFaultKind::kSilenceFromByte, 1}};
  SimDevice d(options);
  EXPECT_EQ(d.Connect(), kErrNoAnswer);
  EXPECT_FALSE(DeviceConnected(d.device));
  EXPECT_EQ(d.device.handle, kNoHandle);
  EXPECT_NE(d.LogText().find("DeviceLogin: nothing is listening over the serial port"),
            std::string::npos);
}

// Same silent line, but keepPortOpen leaves the handle open after the failure.
TEST(DeviceConnect, KeepPortOpenKeepsThePortAfterFailure) {
  sim::SimOptions options = SimType("FH", "1.10");
  options.faults = {{sim::SimFaultKind::kSilenceFromByte, 1}};
  SimDevice d(options);
  d.device.options.keepPortOpen = 1;
  EXPECT_EQ(d.Connect(), kErrNoAnswer);
  EXPECT_NE(d.device.handle, kNoHandle);
}

// The sleeping relay misses the first "\rquery\r". The 25 carriage returns wake it, and the second
// query hears "QV30LOG1", which is copied into both the request and the state before "login
// QV30LOG1". The hook records every progress phase it is given.
TEST(DeviceConnect, RadioWakesLearnsTheNameAndLogsIn) {
  sim::SimOptions options = SimType("QV30", "1.17");
  options.link = sim::SimLink::kRelay;
  options.asleep = true;
  SimDevice d(options);
  d.SetTries(3, 1);
  d.device.wakePackets = kTestWakePackets;
  d.device.wakePacketPauseMs = kTestWakePauseMs;
  std::vector<int32_t> phases;
  d.device.options.cancelPolling = 1;
  d.device.progressHook = [&phases](int32_t, int32_t, int32_t phase, char) {
    phases.push_back(phase);
    return true;
  };
  ASSERT_EQ(d.Connect(kConnectionRelay), kResultOk);
  EXPECT_EQ(d.device.request.deviceName, "QV30LOG1");
  EXPECT_EQ(d.device.state.deviceName, "QV30LOG1");
  EXPECT_EQ(d.device.request.baudCode, kBaudCode9600);
  const std::string sent = d.sim.HostBytes();
  const std::string wake(kTestWakePackets, '\r');
  const std::string expected = "\rquery\r" + wake + "\rquery\rlogin QV30LOG1\r";
  EXPECT_EQ(sent, expected);
  const std::string log = d.LogText();
  EXPECT_NE(log.find("QueryCommand didn't get any answers after 1 tries"), std::string::npos);
  EXPECT_NE(log.find("SendWake sent 25 packets"), std::string::npos);
  EXPECT_NE(log.find("QueryCommand heard from: QV30LOG1"), std::string::npos);
  // Query polls (phase 4) and the wake sequence's steps and end.
  EXPECT_NE(std::find(phases.begin(), phases.end(), 4), phases.end());
  // The last reported phase is a query poll (4). The wake sequence reports exactly one end phase.
  EXPECT_EQ(phases.back(), 4);
  EXPECT_EQ(std::count(phases.begin(), phases.end(), kProgressPhaseEnd), 1);
}

// Five packets leave the radio asleep, so both queries go unanswered, the radio-specific log line
// is written and nothing stays connected.
TEST(DeviceConnect, RadioWithNobodyAnswering) {
  sim::SimOptions options = SimType("QV30", "1.17");
  options.link = sim::SimLink::kRelay;
  options.asleep = true;
  SimDevice d(options);
  d.SetTries(3, 1);
  d.device.wakePackets = 5;  // too few to wake it
  d.device.wakePacketPauseMs = kTestWakePauseMs;
  EXPECT_EQ(d.Connect(kConnectionRelay), kErrNoAnswer);
  EXPECT_NE(d.LogText().find("DeviceLogin: nothing is listening over the radio"),
            std::string::npos);
  EXPECT_EQ(CountOf(d.sim.HostBytes(), "\rquery\r"), 2u);
  EXPECT_FALSE(DeviceConnected(d.device));
}

// An echoed command on a relay connection is reported as kErrRelayActive rather than as a plain
// echo.
TEST(DeviceConnect, RelayThatEchoesMustBeActive) {
  sim::SimOptions options = SimType("QV30", "1.17");
  options.faults = {{sim::SimFaultKind::kEcho, 0}};
  SimDevice d(options);
  ConnectRequest request = d.Request(kConnectionRelay);
  request.deviceName = "QV30LOG1";
  EXPECT_EQ(DeviceConnect(d.device, &request), kErrRelayActive);
  EXPECT_NE(d.LogText().find("DeviceLogin thinks a relay must be active"), std::string::npos);
}

// With the default packet count the hook sees a total of 909. Here it is called at 0, 18 and 36
// packets sent, and returning false at 36 stops the sequence with exactly 36 carriage returns on
// the line.
TEST(SendWake, StopsWhenTheUserCancels) {
  SimDevice d(SimType("QV30", "1.17"));
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  d.device.wakePacketPauseMs = kTestWakePauseMs;
  d.device.options.cancelPolling = 1;
  std::vector<int32_t> done;
  d.device.progressHook = [&done](int32_t total, int32_t sent, int32_t, char) {
    EXPECT_EQ(total, 909);
    done.push_back(sent);
    return sent < 36;
  };
  EXPECT_EQ(SendWake(d.device), kErrCancelled);
  EXPECT_EQ(done, (std::vector<int32_t>{0, 18, 36}));
  EXPECT_EQ(d.SettledHostBytes(), std::string(36, '\r'));
  EXPECT_NE(d.LogText().find("SendWake canceled by user after sending 36 of 909 packets"),
            std::string::npos);
}

// The hook sleeps 6 ms per step against a 5 ms pause. SendWake logs that it is too slow, yet still
// sends all 40 packets and succeeds.
TEST(SendWake, SlowHookDropsThePauses) {
  SimDevice d(SimType("QV30", "1.17"));
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  d.device.wakePackets = 40;
  d.device.wakePacketPauseMs = 5;
  d.device.options.cancelPolling = 1;
  d.device.progressHook = [](int32_t, int32_t, int32_t phase, char) {
    if (phase == kProgressPhaseStep) PumpedSleep(6, PumpFunction());
    return true;
  };
  EXPECT_EQ(SendWake(d.device), kResultOk);
  const std::string log = d.LogText();
  EXPECT_NE(log.find("SendWake executing too slow to send status (PIG status)!"),
            std::string::npos);
  EXPECT_NE(log.find("SendWake sent 40 packets"), std::string::npos);
}

// Each "logout" is answered and followed by a fresh "login", three times in all. After three
// retries the result is kErrNoAnswerLastTry, yet the port is still closed.
TEST(DisconnectDevice, RelayThatKeepsAnsweringStillReleasesThePort) {
  // A direct-line instrument treated as a relay link answers every "login".
  SimDevice d(SimType("QV30", "1.17"));
  d.SetTries(3, 3);
  ConnectRequest request = d.Request(kConnectionRelay);
  request.deviceName = "QV30LOG1";
  ASSERT_EQ(DeviceConnect(d.device, &request), kResultOk);
  ASSERT_EQ(VerCommand(d.device, true), kResultOk);
  d.sim.ClearTranscript();
  EXPECT_EQ(DisconnectDevice(d.device), kErrNoAnswerLastTry);
  EXPECT_EQ(CountOf(d.SettledHostBytes(), "logout\rlogin QV30LOG1\r"), 3u);
  EXPECT_EQ(CountOf(d.LogText(), "DisconnectDevice: Device didn't disconnect, retrying"), 3u);
  EXPECT_FALSE(DeviceConnected(d.device));
  EXPECT_EQ(d.device.handle, kNoHandle);
}

// keepPortOpen leaves the port open and the device still counts as connected. Because
// versionNumber is reset to 0, a second disconnect has nothing to leave and returns kResultNone.
TEST(DisconnectDevice, RelayDeviceLeaves) {
  sim::SimOptions options = SimType("QV30", "1.17");
  options.link = sim::SimLink::kRelay;
  SimDevice d(options);
  d.device.options.keepPortOpen = 1;
  ConnectRequest request = d.Request(kConnectionRelay);
  request.deviceName = "QV30LOG1";
  ASSERT_EQ(DeviceConnect(d.device, &request), kResultOk);
  ASSERT_EQ(VerCommand(d.device, true), kResultOk);
  EXPECT_EQ(DisconnectDevice(d.device), kResultOk);
  EXPECT_NE(d.LogText().find("DisconnectDevice successful"), std::string::npos);
  EXPECT_NE(d.device.handle, kNoHandle);  // kept open at 9600
  EXPECT_TRUE(DeviceConnected(d.device));
  EXPECT_EQ(d.device.state.versionNumber, 0);
  EXPECT_EQ(DisconnectDevice(d.device), kResultNone);  // never identified: nothing to leave
}

// A nine-character name is refused with nothing sent. An empty name sends a bare "login\r".
TEST(LoginCommand, RefusesLongNamesWithoutSending) {
  SimDevice d(SimType("QV30", "1.17"));
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  EXPECT_EQ(LoginCommand(d.device, "NINECHARS"), kErrNameTooLong);
  EXPECT_EQ(d.sim.HostBytes(), "");
  EXPECT_EQ(LoginCommand(d.device, ""), kResultOk);
  EXPECT_EQ(d.sim.HostBytes(), "login\r");
}

// Mode 0 is refused as a missing argument. A nonzero mode returns the raw answer, prompt included.
TEST(QueryCommand, NeedsAMode) {
  SimDevice d(SimType("QV30", "1.17"));
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  char buffer[64] = {};
  EXPECT_EQ(QueryCommand(d.device, buffer, 0), kErrMissingArgument);
  EXPECT_EQ(QueryCommand(d.device, buffer, sizeof buffer), kResultOk);
  EXPECT_STREQ(buffer, "QV30LOG1\r>");
}

// The scripted peer gives no answer first, then "BAD NAME\r>". The name containing a space is
// rejected as not recognised.
TEST(QueryCommand, RejectsAnIllegalHeardName) {
  PeerDevice d({"", "BAD NAME\r>"});
  d.SetTries(1);
  char name[kDeviceNameLength + 1] = {};
  EXPECT_EQ(QueryCommand(d.device, name, kQueryModeName), kErrNotRecognised);
}

// An unsupported 14400 falls back to 9600 and sends "set -baud 0". At 9600 a silent reply still
// counts as success, but with newFirmware false any other rate is refused.
TEST(SetBaudCommand, MapsRatesAndToleratesSilenceAt9600) {
  SimDevice d(SimType("FH", "1.10"));
  ASSERT_EQ(d.Connect(), kResultOk);
  d.sim.ClearTranscript();
  EXPECT_EQ(SetBaudCommand(d.device, 14400), kResultOk);
  EXPECT_EQ(d.sim.HostBytes(), "set -baud 0\r");
  EXPECT_NE(d.LogText().find("SetBaudCommand: unsupported baud rate 14400, using 9600"),
            std::string::npos);

  d.sim.SetFault({sim::SimFaultKind::kSilenceFromByte, 1});
  EXPECT_EQ(SetBaudCommand(d.device, 9600), kResultOk);

  d.device.state.newFirmware = false;
  EXPECT_EQ(SetBaudCommand(d.device, 19200), kErrRefused);
}

// On this old-dialect Qv3 at version 1.09, the first call returns not applicable. Once newFirmware
// is set, it returns invalid argument.
TEST(ParseShowCommand, OldDialectOnlyAndNotTooOld) {
  sim::SimOptions options = SimType("QV3", "1.09");
  options.oldDialect = true;
  SimDevice d(options);
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  d.device.state.family = DeviceFamily::Qv3;
  EXPECT_EQ(ParseShowCommand(d.device, nullptr), kErrNotApplicable);
  d.device.state.newFirmware = true;
  EXPECT_EQ(ParseShowCommand(d.device, nullptr), kErrInvalidArgument);
}

// The scripted "show" answer lacks fields. The failed parse clears the name and serial number and
// sets versionNumber and wakeInterval to -1, rather than leaving earlier values.
TEST(ParseShowCommand, MissingFieldsAreAnError) {
  PeerDevice d({"\rID: LOG7\rVersion: 1.20\rRadio: x\r>"});
  d.SetTries(1);
  d.device.state.family = DeviceFamily::Qv3;
  d.device.state.serialNumber = "old";
  EXPECT_EQ(ParseShowCommand(d.device, nullptr), kErrNotRecognised);
  EXPECT_TRUE(d.device.state.deviceName.empty());
  EXPECT_EQ(d.device.state.versionNumber, -1);
  EXPECT_EQ(d.device.state.wakeInterval, -1);
  EXPECT_TRUE(d.device.state.serialNumber.empty());
  EXPECT_NE(d.LogText().find("ParseShowCommand failed with errors 34 and 28"), std::string::npos);
}

// EraseData always reads "get -i" first and sends "yes" to erase only when the identity is
// confirmed. A matching name confirms it, and so does an empty name on both sides. An empty device
// name against a known name does not. With failing flash "yes" is sent but the result is
// kErrBrokenStorage, and a damaged first answer causes the name to be read again.
TEST(EraseData, ConfirmsTheIdentityFirst) {
  struct Case {
    const char* name;
    const char* knownName;
    std::vector<sim::SimFault> faults;
    int32_t expected;
    bool erased;
    const char* deviceReports = nullptr;  // the logger's own name, when not the sample
    bool damagedName = false;             // a bit flipped in the first name answer
  };
  const Case cases[] = {
      {"same device", "QV30LOG1", {}, kResultOk, true},
      {"name changed", "OTHER", {}, kErrIdentityUnconfirmed, false},
      // Just reprogrammed, nothing restored: neither side knows a name.
      {"nameless device, no name known", "", {}, kResultOk, true, ""},
      {"nameless device, name known", "QV30LOG1", {}, kErrIdentityUnconfirmed, false, ""},
      {"broken flash",
       "QV30LOG1",
       {{sim::SimFaultKind::kDataFlashFail, 0}},
       kErrBrokenStorage,
       false},
      // A damaged answer reads as another name: the name is read again.
      {"damaged name answer", "QV30LOG1", {}, kResultOk, true, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimOptions options = SimType("QV30", "1.17");
    options.faults = c.faults;
    if (c.deviceReports) options.settings["i"] = c.deviceReports;
    SimDevice d(options);
    ASSERT_EQ(d.Connect(), kResultOk);
    d.device.state.deviceName = c.knownName;
    if (c.damagedName) {
      // Counting what the simulator has already sent places the flip 3 bytes into the next answer,
      // the first reply to "get -i".
      uint32_t sent = 0;
      for (const sim::TranscriptEntry& entry : d.sim.Transcript()) {
        if (entry.direction == sim::SimDirection::kSimToHost) sent += entry.bytes.size();
      }
      d.sim.SetFault({sim::SimFaultKind::kFlipBytes, sent + 3});
    }
    d.sim.ClearTranscript();
    EXPECT_EQ(EraseData(d.device), c.expected);
    EXPECT_EQ(d.sim.State().dataErased, c.erased);
    const std::string sent = d.sim.HostBytes();
    EXPECT_EQ(sent.find("get -i\r"), 0u);
    // "yes" goes out in every case except an unconfirmed identity, including the broken-flash
    // case.
    EXPECT_EQ(sent.find("yes\r") != std::string::npos, c.expected != kErrIdentityUnconfirmed);
    if (c.damagedName) {
      EXPECT_GT(CountOf(sent, "get -i\r"), 1u);
    }
  }
}

// The simulated oldest logger has no data erase; its answers are scripted.
TEST(EraseData, OldDialectConfirmsWithShow) {
  // The oldest dialect is confirmed with "show" in place of "get -i", and "LOG7" from its ID line
  // matches the known name.
  PeerDevice d(
      {"\rID: LOG7\rVersion: 1.70\rRadio: 0\rWake: 60\rResets: 2\r>", "\rData erased OK!"});
  d.device.state.family = DeviceFamily::Qv3;
  d.device.state.deviceName = "LOG7";
  EXPECT_EQ(EraseData(d.device), kResultOk);
  EXPECT_EQ(d.peer.Heard(), "show\ryes\r");
  EXPECT_NE(d.LogText().find("InitializeDevice erased device data"), std::string::npos);
}

// The mismatch log gives the known name first and the device's name second.
TEST(EraseData, ReportsTheMismatch) {
  SimDevice d(SimType("QV30", "1.17"));
  ASSERT_EQ(d.Connect(), kResultOk);
  d.device.state.deviceName = "OTHER";
  EXPECT_EQ(EraseData(d.device), kErrIdentityUnconfirmed);
  EXPECT_NE(d.LogText().find("EraseData: Identity mismatch. Class: OTHER, Device: QV30LOG1"),
            std::string::npos);
}

}  // namespace
}  // namespace varn

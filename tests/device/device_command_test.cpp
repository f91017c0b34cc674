// The command transaction and identification against the simulated
// instrument over a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_fixture.h"

namespace varn {
namespace {

using testing::CountOf;
using testing::PeerDevice;
using testing::SimDevice;
using testing::SimType;

// A 300 ms answer timeout keeps the silent cases short.
constexpr uint32_t kShortTimeoutMs = 300;

// "sends" counts how often the command reached the line. Silence and repeated error answers are
// tried 3 times, while an echo stops after 1. A single error or unsupported answer is retried once
// and then succeeds. On success the result equals the byte count of "\r300\r>", which is 6. On
// failure the answer is emptied and the length set to 0.
TEST(DeviceCommand, RetriesByTheAnswer) {
  struct Case {
    const char* name;
    std::vector<sim::SimFault> faults;
    int32_t expected;  // 0: a byte count
    std::size_t sends;
  };
  const std::string command = "get -w\r";
  // The command is 7 bytes, so the silence fault is set at byte 8, which is meant to hit the
  // second send after the first error answer.
  const uint32_t secondCommandByte = static_cast<uint32_t>(command.size()) + 1;
  const Case cases[] = {
      {"silent", {{sim::SimFaultKind::kSilenceFromByte, 1}}, kErrPortClosed, 3},
      {"echo", {{sim::SimFaultKind::kEcho, 0}}, kErrEcho, 1},
      {"error then good", {{sim::SimFaultKind::kErrorAnswers, 1}}, 0, 2},
      {"unsupported then good", {{sim::SimFaultKind::kUnsupportedAnswers, 1}}, 0, 2},
      {"error every time", {{sim::SimFaultKind::kErrorAnswers, 0}}, kErrDeviceError, 3},
      {"error then silent",
       {{sim::SimFaultKind::kErrorAnswers, 1},
        {sim::SimFaultKind::kSilenceFromByte, secondCommandByte}},
       kErrNoAnswerLastTry,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimOptions options = SimType("QV30", "1.17");
    options.faults = c.faults;
    SimDevice d(options);
    ASSERT_EQ(d.OpenOnly(), kResultOk);
    // The buffer is prefilled with "stale" so the test can prove that a failure clears it.
    char answer[32] = "stale";
    uint32_t length = sizeof answer;
    uint32_t elapsed = 0;
    int32_t rc =
        DeviceCommand(d.device, command.c_str(), '>', kShortTimeoutMs, answer, &length, &elapsed);
    if (c.expected == 0) {
      EXPECT_EQ(rc, static_cast<int32_t>(std::strlen("\r300\r>")));
      EXPECT_STREQ(answer, "\r300\r>");
      EXPECT_EQ(length, 6u);
    } else {
      EXPECT_EQ(rc, c.expected);
      EXPECT_STREQ(answer, "");
      EXPECT_EQ(length, 0u);
    }
    EXPECT_EQ(CountOf(d.sim.HostBytes(), command), c.sends);
    if (c.expected == kErrEcho) {
      EXPECT_NE(d.LogText().find(
                    "DeviceCommand is hearing echoed commands -- device is broken? Relay active?"),
                std::string::npos);
    }
  }
}

// An empty answer is an error both without an output buffer (all pointers null) and with one.
TEST(DeviceCommand, EmptyAnswerIsAnError) {
  sim::SimOptions options = SimType("QV30", "1.17");
  options.faults = {{sim::SimFaultKind::kUninitialised, 0}};
  SimDevice d(options);
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  EXPECT_EQ(DeviceCommand(d.device, "get -i\r", '>', kShortTimeoutMs, nullptr, nullptr, nullptr),
            kErrEmptyAnswer);
  char answer[32] = {};
  uint32_t length = sizeof answer;
  EXPECT_EQ(DeviceCommand(d.device, "get -i\r", '>', kShortTimeoutMs, answer, &length, nullptr),
            kErrEmptyAnswer);
  EXPECT_NE(d.LogText().find("DeviceCommand: device returned empty answer"), std::string::npos);
}

// The answer is 40 bytes but only 32 fit. DeviceCommand still returns 40, keeps 31 bytes plus the
// terminator, and logs 40 - 31 = 9 surplus bytes. The trace hook receives the command and the
// whole 40-byte answer.
TEST(DeviceCommand, CutsAnAnswerAtItsCapacity) {
  SimDevice d(SimType("QV30", "1.17"));
  d.sim.SetSetting("sn", std::string(37, 'S'));  // "\r" + 37 + "\r>" = 40 bytes
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  std::vector<std::string> traced;
  d.device.options.traceMode = kTraceAnswers | kTraceCommands;
  d.device.traceHook = [&traced](const char* text) { traced.emplace_back(text); };
  char answer[32] = {};
  uint32_t length = sizeof answer;
  EXPECT_EQ(DeviceCommand(d.device, "get -sn\r", '>', kShortTimeoutMs, answer, &length, nullptr),
            40);
  EXPECT_EQ(length, 31u);
  EXPECT_EQ(std::string(answer), "\r" + std::string(30, 'S'));
  EXPECT_NE(d.LogText().find("DeviceCommand got 9 more bytes than expected (get -sn\r)"),
            std::string::npos);
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_EQ(traced[0], "get -sn\r");
  EXPECT_EQ(traced[1], "\r" + std::string(37, 'S') + "\r>");
}

// Line noise: a query's answer with bytes no answer holds (here a burst of
// garbage before the second answer) is asked again; a "set" is not repeated.
TEST(DeviceCommand, AsksAQueryAgainAfterADamagedAnswer) {
  SimDevice d(SimType("QV30", "1.17"));
  d.sim.SetSetting("sn", "SN-7");
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  // Garbage is injected before the second answer, the one to "get -sn".
  d.sim.SetFault({sim::SimFaultKind::kGarbage, 2});
  char answer[32] = {};
  uint32_t length = sizeof answer;
  ASSERT_GT(DeviceCommand(d.device, "get -w\r", '>', kShortTimeoutMs, answer, &length, nullptr), 0);
  length = sizeof answer;
  ASSERT_GT(DeviceCommand(d.device, "get -sn\r", '>', kShortTimeoutMs, answer, &length, nullptr),
            0);
  EXPECT_EQ(std::string(answer), "\rSN-7\r>");
  // The damaged query is sent twice and the clean retry's answer is returned.
  EXPECT_EQ(d.sim.HostBytes(), "get -w\rget -sn\rget -sn\r");
  EXPECT_NE(d.LogText().find("DeviceCommand got a damaged answer (get -sn\r)"), std::string::npos);

  d.sim.ClearTranscript();
  length = sizeof answer;
  EXPECT_GT(DeviceCommand(d.device, "set -w 60\r", '>', kShortTimeoutMs, answer, &length, nullptr),
            0);
  // A damaged or not, a "set" goes out only once.
  EXPECT_EQ(d.sim.HostBytes(), "set -w 60\r");
}

// With no port open the call returns a negative error and still empties the buffer and length.
TEST(DeviceCommand, ClosedPortFailsWithoutCrash) {
  testing::LoggedDevice d;
  char answer[8] = "x";
  uint32_t length = sizeof answer;
  EXPECT_LT(DeviceCommand(d.device, "get -w\r", '>', kShortTimeoutMs, answer, &length, nullptr), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(answer, "");
}

// One "get -ver" is parsed as "TYPE major.minor". For example, "QV30 1.17" gives versionNumber
// 117, versionText "QV30 1.17" and the family's command-set mask. An unrecognised code such as
// "W4X" gives the Unknown family with the same mask as LinkHarbor.
TEST(VerCommand, IdentifiesEachFamily) {
  struct Case {
    const char* type;
    const char* version;
    DeviceFamily family;
    const char* familyName;
    int32_t versionNumber;
    uint32_t commandSet;
  };
  const Case cases[] = {
      {"QV30", "1.17", DeviceFamily::Qv30, "Qv30", 117, 0x7737 + 0x70000 + 0x8800 + 0x40 + 0x80},
      {"FH", "1.10", DeviceFamily::FieldHarbor, "FieldHarbor", 110, 0x24503 + 0x80},
      {"QV3R", "2.04", DeviceFamily::Qv3r, "Qv3r", 204, 0x474BE},
      {"QV3", "1.70", DeviceFamily::Qv3, "Qv3", 170, 0x371F},
      {"HCD", "1.00", DeviceFamily::Hcd, "HUMUX Comm Dev", 100, 0x3007},
      {"FM", "2.10", DeviceFamily::Fieldmon, "Fieldmon", 210, 0x1D3083},
      {"LH", "1.00", DeviceFamily::LinkHarbor, "LinkHarbor", 100, 0x1005},
      {"W4X", "1.00", DeviceFamily::Unknown, "Unknown", 100, 0x1005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SimDevice d(SimType(c.type, c.version));
    ASSERT_EQ(d.OpenOnly(), kResultOk);
    ASSERT_EQ(VerCommand(d.device, false), kResultOk);
    EXPECT_EQ(d.device.state.family, c.family);
    EXPECT_EQ(d.device.state.familyName, c.familyName);
    EXPECT_TRUE(d.device.state.newFirmware);
    EXPECT_EQ(d.device.state.versionNumber, c.versionNumber);
    EXPECT_EQ(d.device.state.versionText, std::string(c.type) + " " + c.version);
    EXPECT_EQ(d.device.state.commandSet, c.commandSet);
    EXPECT_EQ(d.sim.HostBytes(), "get -ver\r");
  }
}

// The oldest dialect answers "get -ver" with errors. Two transactions of three tries make six
// sends, after which one "show" fills the name, version, wake interval and radio mode, and
// newFirmware stays false.
TEST(VerCommand, TwoErrorAnswersMeanTheOldestDialect) {
  sim::SimOptions options = SimType("QV3", "1.70");
  options.oldDialect = true;
  SimDevice d(options);
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  ASSERT_EQ(VerCommand(d.device, false), kResultOk);
  EXPECT_EQ(d.device.state.family, DeviceFamily::Qv3);
  EXPECT_FALSE(d.device.state.newFirmware);
  EXPECT_EQ(d.device.state.commandSet, 0x331Cu);
  // "show" filled the identity.
  EXPECT_EQ(d.device.state.deviceName, "QV3LOG1");
  EXPECT_EQ(d.device.state.versionNumber, 170);
  EXPECT_EQ(d.device.state.wakeInterval, 300);
  EXPECT_EQ(d.device.state.radioMode, 2);
  const std::string sent = d.sim.HostBytes();
  EXPECT_EQ(CountOf(sent, "get -ver\r"), 6u);  // two transactions of three "?" answers
  EXPECT_EQ(CountOf(sent, "show\r"), 1u);
  EXPECT_NE(d.LogText().find("VerCommand found Qv3 with old firmware"), std::string::npos);

  // Once known, the identity comes from "show" alone.
  d.sim.ClearTranscript();
  // Once the device is known as old-dialect, only "show" is sent.
  EXPECT_EQ(VerCommand(d.device, false), kResultOk);
  EXPECT_EQ(d.sim.HostBytes(), "show\r");
}

// A waiting loader yields kErrLoaderWaiting (-81 in the log) and leaves the family Unknown.
TEST(VerCommand, WaitingLoaderAnswers) {
  sim::SimOptions options = SimType("FH", "1.10");
  options.startMode = sim::SimMode::kLoaderWaiting;
  SimDevice d(options);
  ASSERT_EQ(d.OpenOnly(), kResultOk);
  EXPECT_EQ(VerCommand(d.device, false), kErrLoaderWaiting);
  EXPECT_EQ(d.device.state.family, DeviceFamily::Unknown);
  EXPECT_NE(d.LogText().find("VerCommand failed with error -81"), std::string::npos);
}

// Answers the simulator never gives: an attached loader, bare prompts,
// garbage. Each must end in its error number, never in a crash or a success.
TEST(VerCommand, JudgesUntrustedAnswers) {
  // Each scripted reply must fail with its own error while leaving versionNumber at 0 and
  // versionText empty.
  struct Case {
    const char* name;
    std::string reply;
    int32_t expected;
  };
  const Case cases[] = {
      {"attached loader", "\r+VarnBSL+", kErrLoaderActive},
      {"bare prompt", ">", kErrNotRecognised},
      {"echo-like prompt", "\r>", kErrEcho},
      {"over-long garbage", std::string(3000, 'x') + ">", kErrNotRecognised},
      {"zero byte",
       std::string("\rQV\0"
                   "30 1.17\r>",
                   13),
       kErrNotRecognised},
      {"huge version", "\rQV30 99999999999.17\r>", kErrNotRecognised},
      {"over-long code", "\r" + std::string(100, 'A') + " 1.17\r>", kErrNotRecognised},
      {"version without line end", "\rQV30 1.17>", kErrNotRecognised},
      {"stray plus", "\r+\r>", kErrNotRecognised},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerDevice d({c.reply});
    d.SetTries(1);
    EXPECT_EQ(VerCommand(d.device, false), c.expected);
    EXPECT_EQ(d.device.state.versionNumber, 0);
    EXPECT_TRUE(d.device.state.versionText.empty());
  }
}

}  // namespace
}  // namespace varn

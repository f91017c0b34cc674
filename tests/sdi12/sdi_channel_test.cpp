// The SDI-12 channel against a sensor behind the simulated comm device.
#include "sdi_channel.h"

#include <gtest/gtest.h>

#include <string>

#include "device_fixture.h"

namespace varn {
namespace {

using testing::CountOf;
using testing::SimDevice;
using testing::SimType;

// Builds options for a simulated HCD 1.00 comm device with one sensor of the given model and
// version behind it; the models keep their trailing blanks because the identity text keeps them,
// as in "VARNOCK K9P   12300417".
sim::SimOptions CommDevice(const std::string& model, const std::string& version) {
  sim::SimOptions options = SimType("HCD", "1.00");
  options.sensor.model = model;
  options.sensor.version = version;
  return options;
}

// The base SimDevice is built first, so log and device exist when channel takes their addresses;
// the constructor body then opens the device, and every test here starts from an open channel.
struct SensorFixture : SimDevice {
  SDIChannel channel{&log, &device};
  explicit SensorFixture(sim::SimOptions options) : SimDevice(std::move(options)) {
    EXPECT_EQ(OpenOnly(), kResultOk);
  }
};

// The sensor answers the first send, so the host transcript shows a single wake marker "|" before
// the command, and the reported elapsed time is at least 175.
TEST(SDISendCommand, AnswerAtOnceCostsOneWake) {
  SensorFixture f(CommDevice("K9P   ", "123"));
  char answer[128] = {};
  uint32_t capacity = sizeof answer;
  uint32_t elapsed = 0;
  int32_t rc = SDISendCommand(f.channel, "?I!", answer, &capacity, &elapsed);
  const std::string expected = "013VARNOCK K9P   12300417\r\n";
  ASSERT_GT(rc, 0);
  // Only the characters before the final "\n" are compared, so the check holds whether or not the
  // returned text keeps the line feed.
  EXPECT_EQ(std::string(answer, capacity).substr(0, expected.size() - 1),
            expected.substr(0, expected.size() - 1));
  EXPECT_GE(elapsed, 175u);
  EXPECT_EQ(f.sim.HostBytes(), "|?I!");
  const std::string log = f.LogText();
  EXPECT_NE(log.find("VarnSDI12: SDISendCommand sent \"?I!\""), std::string::npos);
  EXPECT_NE(log.find("VarnSDI12: SDISendCommand recieved \"013VARNOCK"), std::string::npos);
}

// An 8-byte buffer holds 7 answer bytes and a terminator: capacity comes back as 7, while the
// result is the full answer length. For example, a 27-byte answer logs that 20 more bytes came
// than expected.
TEST(SDISendCommand, CutsALongAnswer) {
  SensorFixture f(CommDevice("K9P   ", "123"));
  char answer[8] = {};
  uint32_t capacity = sizeof answer;
  int32_t rc = SDISendCommand(f.channel, "?I!", answer, &capacity, nullptr);
  ASSERT_GT(rc, 7);
  EXPECT_EQ(capacity, 7u);
  EXPECT_STREQ(answer, "013VARN");
  EXPECT_NE(f.LogText().find("DeviceCommand got " + std::to_string(rc - 7) +
                             " more bytes than expected (?I!)"),
            std::string::npos);
}

// "stale" in the buffer shows that a failed command clears it and sets capacity to 0.
TEST(SDISendCommand, ProbeTellsSilenceFromRefusal) {
  // The sensor answers "?!" but ignores a command it doesn't know.
  SensorFixture f(CommDevice("K9P   ", "123"));
  char answer[32] = "stale";
  uint32_t capacity = sizeof answer;
  // Each of the three attempts sends the command and then the "?!" probe after "|||"; the sensor
  // answers only the probe, so the channel reports that the last try went unanswered.
  EXPECT_EQ(SDISendCommand(f.channel, "?X9!", answer, &capacity, nullptr), kErrNoAnswerLastTry);
  EXPECT_EQ(capacity, 0u);
  EXPECT_STREQ(answer, "");
  const std::string sent = f.sim.HostBytes();
  EXPECT_EQ(CountOf(sent, "?X9!"), 3u);
  EXPECT_EQ(CountOf(sent, "|||?!"), 3u);
  // Attempts 0 and 2 wake the bus; attempt 1 does not.
  EXPECT_EQ(sent, "|?X9!|||?!?X9!|||?!|?X9!|||?!");
}

// The identity is the answer without its leading "013" and line end, the address is its first
// character, and the version equals the version given to the simulator.
TEST(SDIGetSensorVersion, ParsesTheIdentification) {
  SensorFixture f(CommDevice("K9P   ", "123"));
  EXPECT_EQ(SDIGetSensorVersion(f.channel), 123);
  EXPECT_EQ(f.channel.address, '0');
  EXPECT_EQ(f.channel.version, 123u);
  EXPECT_EQ(f.channel.identity, "VARNOCK K9P   12300417");
  EXPECT_NE(f.LogText().find("SDIGetSensorVersion found sensor info: VARNOCK K9P   12300417"),
            std::string::npos);
}

// Version 120 gives kResultNone and sends nothing, while version 121 probes with "?!" and then
// reads "?X4!".
TEST(SDIGetSensorCalibration, OnlyAfterVersion120) {
  struct Case {
    const char* version;
    int32_t expected;
    const char* calibration;
  };
  const Case cases[] = {{"120", kResultNone, ""},
                        {"121", kResultOk, "1.0021 -0.0040 0.9987 0.0012"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SensorFixture f(CommDevice("VX-DE ", c.version));
    ASSERT_EQ(SDIGetSensorVersion(f.channel), std::stoi(c.version));
    // The transcript is cleared after the version read, so HostBytes holds only the calibration
    // traffic.
    f.sim.ClearTranscript();
    EXPECT_EQ(SDIGetSensorCalibration(f.channel), c.expected);
    EXPECT_EQ(f.channel.calibration, c.calibration);
    EXPECT_EQ(f.sim.HostBytes(), c.expected == kResultOk ? "|?!|?X4!" : "");
  }
}

// Below version 208 the type comes from the model in the identity, with no "?X8!" sent. An unknown
// model still returns kResultOk but with the undetermined type.
TEST(SDIGetSensorType, FromTheIdentityBefore208) {
  struct Case {
    const char* model;
    const char* version;
    uint8_t type;
    bool asks;
  };
  const Case cases[] = {
      {"K9P   ", "207", kSensorTypeK9P, false},
      {"VX-DM ", "207", kSensorTypeVXDM, false},
      {"VX-DE ", "207", kSensorTypeVXDE, false},
      {"ZZ-9  ", "207", kSensorTypeUndetermined, false},
      {"K9P   ", "208", 0x7F, true},  // the sensor's own answer decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + c.version);
    SensorFixture f(CommDevice(c.model, c.version));
    ASSERT_GT(SDIGetSensorVersion(f.channel), 0);
    f.sim.ClearTranscript();
    EXPECT_EQ(SDIGetSensorType(f.channel), kResultOk);
    EXPECT_EQ(f.channel.sensorType, c.type);
    EXPECT_EQ(f.sim.HostBytes().find("?X8!") != std::string::npos, c.asks);
  }
}

// Without a prior SDIGetSensorVersion there is no identity: the call returns kResultNone and
// overwrites the stale K9P type with undetermined.
TEST(SDIGetSensorType, UnknownWithoutIdentity) {
  SensorFixture f(CommDevice("K9P   ", "123"));
  f.channel.sensorType = kSensorTypeK9P;  // left from an earlier sensor
  EXPECT_EQ(SDIGetSensorType(f.channel), kResultNone);
  EXPECT_EQ(f.channel.sensorType, kSensorTypeUndetermined);
  EXPECT_NE(f.LogText().find("SDIGetSensorType couldn't detirmine sensor type"), std::string::npos);
}

// "?X8!" answers the simulated sensor never gives: the type letter is the
// character after the address (or after one blank), never the line end.
TEST(SDIGetSensorType, ReadsTheLetterNotTheLineEnd) {
  struct Case {
    const char* answer;
    int32_t expected;
    uint8_t type;
  };
  const Case cases[] = {
      {"0z\r\n", kResultOk, kSensorTypeK9P},
      {"0 }\r\n", kResultOk, kSensorTypeVXDM},
      {"0\r\n", kResultNone, kSensorTypeUndetermined},
      {"0 \r\n", kResultNone, kSensorTypeUndetermined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each case feeds one scripted answer to the channel; the peer records what the host sent.
    testing::PeerDevice d({c.answer}, '!');
    SDIChannel channel(&d.log, &d.device);
    // Version 208 forces the "?X8!" query, and the VX-DE type set beforehand shows that every
    // outcome, including failure, overwrites it.
    channel.version = 208;
    channel.sensorType = kSensorTypeVXDE;
    EXPECT_EQ(SDIGetSensorType(channel), c.expected);
    EXPECT_EQ(channel.sensorType, c.type);
    EXPECT_EQ(d.peer.Heard(), "|?X8!");
  }
}

// A valid address changes only the simulated sensor, while '!' is refused before anything is sent,
// so the transcript holds just the one "?Ab!" command.
TEST(SDISetSensorAddress, ConfirmsTheNewAddress) {
  SensorFixture f(CommDevice("K9P   ", "123"));
  EXPECT_EQ(SDISetSensorAddress(f.channel, 'b'), kResultOk);
  EXPECT_EQ(f.channel.address, '0');  // set operations never change the fields
  EXPECT_EQ(f.sim.State().sensor.address, 'b');
  EXPECT_EQ(SDISetSensorAddress(f.channel, '!'), kErrInvalidArgument);
  EXPECT_EQ(f.sim.HostBytes(), "|?Ab!");
}

TEST(SDISetSensorCalibration, SendsOnlyWhatFits) {
  SensorFixture f(CommDevice("K9P   ", "123"));
  f.channel.calibration = "1.5 -0.25";
  // A null text sends the channel's stored calibration.
  EXPECT_EQ(SDISetSensorCalibration(f.channel, nullptr), kResultOk);
  EXPECT_EQ(f.sim.State().sensor.calibration, "1.5 -0.25");
  EXPECT_NE(f.LogText().find("SDISetSensorCalibration successfully set sensor calibration to "
                             "\"1.5 -0.25\""),
            std::string::npos);

  f.sim.ClearTranscript();
  const std::string fits(59, '1');
  const std::string tooLong(60, '1');
  // 59 characters fit in the command and 60 do not; both this and the empty text are refused.
  EXPECT_EQ(SDISetSensorCalibration(f.channel, tooLong.c_str()), kResultNone);
  EXPECT_EQ(SDISetSensorCalibration(f.channel, ""), kResultNone);
  // A '!' or any control character (read back from a damaged answer) would
  // send a different command.
  for (const char* unsendable : {"1.0!?I", "1.0\r?I", "1.0\n", "1.0\x1B", "1.0\x7F"}) {
    EXPECT_EQ(SDISetSensorCalibration(f.channel, unsendable), kResultNone) << unsendable;
  }
  // No refused text reaches the bus.
  EXPECT_EQ(f.sim.HostBytes(), "");
  EXPECT_EQ(SDISetSensorCalibration(f.channel, fits.c_str()), kResultOk);
  // The accepted text goes out between "?X5" and "!".
  EXPECT_EQ(f.sim.HostBytes(), "|?X5" + fits + "!");
}

// Version 210 passes both thresholds, so the calibration is read and the type comes from the
// sensor's "?X8!" answer.
TEST(SDIGetSensorInfo, RunsTheThreeReads) {
  SensorFixture f(CommDevice("VX-DM ", "210"));
  EXPECT_EQ(SDIGetSensorInfo(f.channel), kResultOk);
  EXPECT_EQ(f.channel.version, 210u);
  EXPECT_EQ(f.channel.calibration, "1.0021 -0.0040 0.9987 0.0012");
  EXPECT_EQ(f.channel.sensorType, 0x7F);

  // An instrument without an SDI-12 bus answers neither the command nor the
  // probe: one attempt, and nothing more is sent.
  SensorFixture silent(SimType("FH", "1.10"));
  // A silent bus fails the first read after one attempt, with no retries and no further reads.
  EXPECT_EQ(SDIGetSensorInfo(silent.channel), kErrPortClosed);
  EXPECT_EQ(silent.sim.HostBytes(), "|?I!|||?!");
}

}  // namespace
}  // namespace varn

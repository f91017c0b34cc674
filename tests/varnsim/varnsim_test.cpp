// Proves the simulated instrument: the exchanges a host relies on, the
// loader's strictness, restarts, line rates and the selectable faults.
#include "varnsim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "host_line.h"

namespace varn::sim {
namespace {

using test::HostLine;
using test::kSilenceWindowMs;

// Tests sleep this long after a vector write before they read the state or send a command to the
// restarted firmware.
constexpr int kRestartWaitMs = 400;  // longer than SimOptions::restartMs (200)

// A running simulator and a host attached to it.
struct SimBench {
  // Starts the simulator and opens the host end on its slave path, even if Start failed, so tests
  // must check started themselves. Members are destroyed in reverse order, so the line closes
  // before the simulator.
  explicit SimBench(SimOptions options) : sim(std::move(options)) {
    started = sim.Start();
    line = std::make_unique<HostLine>(sim.SlavePath());
  }
  Simulator sim;
  int32_t started = 0;
  std::unique_ptr<HostLine> line;
};

SimOptions Options(const std::string& type, const std::string& version = "1.10") {
  SimOptions options;
  options.type = type;
  options.version = version;
  return options;
}

// A loader frame with its check sum (byte sum modulo 65535).
std::string Frame(char letter, const std::string& payload) {
  // The sum covers the letter, the payload and the '.', and is written as four upper-case hex
  // digits followed by a carriage return. For Frame('X', "1000"): 88 + 49 + 3 × 48 + 46 = 327 =
  // 0x147, giving "X1000.0147\r". For 'g' with no payload: 103 + 46 = 149, giving "g.0095".
  std::string body = std::string(1, letter) + payload + ".";
  unsigned sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  char trailer[8];
  std::snprintf(trailer, sizeof trailer, "%04X\r", sum % 0xFFFF);
  return body + trailer;
}

// Boot handshake from the firmware to an attached loader.
void AttachLoader(HostLine& line, speed_t loaderSpeed = B9600) {
  // The boot command is sent at the firmware's rate, and the announcement line ends in a newline.
  // The host then moves to the loader's rate, a carriage return is answered with '$', and "P" is
  // answered with '#'. A failed ASSERT here returns only from this helper, not from the calling
  // test.
  line.Send("boot ZUPH\r");
  ASSERT_NE(line.ReadUntil("\n").find("VarnBSL"), std::string::npos);
  line.SetBaud(loaderSpeed);
  line.Send("\r");
  ASSERT_EQ(line.ReadUntil("$"), "$");
  line.Send("P");
  ASSERT_EQ(line.ReadUntil("#"), "#");
}

// Builds fifteen words 0x1100, 0x1102 up to 0x111C, then the reset word last: sixteen words in 64
// hex digits. Vectors(0x1100) ends in "111C1100".
std::string Vectors(uint16_t reset) {
  std::string payload;
  char word[8];
  for (int i = 0; i < 15; ++i) {
    std::snprintf(word, sizeof word, "%04X", 0x1100 + 2 * i);
    payload += word;
  }
  std::snprintf(word, sizeof word, "%04X", reset);
  return payload + word;
}

TEST(SimFaultParse, NamesAndNumbers) {
  SimFault fault;
  // The text after '@' is the fault's count. A missing or non-numeric count, or an unknown name,
  // is refused.
  EXPECT_TRUE(ParseSimFault("cable@7", &fault));
  EXPECT_EQ(fault.kind, SimFaultKind::kCablePulled);
  EXPECT_EQ(fault.n, 7u);
  EXPECT_TRUE(ParseSimFault("no-loader", &fault));
  EXPECT_EQ(fault.kind, SimFaultKind::kNoLoader);
  EXPECT_FALSE(ParseSimFault("cable@x", &fault));
  EXPECT_FALSE(ParseSimFault("cable@", &fault));
  EXPECT_FALSE(ParseSimFault("nonsense", &fault));
}

// Line noise flips one bit in a damaged byte, at the given rate, the same
// way for the same seed; reply noise leaves what the host sends alone.
TEST(SimNoise, SeededBitFlipsEitherWay) {
  SimFault fault;
  ASSERT_TRUE(ParseSimFault("noise@1000", &fault));
  EXPECT_EQ(fault.kind, SimFaultKind::kNoise);
  EXPECT_EQ(fault.n, 1000u);
  ASSERT_TRUE(ParseSimFault("reply-noise@100", &fault));
  EXPECT_EQ(fault.kind, SimFaultKind::kReplyNoise);

  // Runs eight "get -sn" exchanges on a fresh simulator with the given fault, a count of 4 and the
  // seed. Each answer is read up to the prompt and followed by '|'. It returns the text together
  // with the simulator's count of damaged bytes.
  auto answers = [](SimFaultKind kind, uint32_t seed) {
    SimOptions options = Options("FH");
    options.faults = {{kind, 4}};
    options.noiseSeed = seed;
    SimBench bench(options);
    std::string got;
    for (int i = 0; i < 8; ++i) {
      bench.line->Send("get -sn\r");
      // The 300 ms limit stops a damaged or missing prompt from stalling the loop for the full
      // default time-out.
      got += bench.line->ReadUntil(">", 300) + "|";
    }
    return std::make_pair(got, bench.sim.State().noisyBytes);
  };
  const auto first = answers(SimFaultKind::kReplyNoise, 7);
  // With the same seed the damage repeats exactly, and with another seed the text differs.
  EXPECT_EQ(answers(SimFaultKind::kReplyNoise, 7), first);
  EXPECT_NE(answers(SimFaultKind::kReplyNoise, 8).first, first.first);
  EXPECT_GT(first.second, 0u);
  // Every command was heard whole: each answer is there, some damaged.
  EXPECT_EQ(std::count(first.first.begin(), first.first.end(), '|'), 8);
  // Both ways: commands are damaged too, and the instrument answers them
  // as the commands it heard.
  const auto both = answers(SimFaultKind::kNoise, 7);
  // Noise in both directions damages commands too. The answers then reflect what the instrument
  // heard, so they differ from the reply-only run with the same seed.
  EXPECT_GT(both.second, 0u);
  EXPECT_NE(both.first, first.first);
}

TEST(SimStart, RefusesUnknownTypeAndVersion) {
  // Start returns -11 both for an unknown type and for a version the type does not have.
  EXPECT_EQ(Simulator(Options("XYZ")).Start(), -11);
  EXPECT_EQ(Simulator(Options("FH", "1.1")).Start(), -11);
}

struct Step {
  std::string command;
  // Commands are sent with a carriage return added by HostLine::Command. The answer is what
  // arrives up to the first '>'.
  std::string answer;  // exact answer up to and including the prompt
};

struct Script {
  const char* name;
  SimOptions options;
  std::vector<Step> steps;
};

// QV3 at 1.65 with the old command dialect. The script for 1.64 below shows that this dialect's
// "set -p" depends on the version.
SimOptions OldDialect() {
  SimOptions options = Options("QV3", "1.65");
  options.oldDialect = true;
  return options;
}

// Each script runs on its own simulator, with steps in order, because answers depend on what
// earlier steps set. "set -i" changes what "get -i" returns, and "yes" is accepted only right
// after a "get -i".
TEST(SimFirmware, ScriptedExchangesOfEachDialect) {
  const std::vector<Script> scripts = {
      {"newer logger",
       Options("FH"),
       {{"get -ver", "\rFH 1.10\r>"},
        {"get -i", "\rFHLOG1\r>"},
        {"set -i RIVER2", "\rOK\r>"},
        {"get -i", "\rRIVER2\r>"},
        {"set -i bad;name", "\rERROR\r>"},
        {"get -w", "\rUnsupported\r>"},  // FieldHarbor has no wake interval command
        {"get -data", "\r3\r>"},
        {"get -rch", "\r4\r>"},
        {"yes", "\rERROR\r>"},  // not right after the identity check
        {"get -i", "\rRIVER2\r>"},
        {"yes", "\rOK\r>"},
        {"post -init", "\rCode Good!\r>"},
        {"frobnicate", "\r?\r>"}}},
      {"oldest logger",
       OldDialect(),
       {{"get -ver", "\r?\r>"},
        {"set -w 120", "\r>"},
        {"show", "\rID: QV3LOG1\rVersion: 1.65\rRadio: 2\rWake: 120\rResets: 0\r>"},
        {"hertz", "\r4 Hz\r>"},
        {"set -baud 1", "\r?\r>"},
        // It reads only through "show", "hertz" and "time", and knows the
        // sampling rate as "set -p".
        {"get -i", "\r?\r>"},
        {"get -batt", "\r?\r>"},
        {"set -padc 8", "\r?\r>"},
        {"set -rch 3", "\r?\r>"},
        {"set -p 8", "\r>"},
        {"hertz", "\r8 Hz\r>"}}},
      {"oldest logger before sampling rates",
       [] {
         // Same old dialect one version lower, where the sampling rate command is refused.
         SimOptions options = OldDialect();
         options.version = "1.64";
         return options;
       }(),
       {{"set -p 8", "\r?\r>"}}},
      {"Qv3 of the newer dialect",
       Options("QV3", "1.20"),
       {{"set -rch 3", "\rOK\r\rOK\r>"},  // the logger's and its modem's
        {"get -rch", "\r3\r>"}}},
      {"logger without a rate change",
       Options("QV3R", "2.04"),
       {{"set -baud 1", "\rUnsupported\r>"}, {"get -ver", "\rQV3R 2.04\r>"}}},
      {"one byte off is refused",
       Options("QV30", "1.17"),
       {{"set -w  120", "\rERROR\r>"},
        {"set -w +120", "\rERROR\r>"},
        {"set -w 120 ", "\rERROR\r>"},
        {"get -w ", "\rERROR\r>"},
        {"set -ports 1 2  0 7 5", "\rERROR\r>"},
        {"set -ports 1 2 0 7 5 ", "\rERROR\r>"},
        {"set -baud  1", "\rERROR\r>"},
        {"set -t 5:6:7 ", "\rERROR\r>"},
        {"set -d 2026-3- 4", "\rERROR\r>"},
        {"get -w", "\r300\r>"},
        {"get -ports", "\r1 2 0 7 5\r>"}}},
      {"logger calibration check sum",
       Options("QV30", "1.17"),
       {{"get -adc30", "\r10 1 20 2 30 3 40 4 50 5 165\r>"},
        {"set -adc30 10 1 20 2 30 3 40 4 50 6 165", "\rERROR\r>"},
        {"set -adc30 10 1 20 2 30 3 40 4 50 6 166", "\rOK\r>"},
        {"set -ports 1 2 300 4 5", "\rERROR\r>"}}},
      {"generic numbered list",
       Options("FM"),
       {{"get -cal 4", "\rC4 1.004\r>"},
        {"get -cal 5", "\rERROR\r>"},
        {"set -cal 5 C5 2.5", "\rOK\r>"},
        {"get -cal 5", "\rC5 2.5\r>"},
        {"get -cal 5 x", "\rERROR\r>"},
        {"get -units", "\runits-sample 12 34\r>"},
        {"get -batt", "\r85\r>"}}},
      {"privileged login",
       Options("W4X"),
       {{"set -tau 5", "\rERROR\r>"},
        {"set -sec 0", "\rERROR\r>"},
        {"set -baud 0", "\rOK\r>"},  // the rate changes before the privileged login
        {"login *5837", "\rOK\r>"},
        {"set -tau 5", "\rOK\r>"},
        {"get -tau", "\r5\r>"},
        {"set -sec 0", "\rOK\r>"},
        {"get -eqn 1", "\ry=3*x+1\r>"}}},
  };
  for (const Script& script : scripts) {
    // Names the script in any failure, because all scripts share this loop.
    SCOPED_TRACE(script.name);
    SimBench bench(script.options);
    // A simulator that did not start would fail every step, so the script stops here instead.
    ASSERT_EQ(bench.started, 1);
    for (const Step& step : script.steps) {
      EXPECT_EQ(bench.line->Command(step.command), step.answer) << step.command;
    }
  }
}

// After "set -baud 1" the simulator runs at 19200 while the host is still at 9600, so the host
// hears nothing. Once the host moves to 19200 the exchange works again, and "set -baud 0" brings
// the instrument back to 9600.
TEST(SimFirmware, HostAtAnotherRateHearsNothingUseful) {
  SimBench bench(Options("FH"));
  HostLine& line = *bench.line;
  EXPECT_EQ(line.Command("set -baud 1"), "\rOK\r>");
  EXPECT_EQ(bench.sim.State().instrumentBaud, 19200u);
  line.Send("get -ver\r");
  EXPECT_EQ(line.ReadFor(kSilenceWindowMs), "");  // the instrument heard garbage
  line.SetBaud(B19200);
  EXPECT_EQ(line.Command("get -ver"), "\rFH 1.10\r>");
  EXPECT_EQ(line.Command("set -baud 0"), "\rOK\r>");
  EXPECT_EQ(bench.sim.State().instrumentBaud, 9600u);
  // The transcript marks what the instrument heard at the wrong rate as garbled.
  std::vector<TranscriptEntry> transcript = bench.sim.Transcript();
  ASSERT_GE(transcript.size(), 2u);
  EXPECT_TRUE(transcript[2].garbled);  // the "get -ver" sent at 9600
}

TEST(SimLoader, RefusesBadCheckSumAndUnknownLetters) {
  SimBench bench(Options("FH"));
  AttachLoader(*bench.line);
  HostLine& line = *bench.line;
  // The host's documented examples are accepted as they are.
  line.Send("g.0095\r");
  EXPECT_EQ(line.ReadUntil("+\r"), "+110+\r");
  line.Send("X1000.0147\r");
  EXPECT_EQ(line.ReadUntil("\r"), "+\r");
  line.Send("X1000.0148\r");
  EXPECT_EQ(line.ReadUntil("\r"), "-\r");
  // Its sum is right for its bytes: 'x' is 32 above 'X', and 0x147 + 0x20 = 0x167. The letter's
  // case alone gets it refused.
  line.Send("x1000.0167\r");  // lower-case hexadecimal is not the loader's framing
  EXPECT_EQ(line.ReadUntil("\r"), "?\r");
  // An unknown letter with a valid check sum is answered "?", but a bad or missing check sum gets
  // "-".
  line.Send(Frame('Q', ""));
  EXPECT_EQ(line.ReadUntil("\r"), "?\r");
  line.Send("g\r");  // a version query without its check sum
  EXPECT_EQ(line.ReadUntil("\r"), "-\r");
  line.Send(Frame('X', "FA00"));  // the loader protects itself
  EXPECT_EQ(line.ReadUntil("\r"), "-\r");
  // Only the one accepted erase is recorded. The refused frames, including the erase inside the
  // loader's own area, left nothing.
  EXPECT_EQ(bench.sim.State().erasedSegments, std::vector<uint32_t>{0x1000});
}

TEST(SimLoader, WritesOnlyErasedFlash) {
  SimBench bench(Options("FH"));
  AttachLoader(*bench.line);
  HostLine& line = *bench.line;
  // '@' sets the address that following 'W' frames write to.
  line.Send(Frame('@', "1200"));
  EXPECT_EQ(line.ReadUntil("\r"), "+\r");
  line.Send(Frame('W', "1234ABCD"));
  EXPECT_EQ(line.ReadUntil("\r"), "-\r");  // old firmware still there
  line.Send(Frame('X', "1300"));           // the segment 0x1200 .. 0x13FF
  EXPECT_EQ(line.ReadUntil("\r"), "+\r");
  line.Send(Frame('W', "1234ABCD"));
  EXPECT_EQ(line.ReadUntil("\r"), "+\r");
  // Each 'W' frame moves the address past the words it wrote. Two words from 0x1200 end at 0x1204.
  line.Send(Frame('W', "5678"));  // continues at 0x1204
  EXPECT_EQ(line.ReadUntil("\r"), "+\r");
  line.Send(Frame('@', "1200"));
  line.ReadUntil("\r");
  // A word can be programmed only once after an erase. Writing at the same address again is
  // refused even with the same value.
  line.Send(Frame('W', "1234"));  // the same word again: no longer erased
  EXPECT_EQ(line.ReadUntil("\r"), "-\r");
  SimState state = bench.sim.State();
  std::map<uint32_t, uint16_t> expected = {{0x1200, 0x1234}, {0x1202, 0xABCD}, {0x1204, 0x5678}};
  EXPECT_EQ(state.programmedWords, expected);
  // Flash is read back low byte first: word 0x1234 gives 0x34 then 0x12.
  EXPECT_EQ(bench.sim.ReadFlash(0x1200, 2), (std::vector<uint8_t>{0x34, 0x12}));
}

// The simulator starts at 1.05 with 1.10 as the firmware it will run after reprogramming. The
// frames erase 0x1100, program there, and erase 0x1000. The vector frame with reset 0x1100 then
// restarts the instrument into the new firmware, with empty identity settings.
TEST(SimLoader, VectorWriteRestartsIntoNewFirmwareWithFactorySettings) {
  SimOptions options = Options("FH", "1.05");
  options.newVersion = "1.10";
  SimBench bench(options);
  HostLine& line = *bench.line;
  ASSERT_EQ(line.Command("get -i"), "\rFHLOG1\r>");
  AttachLoader(line);
  for (const std::string& frame :
       {Frame('X', "1100"), Frame('@', "1100"), Frame('W', "40314000"), Frame('X', "1000")}) {
    line.Send(frame);
    ASSERT_EQ(line.ReadUntil("\r"), "+\r") << frame;
  }
  line.Send(Frame('V', Vectors(0x1100)));
  // Reads only up to '+' because the instrument restarts after answering the vector frame.
  EXPECT_EQ(line.ReadUntil("+"), "+");
  std::this_thread::sleep_for(std::chrono::milliseconds(kRestartWaitMs));
  SimState state = bench.sim.State();
  EXPECT_EQ(state.restarts, 1u);
  EXPECT_EQ(state.mode, SimMode::kFirmware);
  EXPECT_EQ(state.vectors.back(), 0x1100);
  EXPECT_EQ(line.Command("get -ver"), "\rFH 1.10\r>");
  EXPECT_EQ(line.Command("get -i"), "\r\r>");  // information memory erased: no name
  EXPECT_EQ(line.Command("get -sn"), "\r\r>");
  EXPECT_EQ(line.Command("post"), "\rCode Good!\r>");
}

// The reset word points at a segment that was erased but never programmed, so the restarted
// firmware's self-test reports corrupt code.
TEST(SimLoader, ResetVectorIntoErasedFlashIsCorruptCode) {
  SimBench bench(Options("FH"));
  HostLine& line = *bench.line;
  AttachLoader(line);
  line.Send(Frame('X', "1100"));
  ASSERT_EQ(line.ReadUntil("\r"), "+\r");
  line.Send(Frame('V', Vectors(0x1100)));  // nothing programmed at 0x1100
  ASSERT_EQ(line.ReadUntil("+"), "+");
  std::this_thread::sleep_for(std::chrono::milliseconds(kRestartWaitMs));
  EXPECT_EQ(line.Command("post"), "\rCode Corrupt!\r>");
}

// This type's loader runs at 57600 and takes five-digit addresses. A four-digit address is
// refused, while "02100" and 0x10000, which needs more than 16 bits, are both erased.
TEST(SimLoader, LargeMemoryModelTakesFiveDigitsAtItsOwnRate) {
  SimBench bench(Options("W4X"));
  HostLine& line = *bench.line;
  line.Send("boot ZUPH\r");
  ASSERT_NE(line.ReadUntil("\n").find("VarnBSL"), std::string::npos);
  line.Send("\r");  // still at 9600: the loader listens at 57600
  EXPECT_EQ(line.ReadFor(kSilenceWindowMs).find('$'), std::string::npos);
  line.SetBaud(B57600);
  line.Send("\r");
  ASSERT_EQ(line.ReadUntil("$"), "$");
  line.Send("P");
  ASSERT_EQ(line.ReadUntil("#"), "#");
  line.Send(Frame('X', "2100"));
  EXPECT_EQ(line.ReadUntil("\r"), "-\r");
  line.Send(Frame('X', "02100"));
  EXPECT_EQ(line.ReadUntil("\r"), "+\r");
  line.Send(Frame('X', "10000"));
  EXPECT_EQ(line.ReadUntil("\r"), "+\r");
  EXPECT_EQ(bench.sim.State().erasedSegments, (std::vector<uint32_t>{0x2100, 0x10000}));
}

// A loader still waiting for its handshake answers any line with '$'. An attached loader answers
// "get -ver" the way it answers its own version query. Firmware commands such as "boot" and a bare
// carriage return get "?".
TEST(SimLoader, LoaderLeftRunningAnswersTheFirmwareQueries) {
  SimOptions waiting = Options("FH");
  waiting.startMode = SimMode::kLoaderWaiting;
  SimBench waitingBench(waiting);
  waitingBench.line->Send("get -ver\r");
  EXPECT_EQ(waitingBench.line->ReadUntil("$"), "$");

  SimBench active(Options("FH"));
  AttachLoader(*active.line);
  active.line->Send("get -ver\r");
  EXPECT_EQ(active.line->ReadUntil("+\r"), "+110+\r");
  active.line->Send("boot ZUPH\r");
  EXPECT_EQ(active.line->ReadUntil("\r"), "?\r");
  active.line->Send("\r");
  EXPECT_EQ(active.line->ReadUntil("\r"), "?\r");
}

struct FaultCase {
  const char* fault;
  // Silence is listened for over kSilenceWindowMs instead of waiting for a prompt.
  std::vector<Step> steps;  // an empty answer means silence
};

// Each fault runs alone on a fresh FH simulator, with its steps in order. The "@n" counts decide
// which exchange is affected: "error@2" fails the first two commands and then answers normally,
// and "cable@2" answers the first command and then goes silent.
TEST(SimFaults, EachFaultChangesTheAnswers) {
  const std::vector<FaultCase> cases = {
      {"echo",
       {{"get -ver", "get -ver\r\rFH 1.10\r>"},
        {"\rquery", "\rquery\rFHLOG1\r>"}}},  // a relay's echo includes the wake keystroke
      {"error@2",
       {{"get -ver", "\rERROR\r>"}, {"get -ver", "\rERROR\r>"}, {"get -ver", "\rFH 1.10\r>"}}},
      {"unsupported@1", {{"get -ver", "\rUnsupported\r>"}, {"get -ver", "\rFH 1.10\r>"}}},
      {"uninitialised", {{"get -i", "\r\r>"}}},
      {"battery@12", {{"get -batt", "\r12\r>"}}},
      {"no-radio", {{"get -rver", "\rNo Radio\r>"}}},
      {"code-corrupt", {{"post", "\rCode Corrupt!\r>"}}},
      {"dataflash-fail", {{"get -i", "\rFHLOG1\r>"}, {"yes", "\rDataFlash FAIL\r>"}}},
      {"no-loader", {{"boot ZUPH", "\rVarnBSL MISSING\r>"}}},
      {"cable@2", {{"get -ver", "\rFH 1.10\r>"}, {"get -ver", ""}, {"get -i", ""}}},
      {"silence@12", {{"get -ver", "\rFH 1.10\r>"}, {"get -i", ""}}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    SimOptions options = Options("FH");
    SimFault fault;
    ASSERT_TRUE(ParseSimFault(c.fault, &fault));
    options.faults.push_back(fault);
    SimBench bench(options);
    for (const Step& step : c.steps) {
      bench.line->Send(step.command + "\r");
      // A non-empty answer ends the read as soon as it has arrived, or after the default time-out
      // if it never does.
      std::string got = step.answer.empty() ? bench.line->ReadFor(kSilenceWindowMs)
                                            : bench.line->ReadUntil(step.answer);
      EXPECT_EQ(got, step.answer) << step.command;
    }
  }
}

// Dropping bytes removes the version from the answer, and the garbage fault adds the bytes the
// test looks for.
TEST(SimFaults, DroppedBytesAndGarbageReachTheHost) {
  SimOptions options = Options("FH");
  options.faults = {{SimFaultKind::kDropBytes, 3}, {SimFaultKind::kGarbage, 1}};
  SimBench bench(options);
  bench.line->Send("get -ver\r");
  std::string got = bench.line->ReadFor(kSilenceWindowMs);
  EXPECT_NE(got.find("\xF0\x8E"), std::string::npos);
  EXPECT_EQ(got.find("FH 1.10"), std::string::npos);
}

// The relayed device sleeps until it gets a run of carriage returns. It then answers "query" with
// its name and a prompt, ignores commands until it is logged into by its own name, and leaves the
// line after "logout". The final login is unanswered because the device has left.
TEST(SimRelay, SleepingDeviceWakesAnswersByNameAndLeaves) {
  SimOptions options = Options("QV3R", "2.04");
  options.link = SimLink::kRelay;
  options.asleep = true;
  SimBench bench(options);
  HostLine& line = *bench.line;
  line.Send("\rquery\r");
  EXPECT_EQ(line.ReadFor(kSilenceWindowMs), "");
  line.Send(std::string(20, '\r'));
  line.Send("\rquery\r");
  EXPECT_EQ(line.ReadUntil(">"), "QV3RLOG1\r>");
  line.Send("get -ver\r");  // not addressed yet
  EXPECT_EQ(line.ReadFor(kSilenceWindowMs), "");
  line.Send("login OTHER\r");
  EXPECT_EQ(line.ReadFor(kSilenceWindowMs), "");
  EXPECT_EQ(line.Command("login QV3RLOG1"), "\r>");
  EXPECT_EQ(line.Command("get -ver"), "\rQV3R 2.04\r>");
  line.Send("logout\r");
  line.Send("login QV3RLOG1\r");  // the host's check that the device has left
  EXPECT_EQ(line.ReadFor(kSilenceWindowMs), "");
}

// "+++" puts the modem into command mode. ATHP reads its channel as 4, and ATHP5 moves it to
// channel 5. After ATCN the modem is on another channel than the logger, so "query" goes
// unanswered.
TEST(SimRadio, ModemCommandModeAndChannelMatch) {
  SimOptions options = Options("FH");
  options.link = SimLink::kRadio;
  SimBench bench(options);
  HostLine& line = *bench.line;
  EXPECT_EQ(line.Command("query"), "FHLOG1\r>");
  line.Send("+++");
  EXPECT_EQ(line.ReadUntil("\r"), "OK\r");
  line.Send("ATHP\r");
  EXPECT_EQ(line.ReadUntil("\r"), "4\r");
  line.Send("ATDT\r");
  EXPECT_EQ(line.ReadUntil("\r"), "2F1C\r");
  line.Send("ATHP5\r");
  EXPECT_EQ(line.ReadUntil("\r"), "OK\r");
  line.Send("ATCN\r");
  EXPECT_EQ(line.ReadUntil("\r"), "OK\r");
  line.Send("query\r");  // the modem now listens on another channel
  EXPECT_EQ(line.ReadFor(kSilenceWindowMs), "");
}

TEST(SimRadio, PlusSignsInDataGoOverTheAir) {
  SimOptions options = Options("QV30", "1.17");
  options.link = SimLink::kRadio;
  SimBench bench(options);
  HostLine& line = *bench.line;
  ASSERT_EQ(line.Command("login QV30LOG1"), "\r>");
  // The plus signs are inside a command line rather than a bare "+++", so they reach the logger as
  // data and are stored unchanged.
  EXPECT_EQ(line.Command("set -sn A++B+"), "\rOK\r>");
  EXPECT_EQ(line.Command("get -sn"), "\rA++B+\r>");
}

TEST(SimRadio, OldLoggerPassesTermLinesToItsModem) {
  SimBench bench(OldDialect());
  HostLine& line = *bench.line;
  // "term" passes the following lines to the logger's modem until a second "term". The channel set
  // with ATHP3 is stored as the "rch" setting.
  EXPECT_EQ(line.Command("term"), "\r>");
  line.Send("+++");
  EXPECT_EQ(line.ReadUntil("\r"), "OK\r");
  line.Send("ATHP3\r");
  EXPECT_EQ(line.ReadUntil("\r"), "OK\r");
  line.Send("ATCN\r");
  EXPECT_EQ(line.ReadUntil("\r"), "OK\r");
  EXPECT_EQ(line.Command("term"), "\r>");
  EXPECT_EQ(bench.sim.State().settings.at("rch"), "3");
  EXPECT_EQ(line.Command("hertz"), "\r4 Hz\r>");  // back to the firmware
}

TEST(SimClock, DateTimeAndSecondsForms) {
  SimBench bench(Options("QV30", "1.17"));
  HostLine& line = *bench.line;
  EXPECT_EQ(line.Command("set -d 2026-3-4"), "\rOK\r>");
  EXPECT_EQ(line.Command("set -t 5:06:07"), "\rOK\r>");
  // Only the start up to the minutes is compared, because the simulated clock keeps running.
  EXPECT_EQ(line.Command("get -t").rfind("\rDate\\Time: 2026-3-4 5:06:", 0), 0u);
  EXPECT_EQ(line.Command("get -sec"), "\rUnsupported\r>");  // no seconds form below 1.18
  SimBench generic(Options("DSVG"));
  EXPECT_EQ(generic.line->Command("set -sec 0"), "\rOK\r>");
  // Setting seconds to 0 starts the clock from zero. Allowing up to 2 covers the time taken by the
  // exchange.
  EXPECT_LE(generic.sim.State().clockSeconds, 2);
  // A TZ's command set has no clock in seconds: its clock is set by time and date.
  SimBench tz(Options("TZ"));
  EXPECT_EQ(tz.line->Command("set -sec 0"), "\rUnsupported\r>");
  EXPECT_EQ(tz.line->Command("set -t 5:6:7"), "\rOK\r>");
}

TEST(SimSdi12, CommDeviceRelaysToTheSensorAfterABreak) {
  SimBench bench(Options("HCD"));
  HostLine& line = *bench.line;
  // The communication device ignores SDI-12 commands until a break, sent as '|', wakes it.
  line.Send("?I!");
  EXPECT_EQ(line.ReadFor(kSilenceWindowMs), "");  // asleep without a break
  line.Send("|");
  line.Send("?I!");
  EXPECT_EQ(line.ReadUntil("\n"), "013VARNOCK VX-DE 21000417\r\n");
  line.Send("?X4!");
  EXPECT_EQ(line.ReadUntil("\n"), "01.0021 -0.0040 0.9987 0.0012\r\n");
  line.Send("?X5 2.0 0.1!");
  EXPECT_EQ(line.ReadUntil("\n"), "0OK\r\n");
  // "?A3!" changes the sensor's address to '3'. Later answers carry the new address, and commands
  // to address 0 are ignored.
  line.Send("?A3!");
  EXPECT_EQ(line.ReadUntil("\n"), "3\r\n");
  line.Send("?X8!");
  EXPECT_EQ(line.ReadUntil("\n"), "3\x7F\r\n");
  line.Send("0I!");  // the old address no longer answers
  EXPECT_EQ(line.ReadFor(kSilenceWindowMs), "");
  SimState state = bench.sim.State();
  EXPECT_EQ(state.sensor.address, '3');
  // The calibration is stored as sent after "?X5", leading space included.
  EXPECT_EQ(state.sensor.calibration, " 2.0 0.1");
}

TEST(SimSdi12, CablePulledAtAnSdiCommandSilencesTheSensor) {
  SimOptions options = Options("HCD");
  // With a count of 2, the first exchange succeeds and the second break and command go unanswered.
  options.faults = {{SimFaultKind::kCablePulled, 2}};
  SimBench bench(options);
  HostLine& line = *bench.line;
  line.Send("|?I!");
  EXPECT_EQ(line.ReadUntil("\n").substr(0, 3), "013");
  line.Send("|?I!");
  EXPECT_EQ(line.ReadFor(kSilenceWindowMs), "");
}

// A paced line is never faster than the cable; how close it comes to 1.04 ms
// per byte is measured by the simulator benchmark, not by a timed test.
TEST(SimPace, NineThousandSixHundredBaudTakesTenBitTimesPerByte) {
  SimOptions options = Options("FH");
  options.pace = true;
  SimBench bench(options);
  AttachLoader(*bench.line);
  // One frame of 128 words out and "-\r" back (nothing erased): 522 bytes.
  std::string frame = Frame('W', std::string(512, 'A'));
  bench.line->Send(Frame('@', "1200"));
  ASSERT_EQ(bench.line->ReadUntil("\r"), "+\r");
  auto start = std::chrono::steady_clock::now();
  bench.line->Send(frame);
  ASSERT_EQ(bench.line->ReadUntil("\r"), "-\r");
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Expected time uses the frame's bytes plus the two answer bytes, each taking ten bit times at
  // 9600 baud, about 1.04 ms a byte. A paced simulator must not be faster than that.
  double expected = (frame.size() + 2) * 10 * 1000.0 / 9600;
  EXPECT_GE(ms, expected);
}

TEST(SimTranscript, RecordsBothDirections) {
  SimBench bench(Options("TZ"));
  EXPECT_EQ(bench.line->Command("get -adc"), "\radc-sample 12 34\r>");
  std::vector<TranscriptEntry> transcript = bench.sim.Transcript();
  // One command and its answer make exactly two entries, one for each direction.
  ASSERT_EQ(transcript.size(), 2u);
  EXPECT_EQ(transcript[0].direction, SimDirection::kHostToSim);
  EXPECT_EQ(transcript[0].bytes, "get -adc\r");
  EXPECT_EQ(transcript[1].direction, SimDirection::kSimToHost);
  // HostBytes returns only what the host sent, without the simulator's answer.
  EXPECT_EQ(bench.sim.HostBytes(), "get -adc\r");
}

}  // namespace
}  // namespace varn::sim

// The loader host against the simulated instrument over a pseudo-terminal:
// starting the loader, erasing and programming, and the failure paths.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host_bsl.h"
#include "loader_test_util.h"
#include "varnsim.h"

namespace varn {
namespace {

constexpr uint32_t kBaud9600 = 9600;
constexpr uint32_t kBaud57600 = 57600;

struct HookCall {
  int32_t total;
  int32_t done;
  int32_t phase;
  char operation;
};

// The frames the host sent, one per carriage return, without the trailer.
std::vector<std::string> HostLines(const sim::Simulator& simulator) {
  std::vector<std::string> lines;
  std::istringstream in(simulator.HostBytes());
  std::string line;
  while (std::getline(in, line, '\r')) lines.push_back(line);
  return lines;
}

size_t CountLines(const std::vector<std::string>& lines, char letter) {
  size_t count = 0;
  for (const std::string& line : lines) count += !line.empty() && line[0] == letter;
  return count;
}

size_t CountText(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class LoaderSimTest : public ::testing::Test {
 protected:
  test::TempFolder folder;
  std::string logFile = (folder.path() / "errors.txt").string();
  MessageLog log{logFile.c_str(), LOG_TRACE, true};
  std::vector<HookCall> hookCalls;

  std::unique_ptr<sim::Simulator> Start(sim::SimOptions options) {
    auto simulator = std::make_unique<sim::Simulator>(std::move(options));
    EXPECT_EQ(simulator->Start(), kResultOk);
    return simulator;
  }

  // Records every progress call; answers stop at call number `stopAt` (from 1).
  void RecordProgress(HostBSL& bsl, size_t stopAt = 0) {
    bsl.progressHook = [this, stopAt](int32_t total, int32_t done, int32_t phase, char op) {
      hookCalls.push_back({total, done, phase, op});
      return hookCalls.size() != stopAt;
    };
  }

  std::string LogText() const {
    std::ifstream in(logFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Opens the port as BSLConnect does, without starting the loader.
  static void OpenPort(HostBSL& bsl, const sim::Simulator& simulator, uint32_t tries) {
    ASSERT_EQ(VSOpen(bsl, simulator.SlavePath().c_str(), kBaud9600), kResultOk);
    bsl.portOpen = true;
    bsl.tries = tries;
  }
};

// The flash outside the loader's own area must be exactly the image: every
// programmed word in place, every other byte erased.
void ExpectFlashHoldsImage(const sim::Simulator& simulator, const FirmwareImage& image,
                           uint32_t mainStart, uint32_t flashEnd) {
  const std::vector<uint8_t> expected = test::FlashFromImage(image, flashEnd);
  const std::vector<uint8_t> flash = simulator.ReadFlash(0, flashEnd);
  ASSERT_EQ(flash.size(), expected.size());
  for (uint32_t address = mainStart; address < flashEnd; ++address) {
    if (address >= kLoaderAreaStart && address < 0xFE00) continue;
    ASSERT_EQ(flash[address], expected[address]) << std::hex << "at 0x" << address;
  }
  const sim::SimState state = simulator.State();
  ASSERT_EQ(state.vectors.size(), kVectorWordCount);
  for (uint32_t i = 0; i < kVectorWordCount; ++i) EXPECT_EQ(state.vectors[i], image.vectors[i]);
}

// The bytes the simulator has sent to the host so far.
uint32_t BytesToHost(const sim::Simulator& simulator) {
  uint32_t sent = 0;
  for (const sim::TranscriptEntry& entry : simulator.Transcript()) {
    if (entry.direction == sim::SimDirection::kSimToHost) sent += entry.bytes.size();
  }
  return sent;
}

// A damaged "+" after a "W" once made the host send the same frame again at
// the loader's advanced address: every later word shifted, reported as a
// success. With 1 % of the reply bytes damaged (seeded, so each run repeats),
// an update either fails or leaves exactly the image.
TEST_F(LoaderSimTest, DamagedRepliesNeverLeaveAShiftedImage) {
  for (uint32_t seed : {3u, 7u}) {
    SCOPED_TRACE(seed);
    sim::SimOptions options;
    options.faults = {{sim::SimFaultKind::kReplyNoise, 100}};
    options.noiseSeed = seed;
    auto simulator = Start(options);
    HostBSL bsl(&log);
    int32_t result = BSLConnect(bsl, simulator->SlavePath().c_str(), kBaud9600, false, 3);
    if (result > 0) result = BSLEraseFlash(bsl, 0x1100, 0xF9FF, false);
    if (result > 0) result = BSLSendFirmware(bsl, false);
    if (result > 0) result = BSLSendVectors(bsl);
    EXPECT_GT(simulator->State().noisyBytes, 0u);
    if (result > 0) ExpectFlashHoldsImage(*simulator, bsl.image, 0x1100, 0x10000);
  }
  // Every re-sent frame went out after "@" with its own address.
  EXPECT_NE(LogText().find("BSLSendFirmware got no acknowledgement for the words at"),
            std::string::npos);
}

// A damaged "+" after "V" may hide a loader that took the vectors: the host
// asks the firmware's identity first and finds the new firmware running,
// instead of sending "V" to it again.
TEST_F(LoaderSimTest, ADamagedVectorReplyFindsTheNewFirmware) {
  auto simulator = Start({});
  HostBSL bsl(&log);
  bsl.image.text = "@012001234ABCD";
  bsl.image.vectors.fill(0x1200);
  ASSERT_EQ(BSLConnect(bsl, simulator->SlavePath().c_str(), kBaud9600, false, 3), 110);
  ASSERT_GT(BSLEraseFlash(bsl, 0x1100, 0x1400, false), 0);
  ASSERT_GT(BSLSendFirmware(bsl, false), 0);
  // The next byte to the host, the "+" after "V", arrives with a bit flipped.
  simulator->SetFault({sim::SimFaultKind::kFlipBytes, BytesToHost(*simulator) + 1});
  simulator->ClearTranscript();
  EXPECT_EQ(BSLSendVectors(bsl), kResultOk);
  EXPECT_EQ(CountLines(HostLines(*simulator), 'V'), 1u);
  EXPECT_NE(simulator->HostBytes().find("get -ver\r"), std::string::npos);
  EXPECT_EQ(simulator->State().restarts, 1u);
  EXPECT_NE(LogText().find("BSLSendVectors found the new firmware running"), std::string::npos);
}

// A damaged "+" after a "W": the loader programmed the frame, so the frame
// sent again after its "@" is refused as already written. The host erases
// again and starts the upload over, and the flash ends up exactly the image.
TEST_F(LoaderSimTest, AFrameRefusedAfterADamagedAcknowledgementStartsTheUploadOver) {
  auto simulator = Start({});
  HostBSL bsl(&log);
  bsl.image.text = "@01200" + std::string(4 * 200, 'A') + "@01400" + std::string(4 * 3, '5');
  bsl.image.vectors.fill(0x1200);
  ASSERT_EQ(BSLConnect(bsl, simulator->SlavePath().c_str(), kBaud9600, false, 3), 110);
  ASSERT_GT(BSLEraseFlash(bsl, 0x1100, 0x1600, false), 0);
  // The "+\r" to the first "@" goes through, the "+" to the first "W" not.
  simulator->SetFault({sim::SimFaultKind::kFlipBytes, BytesToHost(*simulator) + 3});
  simulator->ClearTranscript();
  ASSERT_GT(BSLSendFirmware(bsl, false), 0);
  ASSERT_GT(BSLSendVectors(bsl), 0);
  ExpectFlashHoldsImage(*simulator, bsl.image, 0x1100, 0x1600);
  EXPECT_NE(LogText().find("BSLSendFirmware erases again and starts over (restart 1)"),
            std::string::npos);
  EXPECT_EQ(CountLines(HostLines(*simulator), 'X'), 3u);
}

// Without a recorded erase there is nothing to start over from: the refused
// frame fails the upload, never leaves a hole reported as success.
TEST_F(LoaderSimTest, AFrameRefusedAsWrittenFailsWithoutARecordedErase) {
  auto simulator = Start({});
  HostBSL bsl(&log);
  bsl.image.text = "@01200" + std::string(4 * 10, 'A');
  ASSERT_EQ(BSLConnect(bsl, simulator->SlavePath().c_str(), kBaud9600, false, 3), 110);
  ASSERT_GT(BSLEraseFlash(bsl, 0x1100, 0x1400, false), 0);
  bsl.flashEraseEnd = 0;
  simulator->SetFault({sim::SimFaultKind::kFlipBytes, BytesToHost(*simulator) + 3});
  EXPECT_EQ(BSLSendFirmware(bsl, false), kErrRefused);
  EXPECT_EQ(LogText().find("starts over"), std::string::npos);
}

TEST_F(LoaderSimTest, ProgramsTheBuiltInImageExactly) {
  auto simulator = Start({});
  HostBSL bsl(&log);
  RecordProgress(bsl);
  ASSERT_EQ(BSLConnect(bsl, simulator->SlavePath().c_str(), kBaud9600, true, 3), 110);
  EXPECT_EQ(bsl.loaderVersion, 110);
  EXPECT_EQ(simulator->HostBytes().rfind("boot ZUPH\r\rPg.0095\r", 0), 0u);

  EXPECT_GT(BSLEraseINFO(bsl, 0x1000, 2, 0x80, false), 0);
  EXPECT_GT(BSLEraseFlash(bsl, 0x1100, 0xF9FF, false), 0);
  std::vector<HookCall> erase = hookCalls;
  hookCalls.clear();
  EXPECT_GT(BSLSendFirmware(bsl, false), 0);
  EXPECT_GT(BSLSendVectors(bsl), 0);
  EXPECT_EQ(BSLDisconnect(bsl), kResultOk);

  ExpectFlashHoldsImage(*simulator, bsl.image, 0x1000, 0x10000);
  std::vector<std::string> lines = HostLines(*simulator);
  EXPECT_EQ(CountLines(lines, 'X'), 2u + 117u);
  EXPECT_EQ(CountLines(lines, '@'), 2u);
  EXPECT_EQ(CountLines(lines, 'V'), 1u);

  // Erase: before the 1st, 11th ... 111th segment, then the end.
  ASSERT_EQ(erase.size(), 13u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(erase[i].total, 116);
    EXPECT_EQ(erase[i].done, static_cast<int32_t>(10 * i));
    EXPECT_EQ(erase[i].phase, kProgressPhaseStep);
    EXPECT_EQ(erase[i].operation, 'X');
  }
  EXPECT_EQ(erase.back().done, 116);
  EXPECT_EQ(erase.back().phase, kProgressPhaseEnd);
  // Programming: at every 512 image characters, then the end.
  ASSERT_EQ(hookCalls.size(), 63u);
  EXPECT_EQ(hookCalls[61].done, 61 * 512);
  EXPECT_EQ(hookCalls.back().total, 31532);
  EXPECT_EQ(hookCalls.back().done, 31532);
  EXPECT_EQ(hookCalls.back().phase, kProgressPhaseEnd);
  EXPECT_EQ(hookCalls.back().operation, 'W');

  std::string text = LogText();
  for (const char* line :
       {"VarnBSL: BSLInvocation successful (1 tries)",
        "VarnBSL: BSLConnect connected to device running VarnBSL version 110",
        "VarnBSL: BSLEraseINFO successful: 2 segments @ 1100 (",
        "VarnBSL: BSLEraseFlash successful: segment 1100 to F9FF (",
        "VarnBSL: BSLSendFirmware successful (", "VarnBSL: BSLSendVectors successful"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(LoaderSimTest, ProgramsAFileImageWithFiveDigitAddresses) {
  // 130 words at 0x2100, a block above 0xFFFF with an odd byte count, and
  // a block in the loader's area that must not be sent.
  std::string file = "@2100\n";
  for (int i = 0; i < 260; ++i) file += "A5 ";
  file += "\n@FA00\n01 02\n@12344\n01 02 03\n@FFE0\n";
  for (int i = 0; i < 32; ++i) file += i % 2 == 0 ? "00 " : "21 ";
  file += "\nq\n";
  std::string path = folder.Write("W4X 4-20.txt", file);

  sim::SimOptions options;
  options.type = "W4X";
  options.version = "4.10";
  auto simulator = Start(options);
  HostBSL bsl(&log);
  ASSERT_EQ(BSLLoadTIFile(bsl, path.c_str()), kResultOk);
  EXPECT_EQ(bsl.firmwareType, 15);
  EXPECT_EQ(bsl.firmwareVersion, 420);
  ASSERT_EQ(BSLConnect(bsl, simulator->SlavePath().c_str(), kBaud57600, false, 3), 110);
  EXPECT_GT(BSLEraseINFO(bsl, 0x1000, 3, 64, true), 0);
  EXPECT_GT(BSLEraseFlash(bsl, 0x2100, 0x1FF00, true), 0);
  EXPECT_GT(BSLSendFirmware(bsl, true), 0);
  EXPECT_GT(BSLSendVectors(bsl), 0);
  BSLDisconnect(bsl);

  ExpectFlashHoldsImage(*simulator, bsl.image, 0x2100, 0x1FF00);
  EXPECT_EQ(simulator->ReadFlash(0x12344, 4), (std::vector<uint8_t>{1, 2, 3, 0xFF}));
  std::vector<std::string> lines = HostLines(*simulator);
  EXPECT_EQ(CountLines(lines, 'X'), 3u + 237u);
  std::vector<std::string> sent;
  for (const std::string& line : lines) {
    if (!line.empty() && (line[0] == '@' || line[0] == 'W')) sent.push_back(line);
  }
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].substr(0, 7), "@02100.");
  EXPECT_EQ(sent[1].size(), 1u + 512u + 5u);
  EXPECT_EQ(sent[2].substr(0, 10), "WA5A5A5A5.");
  EXPECT_EQ(sent[3].substr(0, 7), "@12344.");
  EXPECT_EQ(sent[4].substr(0, 9), "W0201FF03");
}

TEST_F(LoaderSimTest, InvocationPaths) {
  struct Case {
    const char* name;
    bool loaderPresent;
    sim::SimMode startMode;
    std::vector<sim::SimFault> faults;
    uint32_t tries;
    int32_t result;
    size_t boots;
    const char* logLine;
  };
  using sim::SimFaultKind;
  const Case cases[] = {
      {"no loader stops at once",
       false,
       sim::SimMode::kFirmware,
       {},
       3,
       kErrNoLoader,
       1,
       "BSLInvocation failed with error -112"},
      {"loader already active",
       true,
       sim::SimMode::kLoaderConnected,
       {},
       3,
       kResultOk,
       1,
       "BSLInvocation found the VarnBSL already active"},
      {"no $ prompt",
       true,
       sim::SimMode::kFirmware,
       {{SimFaultKind::kSilenceFromByte, 11}},
       1,
       kErrNoLoader,
       1,
       "BSLInvocation failed with error -112"},
      {"no # after P",
       true,
       sim::SimMode::kFirmware,
       {{SimFaultKind::kSilenceFromByte, 12}},
       1,
       kErrLoaderUnexpected,
       1,
       "BSLInvocation failed with error -110"},
      {"ERROR, then success",
       true,
       sim::SimMode::kFirmware,
       {{SimFaultKind::kErrorAnswers, 1}},
       3,
       kResultOk,
       2,
       "BSLInvocation successful (2 tries)"},
      {"no tries",
       true,
       sim::SimMode::kFirmware,
       {},
       0,
       kErrNoAnswerLastTry,
       0,
       "BSLInvocation failed with error -22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimOptions options;
    options.loaderPresent = c.loaderPresent;
    options.startMode = c.startMode;
    options.faults = c.faults;
    auto simulator = Start(options);
    HostBSL bsl(&log);
    OpenPort(bsl, *simulator, c.tries);
    EXPECT_EQ(BSLInvocation(bsl, kBaud9600), c.result);
    EXPECT_EQ(CountText(simulator->HostBytes(), "boot ZUPH\r"), c.boots);
    EXPECT_NE(LogText().find(c.logLine), std::string::npos);
  }
}

TEST_F(LoaderSimTest, CheckTellsTheLoaderState) {
  struct Case {
    sim::SimMode mode;
    int32_t result;
  };
  const Case cases[] = {
      {sim::SimMode::kLoaderWaiting, kErrLoaderWaiting},
      {sim::SimMode::kLoaderConnected, kErrLoaderActive},
      {sim::SimMode::kFirmware, kErrPortClosed},
  };
  for (const Case& c : cases) {
    sim::SimOptions options;
    options.startMode = c.mode;
    auto simulator = Start(options);
    HostBSL bsl(&log);
    EXPECT_EQ(BSLCheck(bsl, simulator->SlavePath().c_str(), kBaud9600), c.result);
    EXPECT_TRUE(bsl.portOpen);
  }
}

TEST_F(LoaderSimTest, ConnectsToALoaderLeftRunning) {
  sim::SimOptions options;
  options.startMode = sim::SimMode::kLoaderConnected;
  options.loaderVersion = 123;
  auto simulator = Start(options);
  HostBSL bsl(&log);
  EXPECT_EQ(BSLConnect(bsl, simulator->SlavePath().c_str(), kBaud9600, false, 3), 123);
  EXPECT_NE(simulator->HostBytes().find("g.0095\r"), std::string::npos);

  options.startMode = sim::SimMode::kFirmware;
  options.loaderPresent = false;
  auto noLoader = Start(options);
  HostBSL other(&log);
  EXPECT_EQ(BSLConnect(other, noLoader->SlavePath().c_str(), kBaud9600, false, 3), kErrNoLoader);
  EXPECT_FALSE(other.portOpen);
  EXPECT_NE(LogText().find("BSLConnect failed to connect to device (error -112)"),
            std::string::npos);
}

TEST_F(LoaderSimTest, RefusalsStopsAndSilence) {
  auto simulator = Start({});
  HostBSL bsl(&log);
  ASSERT_EQ(BSLConnect(bsl, simulator->SlavePath().c_str(), kBaud9600, true, 3), 110);

  // A refusal on every try ends the operation after the tries.
  simulator->SetFault({sim::SimFaultKind::kLoaderRefuses, 0});
  simulator->ClearTranscript();
  EXPECT_EQ(BSLEraseINFO(bsl, 0x1000, 2, 0x80, false), kErrRefused);
  EXPECT_EQ(CountLines(HostLines(*simulator), 'X'), kBSLFrameTries);
  EXPECT_NE(LogText().find("BSLEraseINFO failed with error -1 ("), std::string::npos);
  simulator->ClearFaults();

  // A stop from the hook sends nothing more and still ends the progress.
  ASSERT_GT(BSLEraseFlash(bsl, 0x1100, 0xF9FF, false), 0);
  RecordProgress(bsl, 3);
  hookCalls.clear();
  simulator->ClearTranscript();
  EXPECT_EQ(BSLSendFirmware(bsl, false), kErrCancelled);
  std::vector<std::string> lines = HostLines(*simulator);
  EXPECT_EQ(CountLines(lines, '@'), 1u);
  EXPECT_EQ(CountLines(lines, 'W'), 1u);
  ASSERT_EQ(hookCalls.size(), 4u);
  EXPECT_EQ(hookCalls.back().phase, kProgressPhaseEnd);
  EXPECT_EQ(hookCalls.back().done, 31532);

  // No reply at all: the text form reports the silence, the word form -1.
  simulator->SetFault({sim::SimFaultKind::kCablePulled, simulator->State().steps + 1});
  BSLReply reply;
  EXPECT_EQ(BSLCommand(bsl, 'g', nullptr, 0, '\r', &reply), kErrPortClosed);
  uint32_t address = 0x1000;
  EXPECT_EQ(BSLCommand(bsl, 'X', &address, 1, '\r', &reply, false), kErrRefused);
  EXPECT_EQ(reply.length, 0u);
  // A few silent rounds of "V" and identity queries end the vector write
  // before its tries are spent.
  EXPECT_LT(BSLSendVectors(bsl), 0);
  EXPECT_NE(LogText().find("BSLSendVectors heard nothing from the instrument 3 times"),
            std::string::npos);
}

}  // namespace
}  // namespace varn

// Whole updates through the varnbsl-cli program against the simulated
// instrument: what a production bench or a service script does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "builtin_firmware.h"
#include "child_process.h"
#include "varnsim.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using sim::SimOptions;
using sim::Simulator;
using test::ChildResult;
using test::RunChild;

// Run limits for RunChild in milliseconds: two minutes for a full update, thirty seconds for the
// shorter commands.
constexpr int kUpdateTimeoutMs = 120000;
constexpr int kQuickTimeoutMs = 30000;
// 32 bytes from 0xFFE0 give 16 two-byte vectors that end at 0xFFFF.
constexpr uint32_t kVectorBase = 0xFFE0;
constexpr uint32_t kVectorBytes = 32;

// A firmware image as bytes by address, and the same as a TI-Text file.
struct TestImage {
  // Checked one address at a time against the simulator's flash by ExpectFlashHolds.
  std::map<uint32_t, uint8_t> bytes;
  std::string tiText;
};

// Blocks of program bytes (a made-up but not uniform pattern) and a vector
// table whose entries point at the first block, written 16 bytes a line as
// TI-Text. The instrument's self-check wants its reset vector in programmed
// code.
TestImage MakeImage(const std::vector<std::pair<uint32_t, uint32_t>>& blocks, uint32_t seed) {
  TestImage image;
  std::string text;
  // Writes "@" and the start address in hex, then each byte as two hex digits, with a line break
  // after every 16th byte and after the last; start 0x1100 with 1000 bytes gives 62 full lines and
  // one line of 8.
  auto addBlock = [&](uint32_t start, const std::vector<uint8_t>& data) {
    char line[16];
    std::snprintf(line, sizeof line, "@%X\n", start);
    text += line;
    for (size_t i = 0; i < data.size(); ++i) {
      image.bytes[start + static_cast<uint32_t>(i)] = data[i];
      std::snprintf(line, sizeof line, "%02X%c", data[i],
                    (i % 16 == 15 || i + 1 == data.size()) ? '\n' : ' ');
      text += line;
    }
  };
  for (const auto& [start, count] : blocks) {
    std::vector<uint8_t> data(count);
    for (uint32_t i = 0; i < count; ++i) {
      // Cut to 8 bits: for start 0x1100 and seed 1, (0x110 * 7 + 1) & 0xFF = 0x71, and the next
      // byte is 0x7E.
      data[i] = static_cast<uint8_t>((start >> 4) * 7 + i * 13 + seed);
    }
    addBlock(start, data);
  }
  std::vector<uint8_t> vectors;
  for (uint32_t v = 0; v < kVectorBytes / 2; ++v) {
    // Every vector is the first block's start, low byte first; 0x1100 becomes 00 11.
    vectors.push_back(static_cast<uint8_t>(blocks.front().first & 0xFF));
    vectors.push_back(static_cast<uint8_t>(blocks.front().first >> 8));
  }
  addBlock(kVectorBase, vectors);
  // The "q" line ends the TI-Text file.
  image.tiText = text + "q\n";
  return image;
}

// The built-in image text: "@" and five address digits, then words as four
// digits, high byte first; vectors apart.
TestImage BuiltInImage() {
  TestImage image;
  std::string text(kBuiltInImageText, kBuiltInImageTextChars);
  uint32_t address = 0;
  // An "@" takes the next five hex digits as the address; any other position is a four-digit word
  // stored low byte at the address and high byte above it, so "@01200" then "ABCD" puts CD at
  // 0x1200 and AB at 0x1201.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '@') {
      address = std::stoul(text.substr(i + 1, 5), nullptr, 16);
      i += 6;
      continue;
    }
    uint32_t word = std::stoul(text.substr(i, 4), nullptr, 16);
    image.bytes[address] = static_cast<uint8_t>(word & 0xFF);
    image.bytes[address + 1] = static_cast<uint8_t>(word >> 8);
    address += 2;
    i += 4;
  }
  // The vectors are not in the text; they are laid at kVectorBase from kBuiltInVectors, two bytes
  // each, low byte first.
  for (uint32_t v = 0; v < kBuiltInVectorCount; ++v) {
    image.bytes[kVectorBase + 2 * v] = static_cast<uint8_t>(kBuiltInVectors[v] & 0xFF);
    image.bytes[kVectorBase + 2 * v + 1] = static_cast<uint8_t>(kBuiltInVectors[v] >> 8);
  }
  return image;
}

// Trailing line breaks are dropped first, so "x\nresult -2\n" gives "result -2"; text without a
// line break comes back whole, and empty text gives empty.
std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id and test name and cleared first, so tests running side by side and
    // leftovers of an earlier run do not mix.
    home_ = fs::temp_directory_path() /
            ("varn_e2e_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  Simulator& StartSim(SimOptions options) {
    // Replaces and destroys any earlier simulator; Start must return 1.
    sim_ = std::make_unique<Simulator>(std::move(options));
    EXPECT_EQ(sim_->Start(), 1);
    return *sim_;
  }

  ChildResult Cli(const std::vector<std::string>& args, int timeoutMs = kUpdateTimeoutMs,
                  bool errReaderGone = false, const test::ChildWatcher& watch = {}) {
    // HOME and the XDG folders point into home_, so the CLI's settings and data folder stay in the
    // test's directory. VARNBSL_PORTS is ports_ when set, else COM20 mapped to the simulator's
    // slave path, else empty.
    std::map<std::string, std::string> env = {
        {"HOME", home_.string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"XDG_DATA_HOME", (home_ / "data").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"VARNBSL_PORTS", !ports_.empty() ? ports_
                          : sim_          ? "COM20=" + sim_->SlavePath()
                                          : ""},
    };
    return RunChild(VARNBSL_CLI_PATH, args, env, timeoutMs, errReaderGone, watch);
  }

  // Under the XDG_DATA_HOME that Cli sets.
  fs::path DataFolder() const { return home_ / "data" / "Varnock" / "VarnBSL"; }

  std::string WriteFile(const std::string& name, const std::string& text) {
    fs::path path = home_ / name;
    // The temporary stream is flushed and closed at the end of the statement, so the file is whole
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  void ExpectFlashHolds(const TestImage& image) {
    size_t wrong = 0;
    for (const auto& [address, byte] : image.bytes) {
      // Mismatches are counted rather than stopping at the first, so one failure reports how many
      // bytes differ.
      std::vector<uint8_t> got = sim_->ReadFlash(address, 1);
      if (got.size() != 1 || got[0] != byte) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "of " << image.bytes.size() << " bytes differ in the flash";
  }

  // The settings the updater saves for a type must come back; the instrument
  // itself reset them all when it was reprogrammed.
  static void ExpectSettingsKept(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after,
                                 const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      auto b = before.find(key);
      auto a = after.find(key);
      // A fatal assertion here leaves only this helper; the calling test goes on.
      ASSERT_NE(b, before.end()) << key;
      ASSERT_NE(a, after.end()) << key;
      EXPECT_EQ(a->second, b->second) << key;
    }
  }

  fs::path home_;
  std::unique_ptr<Simulator> sim_;
  std::string ports_;  // VARNBSL_PORTS when set, else COM20 is sim_
};

TEST_F(CliEndToEnd, BuiltInImageUpdatesFieldHarborKeepingItsSettings) {
  SimOptions options;
  options.type = "FH";
  options.version = "1.05";
  options.newVersion = "1.10";
  Simulator& sim = StartSim(options);
  // Taken before the run, since the reprogrammed instrument resets its settings.
  std::map<std::string, std::string> before = sim.State().settings;

  ChildResult r = Cli({"update", "--port", "COM20"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("Data Erase Warning: WARNING"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Successfully updated firmware in"), std::string::npos) << r.err;

  sim::SimState after = sim.State();
  ExpectFlashHolds(BuiltInImage());
  // A FieldHarbor's command set covers its name, serial number and radio.
  ExpectSettingsKept(before, after.settings, {"i", "sn", "rch", "rsch"});
  EXPECT_TRUE(after.dataErased);
  EXPECT_EQ(after.version, "1.10");
  // After a successful update the saved settings file is gone from the data folder.
  EXPECT_FALSE(fs::exists(DataFolder() / "FieldHarbor.settings.txt"));
}

// A bench of two FieldHarbors on two ports, updated at once by two
// processes; the one on COM21 is cut after its restart and updated again.
// Each ends with its own settings, and only the error file is left.
TEST_F(CliEndToEnd, TwoInstrumentsOfOneTypeUpdatedAtOnceKeepTheirOwnSettings) {
  auto harbor = [](const char* name, const char* serial, const char* channel) {
    SimOptions options;
    options.type = "FH";
    options.version = "1.05";
    options.newVersion = "1.10";
    options.deviceName = name;
    options.settings = {{"sn", serial}, {"rch", channel}};
    return options;
  };
  SimOptions cutOptions = harbor("HARBOR2", "SN-B-2", "5");
  cutOptions.faults = {{sim::SimFaultKind::kSilenceAfterRestart, 0}};
  Simulator first(harbor("HARBOR1", "SN-A-1", "2"));
  Simulator cut(cutOptions);
  ASSERT_EQ(first.Start(), 1);
  ASSERT_EQ(cut.Start(), 1);
  // Both mappings are joined by ';' so each process sees both instruments; sim_ stays empty here.
  ports_ = "COM20=" + first.SlavePath() + ";COM21=" + cut.SlavePath();
  const std::map<std::string, std::string> firstBefore = first.State().settings;
  const std::map<std::string, std::string> cutBefore = cut.State().settings;

  ChildResult cutRun;
  // The second process runs on its own thread so both updates overlap; cutRun is read only after
  // join.
  std::thread other([&] { cutRun = Cli({"update", "--port", "COM21"}); });
  ChildResult firstRun = Cli({"update", "--port", "COM20"});
  other.join();
  EXPECT_EQ(firstRun.exitStatus, 0) << firstRun.err;
  EXPECT_EQ(cutRun.exitStatus, 1) << cutRun.err;
  EXPECT_NE(cutRun.err.find("Your FieldHarbor has no working firmware now."), std::string::npos)
      << cutRun.err;

  // With the fault cleared, the second run finds the unfinished update left by the cut run and
  // restores its saved settings.
  cut.ClearFaults();
  cutRun = Cli({"update", "--port", "COM21"});
  EXPECT_EQ(cutRun.exitStatus, 0) << cutRun.err;
  EXPECT_NE(cutRun.err.find("Unfinished Update: An unfinished update of FieldHarbor SN-B-2 was "
                            "found; its saved settings will be restored."),
            std::string::npos)
      << cutRun.err;

  const std::vector<std::string> keys = {"i", "sn", "rch", "rsch"};
  ExpectSettingsKept(firstBefore, first.State().settings, keys);
  ExpectSettingsKept(cutBefore, cut.State().settings, keys);
  for (const Simulator* s : {&first, &cut}) {
    EXPECT_EQ(s->State().version, "1.10");
    EXPECT_TRUE(s->State().dataErased);
  }
  std::vector<std::string> left;
  // Only the errors file may remain: no settings or update file for either serial number.
  for (const auto& entry : fs::directory_iterator(DataFolder())) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"FieldHarbor Firmware Updater.errors.txt"});
}

TEST_F(CliEndToEnd, FileImagesUpdateEachFamily) {
  struct Case {
    const char* type;
    const char* oldVersion;
    const char* fileName;
    const char* newVersion;
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    bool erasesData;
  };
  const Case cases[] = {
      {"QV30", "1.17", "QV30 2-05.txt", "2.05", {{0x1100, 1000}, {0xE000, 65}}, true},
      // The large-memory instrument: loader at 57600, five-digit addresses.
      {"W4X", "1.00", "W4X 1-20.txt", "1.20", {{0x2100, 600}, {0x10000, 301}}, true},
      {"FM", "1.10", "FM 1-50.txt", "1.50", {{0x1100, 512}}, true},
      {"TZ", "2.00", "TZ 2-10.txt", "2.10", {{0x4000, 700}}, true},
  };
  // Raised per case so each family gets a different image.
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SimOptions options;
    options.type = c.type;
    options.version = c.oldVersion;
    options.newVersion = c.newVersion;
    Simulator& sim = StartSim(options);
    std::map<std::string, std::string> before = sim.State().settings;
    TestImage image = MakeImage(c.blocks, seed++);
    std::string file = WriteFile(c.fileName, image.tiText);

    // --firmware needs --rep or --factory, as the usage case below checks.
    ChildResult r = Cli({"update", "--port", "COM20", "--rep", "--firmware", file});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    sim::SimState after = sim.State();
    ExpectFlashHolds(image);
    EXPECT_EQ(after.version, c.newVersion);
    // These families keep every setting, not only chosen keys.
    EXPECT_EQ(after.settings, before);
    EXPECT_EQ(after.dataErased, c.erasesData);
    // Destroys this simulator before the next case starts its own.
    sim_.reset();
  }
}

TEST_F(CliEndToEnd, RefusedUpdatesExitOneWithTheirNoticeAndResult) {
  struct Case {
    const char* type;
    int32_t battery;
    const char* notice;
    const char* result;
  };
  const Case cases[] = {
      {"QV30", 85,
       "Wrong Device: The FieldHarbor Firmware Updater expected to find a "
       "FieldHarbor; however, it found a Qv30.",
       "result -121"},
      {"FH", 9, "Batteries Too Low: The battery power is too low!", "result -130"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SimOptions options;
    options.type = c.type;
    // Each type starts at an old version of its own.
    options.version = c.type == std::string("FH") ? "1.05" : "1.17";
    options.batteryPercent = c.battery;
    Simulator& sim = StartSim(options);
    ChildResult r = Cli({"update", "--port", "COM20"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find(c.notice), std::string::npos) << r.err;
    // The last line of standard error is "result" and the code.
    EXPECT_EQ(LastLine(r.err), c.result);
    // The refusal comes before any erase.
    EXPECT_TRUE(sim.State().erasedSegments.empty()) << "nothing may be erased";
    EXPECT_FALSE(sim.State().dataErased);
    sim_.reset();
  }
}

TEST_F(CliEndToEnd, RunEndsNormallyWhenTheReaderOfItsOutputIsGone) {
  // A log pipe that closes must not kill the program mid-run (in a real
  // update: mid-programming); the run goes on to its own exit status.
  SimOptions options;
  options.type = "QV30";
  options.version = "1.17";
  StartSim(options);
  // The third argument closes the reader of the child's standard error before it writes; exit 1
  // shows the run reached its own end rather than being ended by a signal.
  ChildResult r = Cli({"update", "--port", "COM20"}, kQuickTimeoutMs, true);
  EXPECT_EQ(r.exitStatus, 1) << "-1: ended by a signal";
}

// Signals during the upload. A first Ctrl+C only warns and the update goes
// on to its end; a second one ends the program, and the instrument's
// settings stay in the data folder for the next run. A terminal that closes
// does not cut the update.
TEST_F(CliEndToEnd, SignalsDuringTheUploadDoNotCutItUnasked) {
  const std::string warning = "Don't Quit Now!: The FieldHarbor Firmware Updater is updating";
  struct Case {
    const char* name;
    std::vector<int> signals;  // the first when uploading, the next after the warning
    bool completes;
  };
  const Case cases[] = {
      {"one Ctrl+C", {SIGINT}, true},
      {"two Ctrl+C", {SIGINT, SIGINT}, false},
      {"the terminal closes", {SIGHUP}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so files left by an earlier case, such as the two-Ctrl+C one, do not count.
    fs::remove_all(DataFolder());
    SimOptions options;
    options.newVersion = "1.10";
    StartSim(options);
    size_t sent = 0;
    // Called after each chunk of output: the first signal waits for the upload message, each later
    // one for the warning, and sent makes sure each is sent once.
    auto signal = [&](int pid, const ChildResult& sofar) {
      if (sent == c.signals.size()) return;
      const char* awaited = sent == 0 ? "Uploading new firmware code" : warning.c_str();
      if (sofar.err.find(awaited) == std::string::npos) return;
      kill(pid, c.signals[sent++]);
    };
    ChildResult r = Cli({"update", "--port", "COM20"}, kUpdateTimeoutMs, false, signal);
    ASSERT_EQ(sent, c.signals.size()) << r.err;
    // The warning must appear exactly when the first signal is SIGINT; SIGHUP gives none.
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.signals[0] == SIGINT) << r.err;
    if (c.completes) {
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_EQ(sim_->State().version, "1.10");
    } else {
      // Ended by the signal, so exitStatus stays -1 and signal holds SIGINT.
      EXPECT_EQ(r.signal, SIGINT) << r.err;
      EXPECT_TRUE(fs::exists(DataFolder() / "FieldHarbor SN-FH-0417.settings.txt"));
      EXPECT_TRUE(fs::exists(DataFolder() / "FieldHarbor SN-FH-0417.update.txt"));
    }
  }
}

TEST_F(CliEndToEnd, PortsIdentifyAndCheckFile) {
  SimOptions options;
  options.type = "FH";
  options.version = "1.05";
  StartSim(options);

  ChildResult ports = Cli({"ports"}, kQuickTimeoutMs);
  EXPECT_EQ(ports.exitStatus, 0);
  // One tab-separated line: name, description, slave path, then two empty fields.
  EXPECT_NE(ports.out.find("COM20\tCOM20 Communications Port\t" + sim_->SlavePath() + "\t\t\n"),
            std::string::npos)
      << ports.out;

  ChildResult identify = Cli({"identify", "--port", "COM20"}, kQuickTimeoutMs);
  EXPECT_EQ(identify.exitStatus, 0) << identify.err;
  // The version is given without its dot: "1.05" becomes 105.
  EXPECT_EQ(identify.out, "type=FH name=FieldHarbor version=105 updatable=1\n");

  ChildResult missing = Cli({"identify", "--port", "/dev/varnbsl-absent"}, kQuickTimeoutMs);
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.err, "identify: port /dev/varnbsl-absent does not exist\nresult -2\n");

  {
    // Another program holds the port.
    int holder = open(sim_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    ChildResult busy = Cli({"identify", "--port", "COM20"}, kQuickTimeoutMs);
    close(holder);
    EXPECT_EQ(busy.exitStatus, 1);
    EXPECT_EQ(busy.err, "identify: port COM20 is in use by another program\nresult -5\n");
  }

  ChildResult check =
      Cli({"check-file", std::string(VARNBSL_FIRMWARE_DIR) + "/" + kBuiltInTIFileName},
          kQuickTimeoutMs);
  EXPECT_EQ(check.exitStatus, 0) << check.err;
  // The length 31532 matches the built-in text's layout checked in builtin_firmware_test.
  EXPECT_NE(check.out.find("type=FH\nversion=110\nlength=31532\nsum=1714154\nvectors="),
            std::string::npos)
      << check.out;

  ChildResult bad = Cli({"check-file", WriteFile("bad.txt", "not firmware\n")}, kQuickTimeoutMs);
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_NE(bad.err.find("not a valid TI-Text firmware file"), std::string::npos);
  EXPECT_EQ(LastLine(bad.err), "result -100");

  ChildResult usage = Cli({"update", "--firmware", "x.txt", "--port", "COM20"}, kQuickTimeoutMs);
  // A usage error exits 2 and prints no "result" line.
  EXPECT_EQ(usage.exitStatus, 2);
  EXPECT_EQ(usage.err, "varnbsl-cli: --firmware needs --rep or --factory\n");
}

TEST_F(CliEndToEnd, DemoRunsToSuccess) {
  // No simulator is started, so VARNBSL_PORTS is empty and --demo needs no port.
  ChildResult r = Cli({"update", "--demo"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("Successfully updated firmware in"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace varn

// The update run against the simulated instrument over a real
// pseudo-terminal, with a recorder in place of the window.
#include "update_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_firmware_file.h"
#include "recorder_ui.h"
#include "ti_text_fixture.h"
#include "varnsim.h"

namespace varn {
namespace {

using sim::SimFault;
using sim::SimFaultKind;
using sim::SimMode;
using sim::SimOptions;
using test::RecorderUI;

// The run's pauses (restart wait, reconnect pauses) are recorded and kept
// short: the simulator restarts within its restartMs.
constexpr uint32_t kTestPauseCapMs = 300;
std::vector<uint32_t> gPauses;
std::function<void(uint32_t)> gOnPause;

int32_t RecordedPause(uint32_t ms) {
  gPauses.push_back(ms);
  if (gOnPause) gOnPause(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kTestPauseCapMs)));
  return 0;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests
    folder_ = std::filesystem::temp_directory_path() /
              ("varn_run_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    state_.dataFolder = folder_.string();
    AppObjectsCreate(objects_, (folder_ / "errors.txt").string(), true);
    AppSetBuiltInTarget(state_, objects_);
    UpdateRunBind(run_, objects_, ui_);
    run_.pause = &RecordedPause;
    gPauses.clear();
    gOnPause = nullptr;
  }

  void TearDown() override {
    gOnPause = nullptr;
    AppObjectsDestroy(objects_);
    sim_.reset();
    std::filesystem::remove_all(folder_);
  }

  void StartSim(SimOptions options) {
    sim_ = std::make_unique<sim::Simulator>(std::move(options));
    ASSERT_EQ(sim_->Start(), kResultOk);
    state_.commPort = sim_->SlavePath();
  }

  int32_t Run() {
    ui_ = RecorderUI{};
    return UpdateRunExecute(run_, UpdateRunSetupFrom(state_));
  }

  // The simulated FieldHarbor's serial number names its safety copy.
  std::filesystem::path SettingsFile() const {
    return folder_ / "FieldHarbor SN-FH-0417.settings.txt";
  }
  std::filesystem::path RecordFile() const { return folder_ / "FieldHarbor SN-FH-0417.update.txt"; }
  // The one settings file of earlier versions.
  std::filesystem::path LeftoverFile() const { return folder_ / "FieldHarbor.settings.txt"; }
  // Everything in the data folder but the log.
  std::vector<std::string> LeftFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().filename() != "errors.txt") names.push_back(entry.path().filename());
    }
    return names;
  }
  std::string Log() const { return ReadFile(folder_ / "errors.txt"); }
  bool Erased() const { return !sim_->State().erasedSegments.empty(); }

  std::filesystem::path folder_;
  AppState state_;
  AppObjects objects_;
  RecorderUI ui_;
  UpdateRun run_;
  std::unique_ptr<sim::Simulator> sim_;
};

TEST_F(UpdateRunTest, FullUpdateProgramsRestoresErasesAndCleansUp) {
  StartSim(SimOptions{});
  const auto before = sim_->State().settings;
  ASSERT_EQ(Run(), kResultOk);

  const sim::SimState after = sim_->State();
  EXPECT_TRUE(ui_.notices.empty()) << ui_.notices.front().caption << ui_.notices.front().text;
  EXPECT_TRUE(ui_.questions.empty());  // equal versions load again without asking
  EXPECT_EQ(after.mode, SimMode::kFirmware);
  EXPECT_EQ(after.restarts, 1u);
  EXPECT_EQ(after.programmedWords.size(), 7869u + 11u);
  // The flash holds the built-in image: its first block starts "@01200"
  // with words written high byte first; the flash keeps them low byte first.
  const std::string& image = objects_.loader->image.text;
  ASSERT_EQ(image.compare(0, 6, "@01200"), 0);
  const std::vector<uint8_t> flash = sim_->ReadFlash(0x1200, 4);
  for (std::size_t word = 0; word < 2; ++word) {
    const uint32_t value = std::stoul(image.substr(6 + word * 4, 4), nullptr, 16);
    EXPECT_EQ(flash[word * 2], value & 0xFF);
    EXPECT_EQ(flash[word * 2 + 1], value >> 8);
  }
  ASSERT_EQ(after.vectors.size(), objects_.loader->image.vectors.size());
  for (std::size_t i = 0; i < after.vectors.size(); ++i) {
    EXPECT_EQ(after.vectors[i], objects_.loader->image.vectors[i]);
  }
  EXPECT_TRUE(after.dataErased);
  EXPECT_EQ(after.settings.at("i"), before.at("i"));
  EXPECT_EQ(after.settings.at("sn"), before.at("sn"));
  EXPECT_TRUE(LeftFiles().empty());
  EXPECT_TRUE(Contains(Log(), "VarnBSL Host: Finished updating device in "));
  EXPECT_EQ(gPauses, std::vector<uint32_t>{6000});

  const std::vector<std::string> expected = {"Connecting to FieldHarbor...",
                                             "Checking battery power...",
                                             "Saving settings for this FieldHarbor...",
                                             "Starting the firmware loader...",
                                             "Erasing firmware memory...",
                                             "Uploading new firmware code...",
                                             "Restarting the FieldHarbor, please wait...",
                                             "Checking new firmware...",
                                             "Restoring settings...",
                                             "Erasing old data..."};
  ASSERT_EQ(ui_.statuses.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ui_.statuses[i], expected[i]);
  EXPECT_TRUE(Contains(ui_.statuses.back(), "Successfully updated firmware in "));
  EXPECT_EQ(ui_.hints.back(), "You may disconnect your FieldHarbor now.");

  // 2, 4 after connection and battery, 6 loader, 8 erase, +1 per ten
  // segments, 21 upload, about 90, then 92 ... 100.
  const std::vector<int32_t> start = {0, 2, 4, 6, 8, 9};
  ASSERT_GT(ui_.progress.size(), start.size());
  EXPECT_TRUE(std::equal(start.begin(), start.end(), ui_.progress.begin()));
  const std::vector<int32_t> end = {92, 94, 96, 98, 100};
  EXPECT_TRUE(std::equal(end.rbegin(), end.rend(), ui_.progress.rbegin()));
  EXPECT_NE(std::find(ui_.progress.begin(), ui_.progress.end(), 21), ui_.progress.end());
  EXPECT_EQ(ui_.ends, 1);
}

TEST_F(UpdateRunTest, ChecksBeforeTheUpdateStopWithTheirDialog) {
  struct Case {
    const char* name;
    std::string type;
    std::string version;
    int32_t battery;
    int32_t result;
    const char* caption;
    const char* textPart;
  };
  const Case cases[] = {
      {"wrong device", "QV30", "1.17", 85, kErrWrongDevice, "Wrong Device",
       "expected to find a FieldHarbor;\nhowever, it found a Qv30."},
      {"too old", "FH", "1.04", 85, kErrNoAnswer, "Connection Error",
       "does not support your FieldHarbor\nrunning version 104."},
      {"battery 9 %", "FH", "1.10", 9, kErrLowBattery, "Batteries Too Low",
       "The battery power is too low!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions options;
    options.type = c.type;
    options.version = c.version;
    options.batteryPercent = c.battery;
    StartSim(options);
    EXPECT_EQ(Run(), c.result);
    ASSERT_EQ(ui_.notices.size(), 1u);
    EXPECT_EQ(ui_.notices[0].caption, c.caption);
    EXPECT_EQ(ui_.notices[0].kind, NoticeKind::kError);
    EXPECT_TRUE(Contains(ui_.notices[0].text, c.textPart)) << ui_.notices[0].text;
    EXPECT_FALSE(Erased());
    EXPECT_EQ(sim_->State().mode, SimMode::kFirmware);
    EXPECT_FALSE(ui_.statusVisible);
    EXPECT_EQ(ui_.progress.back(), 0);
    EXPECT_EQ(ui_.hints.back(), "Connect FieldHarbor to computer comm port.");
  }
}

// Past the flash change, the closing notice and the status line also say
// what state the instrument is left in and where its settings are.
TEST_F(UpdateRunTest, FailuresOnTheWayShowTheirDialogAndKeepTheSettingsFile) {
  struct Case {
    const char* name;
    SimFault fault;
    const char* atStatus;  // set the fault when the run shows this; null: from the start
    int32_t result;
    const char* caption;
    const char* textPart;
    const char* stateLine;  // null: the instrument is unchanged
    const char* status;
  };
  const std::string safe =
      "Running this updater again completes the update; its settings are "
      "safe in \"" +
      SettingsFile().string() + "\".";
  const Case cases[] = {
      {"no loader",
       {SimFaultKind::kNoLoader, 0},
       nullptr,
       kErrNoLoader,
       "Firmware Loader Error",
       "This FieldHarbor does not have a working firmware loader.",
       nullptr,
       nullptr},
      {"cable pulled while uploading",
       {SimFaultKind::kSilenceFromByte, 0},
       "Uploading new firmware code...",
       kErrPortClosed,
       "Firmware Upload Error",
       "encountered an error working with your FieldHarbor",
       "Your FieldHarbor has no working firmware now. ",
       "No working firmware: please run the updater again."},
      {"corrupt code",
       {SimFaultKind::kCodeCorrupt, 0},
       nullptr,
       kErrRefused,
       "Firmware Error",
       "The new firmware for your FieldHarbor is corrupt!",
       "Your FieldHarbor has no working firmware now. ",
       "No working firmware: please run the updater again."},
      {"broken data flash",
       {SimFaultKind::kDataFlashFail, 0},
       nullptr,
       kErrBrokenStorage,
       "Data Erase Error",
       "because the data storage chip is reporting errors.",
       "The update of your FieldHarbor is not complete. ",
       "Update not complete: please run the updater again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions options;
    if (c.atStatus == nullptr) options.faults = {c.fault};
    StartSim(options);
    RecorderUI recorder;
    recorder.onStatus = [&](const std::string& status) {
      if (c.atStatus != nullptr && status == c.atStatus) sim_->SetFault(c.fault);
    };
    ui_ = recorder;
    EXPECT_EQ(UpdateRunExecute(run_, UpdateRunSetupFrom(state_)), c.result);
    ASSERT_EQ(ui_.notices.size(), 1u);
    EXPECT_EQ(ui_.notices[0].caption, c.caption);
    EXPECT_TRUE(Contains(ui_.notices[0].text, c.textPart)) << ui_.notices[0].text;
    if (c.stateLine == nullptr) {
      EXPECT_FALSE(Contains(ui_.notices[0].text, "Running this updater again"));
      EXPECT_FALSE(ui_.statusVisible);
    } else {
      EXPECT_TRUE(Contains(ui_.notices[0].text, std::string("\n\n") + c.stateLine + safe))
          << ui_.notices[0].text;
      EXPECT_TRUE(ui_.statusVisible);
      EXPECT_EQ(ui_.statuses.back(), c.status);
    }
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
    EXPECT_TRUE(std::filesystem::exists(RecordFile()));
    EXPECT_EQ(ui_.ends, 1);
    std::filesystem::remove(SettingsFile());
    std::filesystem::remove(RecordFile());
  }
}

TEST_F(UpdateRunTest, NothingListeningIsAConnectionError) {
  StartSim(SimOptions{});
  sim_->SetFault({SimFaultKind::kSilenceFromByte, 0});
  EXPECT_EQ(Run(), kErrNoAnswer);
  ASSERT_EQ(ui_.notices.size(), 1u);
  EXPECT_EQ(ui_.notices[0].caption, "Connection Error");
  EXPECT_TRUE(Contains(ui_.notices[0].text,
                       "is unable to connect to your FieldHarbor\n on Comm "
                       "Port \""));
}

TEST_F(UpdateRunTest, NewerFirmwareAsksAndCancelTouchesNothing) {
  SimOptions options;
  options.version = "1.20";
  StartSim(options);
  RecorderUI cancel;
  cancel.answers = {false};
  ui_ = cancel;
  EXPECT_EQ(UpdateRunExecute(run_, UpdateRunSetupFrom(state_)), kErrCancelled);
  ASSERT_EQ(ui_.questions.size(), 1u);
  EXPECT_EQ(ui_.questions[0].caption, "Newer Firmware");
  EXPECT_TRUE(ui_.notices.empty());
  EXPECT_FALSE(Erased());
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  EXPECT_EQ(ui_.ends, 1);
}

TEST_F(UpdateRunTest, BatteryAtTenPercentOrUnreadableGoesOn) {
  StartSim(SimOptions{});
  sim_->SetBattery(10);
  EXPECT_EQ(Run(), kResultOk);
  EXPECT_TRUE(ui_.notices.empty());

  // Every "get -batt" answered "ERROR": the charge can't be read.
  RecorderUI recorder;
  recorder.onStatus = [this](const std::string& status) {
    if (status == "Checking battery power...") {
      sim_->SetFault({SimFaultKind::kErrorAnswers, kUpdateConnectTries});
    }
  };
  ui_ = recorder;
  sim_->SetBattery(3);
  EXPECT_EQ(UpdateRunExecute(run_, UpdateRunSetupFrom(state_)), kResultOk);
  EXPECT_TRUE(ui_.notices.empty());
}

TEST_F(UpdateRunTest, SettingsReadFailureInNormalModeStopsBeforeErasing) {
  SimOptions options;
  options.faults = {{SimFaultKind::kUninitialised, 0}};
  StartSim(options);
  EXPECT_EQ(Run(), kErrUninitialised);
  ASSERT_EQ(ui_.notices.size(), 1u);
  EXPECT_EQ(ui_.notices[0].caption, "Settings Error");
  EXPECT_EQ(ui_.notices[0].text,
            "This FieldHarbor Firmware Updater could not retrieve the settings from your "
            "FieldHarbor.\nPlease try again or contact Varnock for help.");
  EXPECT_FALSE(Erased());
}

TEST_F(UpdateRunTest, ReplacementModeAsksWhenSettingsCannotBeRead) {
  SimOptions options;
  options.faults = {{SimFaultKind::kUninitialised, 0}};
  StartSim(options);
  state_.replacementMode = true;

  RecorderUI cancel;
  cancel.answers = {false};
  ui_ = cancel;
  EXPECT_EQ(UpdateRunExecute(run_, UpdateRunSetupFrom(state_)), kErrCancelled);
  ASSERT_EQ(ui_.questions.size(), 1u);
  EXPECT_EQ(ui_.questions[0].caption, "Settings Retrieve Error");
  EXPECT_TRUE(ui_.notices.empty());
  EXPECT_FALSE(Erased());

  // OK goes on; with a serial number typed, only that is written.
  state_.factoryMode = true;
  state_.replaceSerialNumber = true;
  state_.newSerialNumber = "NEWSN42";
  ASSERT_EQ(Run(), kResultOk);
  EXPECT_EQ(ui_.questions.size(), 1u);
  EXPECT_TRUE(ui_.notices.empty());
  const sim::SimState after = sim_->State();
  EXPECT_EQ(after.settings.at("sn"), "NEWSN42");
  EXPECT_EQ(after.settings.at("i"), "");
  EXPECT_TRUE(after.dataErased);
}

// A number left in the field after the user unticked the option must not
// reach the instrument.
TEST(RunSetupTest, NewSerialNumberOnlyWhenTheUserAskedToReplaceIt) {
  AppState state;
  state.newSerialNumber = "NEWSN42";
  for (bool replace : {false, true}) {
    state.replaceSerialNumber = replace;
    EXPECT_EQ(UpdateRunSetupFrom(state).newSerialNumber.view(), replace ? "NEWSN42" : "");
  }
}

TEST_F(UpdateRunTest, LoaderListeningIsProgrammedAndRestoredFromTheFileLeftBehind) {
  StartSim(SimOptions{});
  const auto before = sim_->State().settings;
  sim_->SetFault({SimFaultKind::kLoaderRefuses, 0});
  EXPECT_EQ(Run(), kErrLoaderUnexpected);
  EXPECT_EQ(ui_.Captions(), std::vector<std::string>{"Firmware Loader Error"});
  ASSERT_TRUE(std::filesystem::exists(SettingsFile()));  // a failed run keeps it

  sim_->ClearFaults();
  ASSERT_EQ(Run(), kResultOk);
  EXPECT_EQ(ui_.Captions(), std::vector<std::string>{"Unfinished Update"});
  EXPECT_EQ(ui_.notices[0].text,
            "An unfinished update of FieldHarbor SN-FH-0417 was found; its saved settings will "
            "be restored.");
  EXPECT_TRUE(ui_.questions.empty());
  for (const std::string& status : ui_.statuses) {
    EXPECT_NE(status, "Checking battery power...");
    EXPECT_NE(status, "Saving settings for this FieldHarbor...");
  }
  const sim::SimState after = sim_->State();
  EXPECT_EQ(after.settings.at("i"), before.at("i"));
  EXPECT_EQ(after.settings.at("sn"), before.at("sn"));
  EXPECT_TRUE(LeftFiles().empty());
}

TEST_F(UpdateRunTest, MissingSettingsFileAtRestoreShowsTwoDialogsAndStillSucceeds) {
  SimOptions options;
  options.startMode = SimMode::kLoaderWaiting;
  StartSim(options);
  ASSERT_EQ(Run(), kResultOk);
  EXPECT_TRUE(sim_->State().dataErased);
  ASSERT_EQ(ui_.notices.size(), 2u);
  EXPECT_EQ(ui_.Captions(), (std::vector<std::string>{"Settings Error", "Settings Error"}));
  EXPECT_TRUE(Contains(ui_.notices[0].text, "couldn't find the settings file for your"));
  EXPECT_TRUE(Contains(ui_.notices[1].text, "[Error -102]"));
}

TEST_F(UpdateRunTest, DontEraseDataSkipsTheErase) {
  StartSim(SimOptions{});
  state_.dontEraseData = true;
  ASSERT_EQ(Run(), kResultOk);
  EXPECT_FALSE(sim_->State().dataErased);
  EXPECT_EQ(std::count(ui_.statuses.begin(), ui_.statuses.end(), "Erasing old data..."), 0);
}

TEST_F(UpdateRunTest, ReconnectSucceedsOnTheThirdAttempt) {
  StartSim(SimOptions{});
  sim_->SetFault({SimFaultKind::kSilenceAfterRestart, 0});
  int reconnectPauses = 0;
  gOnPause = [&](uint32_t ms) {
    if (ms == kReconnectPauseMs && ++reconnectPauses == 2) sim_->ClearFaults();
  };
  ASSERT_EQ(Run(), kResultOk);
  EXPECT_EQ(gPauses, (std::vector<uint32_t>{6000, 1000, 1000}));
  EXPECT_TRUE(ui_.notices.empty());
}

// After a failure past the restart the instrument runs its new firmware
// with factory settings; the next run must restore from the copy, not lose
// it: found through the journal, or as the one settings file of earlier
// versions.
TEST_F(UpdateRunTest, UninitialisedInstrumentAfterFailedReconnectIsRestoredFromTheFile) {
  StartSim(SimOptions{});
  const auto before = sim_->State().settings;
  sim_->SetFault({SimFaultKind::kSilenceAfterRestart, 0});
  EXPECT_LT(Run(), 0);
  EXPECT_EQ(gPauses, (std::vector<uint32_t>{6000, 1000, 1000, 1000}));
  EXPECT_EQ(ui_.Captions(), std::vector<std::string>{"Connection Error"});
  EXPECT_TRUE(Contains(ui_.notices[0].text, "encountered an error working with your FieldHarbor"));
  ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
  ASSERT_TRUE(std::filesystem::exists(RecordFile()));
  const std::filesystem::path kept = folder_ / "kept.txt";
  std::filesystem::copy_file(SettingsFile(), kept);
  sim_->ClearFaults();
  ASSERT_EQ(sim_->State().settings.at("i"), "");  // factory settings now

  for (bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "earlier version's file, replacement mode" : "journal");
    if (leftover) {  // the same situation again, left by an earlier version
      std::filesystem::rename(kept, LeftoverFile());
      sim_->SetSetting("i", "");
      sim_->SetSetting("sn", "");
    }
    state_.replacementMode = leftover;
    ASSERT_EQ(Run(), kResultOk);
    EXPECT_EQ(ui_.Captions(), std::vector<std::string>{"Unfinished Update"});
    EXPECT_TRUE(ui_.questions.empty());
    EXPECT_EQ(sim_->State().settings.at("i"), before.at("i"));
    EXPECT_EQ(sim_->State().settings.at("sn"), before.at("sn"));
    EXPECT_TRUE(run_.resuming);
    EXPECT_EQ(LeftFiles(),
              leftover ? std::vector<std::string>{} : std::vector<std::string>{"kept.txt"});
  }
  EXPECT_TRUE(Contains(Log(), "keeping the settings file"));
}

// The cable pulled at a step of each phase, plugged back, and the update run
// again (at most twice more): the instrument ends on the new firmware with
// every setting it had and its data erased, and no copy or record is left.
// The copy comes from firmware without a data parameter, so restoring it
// must not fail on one.
// Where the cable is pulled: after this status, at this command line or
// loader frame. One case per phase of the update.
struct CutCase {
  const char* name;
  const char* atStatus;
  uint32_t stepsAfter;
};

const CutCase kCuts[] = {
    {"BeforeTheSave", "Checking battery power...", 1},
    {"DuringTheSave", "Saving settings for this FieldHarbor...", 4},
    {"AfterTheLoaderStarts", "Erasing firmware memory...", 1},
    {"DuringErase", "Erasing firmware memory...", 6},
    {"DuringTheUpload", "Uploading new firmware code...", 30},
    {"AtTheVectorWrite", "Restarting the FieldHarbor, please wait...", 1},
    {"AfterTheRestart", "Restarting the FieldHarbor, please wait...", 2},
    {"DuringTheRestore", "Restoring settings...", 3},
    {"DuringTheDataErase", "Erasing old data...", 1},
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

// Each phase is its own test, so the test runner spreads the cuts (each
// waits out the host's time-outs) over its parallel jobs.
class CutUpdateTest : public UpdateRunTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutUpdateTest, IsCompletedByTheNextRun) {
  const CutCase& c = GetParam();
  constexpr int kMoreRuns = 2;
  SimOptions options;
  options.version = "1.05";
  options.newVersion = "1.10";
  StartSim(options);
  const auto before = sim_->State().settings;
  RecorderUI recorder;
  recorder.onStatus = [&](const std::string& status) {
    if (status == c.atStatus) {
      sim_->SetFault({SimFaultKind::kCablePulled, sim_->State().steps + c.stepsAfter});
    }
  };
  ui_ = recorder;
  EXPECT_LT(UpdateRunExecute(run_, UpdateRunSetupFrom(state_)), 0);
  sim_->ClearFaults();

  int32_t result = kResultNone;
  for (int run = 0; run < kMoreRuns && result != kResultOk; ++run) result = Run();
  ASSERT_EQ(result, kResultOk) << Log();
  for (const auto& notice : ui_.notices) EXPECT_NE(notice.caption, "Settings Error");
  const sim::SimState after = sim_->State();
  EXPECT_EQ(after.version, "1.10");
  EXPECT_TRUE(after.dataErased);
  for (const char* key : {"i", "sn", "rch", "rsch"})
    EXPECT_EQ(after.settings.at(key), before.at(key)) << key;
  EXPECT_TRUE(LeftFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(EachPhase, CutUpdateTest, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           return std::string(info.param.name);
                         });

// An unfinished update of another FieldHarbor (cut after its restart on
// another port) is not this run's: its record and copy stay as they are.
TEST_F(UpdateRunTest, RecordOfAnotherInstrumentIsLeftAlone) {
  const std::string copyText = "the other FieldHarbor's settings";
  const std::filesystem::path otherCopy = folder_ / "FieldHarbor SN-OTHER.settings.txt";
  test::WriteTextFile(otherCopy.string(), copyText);
  UpdateRecord other;
  other.path = (folder_ / "FieldHarbor SN-OTHER.update.txt").string();
  other.port = "COM9";
  other.typeCode = "FH";
  other.typeName = "FieldHarbor";
  other.identity = "SN-OTHER";
  other.copyPath = otherCopy.string();
  ASSERT_EQ(UJWrite(other, UpdateStep::kFirmwareRunning), kResultOk);
  const std::string recordText = ReadFile(other.path);

  StartSim(SimOptions{});
  ASSERT_EQ(Run(), kResultOk) << Log();
  EXPECT_TRUE(ui_.notices.empty());
  EXPECT_EQ(ReadFile(otherCopy), copyText);
  EXPECT_EQ(ReadFile(other.path), recordText);
  EXPECT_EQ(LeftFiles().size(), 2u);
}

// A record another run holds right now (on another port, in this process
// or another) is never resumed from or replaced, even by an instrument in
// its loader that has no record of its own, or one with the same identity:
// doing so would restore the wrong settings and then delete the other
// run's only copy.
TEST_F(UpdateRunTest, RecordOfARunStillGoingOnIsLeftToIt) {
  struct Case {
    const char* name;
    const char* identity;  // of the record the other run holds
    UpdateStep step;       // that run's step
    SimMode startMode;     // of this run's instrument
    size_t notices;        // this run's
  };
  const Case cases[] = {
      // Nothing to restore from: the two notices of a missing settings file.
      {"another instrument, this one in its loader", "SN-OTHER", UpdateStep::kFlashProgrammed,
       SimMode::kLoaderWaiting, 2},
      {"the same identity", "SN-FH-0417", UpdateStep::kSettingsSaved, SimMode::kFirmware, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    const std::string stem = (folder_ / (std::string("FieldHarbor ") + c.identity)).string();
    const std::string copyText = "the other FieldHarbor's settings";
    test::WriteTextFile(stem + ".settings.txt", copyText);
    UpdateRecord other;
    other.path = stem + kUpdateRecordSuffix;
    other.port = "COM9";
    other.typeCode = "FH";
    other.typeName = "FieldHarbor";
    other.identity = c.identity;
    other.copyPath = stem + ".settings.txt";
    UpdateClaim otherRun;
    ASSERT_EQ(UJClaim(otherRun, other.path), kResultOk);
    ASSERT_EQ(UJWrite(other, c.step), kResultOk);
    const std::string recordText = ReadFile(other.path);

    SimOptions options;
    options.startMode = c.startMode;
    StartSim(options);
    ASSERT_EQ(Run(), kResultOk) << Log();
    EXPECT_EQ(ui_.notices.size(), c.notices);
    EXPECT_FALSE(run_.resuming);
    EXPECT_EQ(ReadFile(other.copyPath), copyText);
    EXPECT_EQ(ReadFile(other.path), recordText);
    EXPECT_EQ(LeftFiles().size(), 3u);  // the other run's copy, record and claim
  }
}

// Two unfinished updates fit an instrument that cannot say who it is (its
// new firmware has factory settings): the user is asked about each, latest
// first, and only the one chosen is restored and cleaned up; with none
// chosen the instrument is refused as uninitialised and both stay.
TEST_F(UpdateRunTest, SeveralUnfinishedUpdatesAskWhichIsThisInstrument) {
  struct Case {
    const char* name;
    std::deque<bool> answers;
    size_t questions;
    int32_t result;
    const char* serialAfter;  // "": factory settings
    size_t filesLeft;
  };
  const Case cases[] = {
      {"none chosen", {false, false}, 2, kErrUninitialised, "", 4},
      {"the older one", {false, true}, 2, kResultOk, "SN-OTHER", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    StartSim(SimOptions{});
    sim_->SetFault({SimFaultKind::kSilenceAfterRestart, 0});
    ASSERT_LT(Run(), 0);
    sim_->ClearFaults();
    // Another FieldHarbor's update that stopped on the same port an hour
    // earlier.
    std::string copy = ReadFile(SettingsFile());
    for (size_t at; (at = copy.find("SN-FH-0417")) != std::string::npos;) {
      copy.replace(at, 10, "SN-OTHER");
    }
    UpdateRecord other;
    other.path = (folder_ / "FieldHarbor SN-OTHER.update.txt").string();
    other.port = state_.commPort.c_str();
    other.typeCode = "FH";
    other.typeName = "FieldHarbor";
    other.identity = "SN-OTHER";
    other.copyPath = (folder_ / "FieldHarbor SN-OTHER.settings.txt").string();
    test::WriteTextFile(other.copyPath, copy);
    ASSERT_EQ(UJWrite(other, UpdateStep::kFirmwareRunning), kResultOk);
    std::string record = ReadFile(other.path);
    const size_t time = record.find("time=");
    ASSERT_NE(time, std::string::npos);
    record.replace(time, record.find('\n', time) - time,
                   "time=" + std::to_string(other.time - 3600));
    test::WriteTextFile(other.path, record);

    RecorderUI chooser;
    chooser.answers = c.answers;
    ui_ = chooser;
    ASSERT_EQ(UpdateRunExecute(run_, UpdateRunSetupFrom(state_)), c.result) << Log();
    ASSERT_EQ(ui_.questions.size(), c.questions);
    EXPECT_TRUE(Contains(ui_.questions[0].text, "Is this FieldHarbor SN-FH-0417, whose update"));
    if (c.questions > 1) {
      EXPECT_TRUE(Contains(ui_.questions[1].text, "Is this FieldHarbor SN-OTHER, whose update"));
    }
    for (const auto& notice : ui_.notices) EXPECT_NE(notice.caption, "Unfinished Update");
    EXPECT_EQ(sim_->State().settings.at("sn"), c.serialAfter);
    EXPECT_EQ(LeftFiles().size(), c.filesLeft);
  }
}

// A file the run neither wrote nor restored from is not the run's to delete.
TEST_F(UpdateRunTest, SettingsFileTheRunDidNotUseIsKept) {
  StartSim(SimOptions{});
  state_.replacementMode = true;
  test::WriteTextFile(LeftoverFile().string(), "left by someone else");
  RecorderUI recorder;
  recorder.onStatus = [this](const std::string& status) {
    if (status == "Saving settings for this FieldHarbor...") {
      sim_->SetFault({SimFaultKind::kSilenceFromByte, 0});  // the reading goes unanswered
    } else if (status == "Starting the firmware loader...") {
      sim_->ClearFaults();
    }
  };
  ui_ = recorder;
  ASSERT_EQ(UpdateRunExecute(run_, UpdateRunSetupFrom(state_)), kResultOk) << Log();
  ASSERT_EQ(ui_.questions.size(), 1u);
  EXPECT_EQ(ui_.questions[0].caption, "Settings Retrieve Error");
  EXPECT_EQ(ReadFile(LeftoverFile()), "left by someone else");
}

TEST_F(UpdateRunTest, SettingsFileThatCannotBeWrittenStopsBeforeErasing) {
  StartSim(SimOptions{});
  std::filesystem::create_directories(SettingsFile());  // a folder in the file's place
  EXPECT_LT(Run(), 0);
  EXPECT_EQ(ui_.Captions(), std::vector<std::string>{"Settings Error"});
  EXPECT_FALSE(Erased());
  EXPECT_EQ(sim_->State().mode, SimMode::kFirmware);
}

TEST_F(UpdateRunTest, ValueTheSettingsFileCannotHoldIsNamedInTheDialog) {
  StartSim(SimOptions{});
  sim_->SetSetting("sn", "FH\"0417");
  EXPECT_EQ(Run(), kErrSettingsReadBack);
  ASSERT_EQ(ui_.Captions(), std::vector<std::string>{"Settings Error"});
  EXPECT_TRUE(Contains(ui_.notices[0].text,
                       "\n\nThe sn setting holds a quote (\"), which the settings file can't "
                       "hold."))
      << ui_.notices[0].text;
  EXPECT_FALSE(Erased());
}

TEST_F(UpdateRunTest, W4XFileImageUsesLargeMemoryFastLoaderAndPrivilegedLogin) {
  const std::string path = (folder_ / "W4X 1-00.txt").string();
  std::vector<test::TIBlock> blocks = test::SmallFirmware(0x2100, 300);
  blocks.insert(blocks.begin() + 1, test::TIBlock{0x10000, {0x11, 0x22, 0x33, 0x44}});
  test::WriteTextFile(path, test::TIText(blocks));
  ASSERT_EQ(AppOpenFirmwareFile(state_, objects_, ui_, path), kResultOk);
  EXPECT_EQ(state_.target.name.view(), "Wetmark 4");
  EXPECT_EQ(state_.target.updaterVersion, 100u);

  SimOptions options;
  options.type = "W4X";
  options.version = "1.00";
  StartSim(options);
  ASSERT_EQ(Run(), kResultOk);
  EXPECT_TRUE(ui_.notices.empty());
  const sim::SimState after = sim_->State();
  const auto& segments = after.erasedSegments;
  EXPECT_NE(std::find(segments.begin(), segments.end(), 0x10000u), segments.end());
  EXPECT_EQ(after.programmedWords.count(0x10000), 1u);
  EXPECT_EQ(after.programmedWords.count(0x2100), 1u);
  const std::string host = sim_->HostBytes();
  EXPECT_TRUE(Contains(host, "login *5837\r"));
  EXPECT_TRUE(Contains(host, "logout\r"));
  EXPECT_EQ(LeftFiles(), std::vector<std::string>{"W4X 1-00.txt"});
}

// A block the instrument has no flash for used to be refused only after the
// flash was erased, leaving an erased instrument: the image is checked
// before the loader starts, with the file error.
TEST_F(UpdateRunTest, ImageThatDoesNotFitTheInstrumentTouchesNoFlash) {
  const std::string path = (folder_ / "QX60 1-50.txt").string();
  std::vector<test::TIBlock> blocks = test::SmallFirmware(0x1100, 64);
  blocks.insert(blocks.begin() + 1, test::TIBlock{0x10000, {0x11, 0x22}});
  test::WriteTextFile(path, test::TIText(blocks));
  ASSERT_EQ(AppOpenFirmwareFile(state_, objects_, ui_, path), kResultOk);
  SimOptions options;
  options.type = "QX60";
  options.version = "1.50";
  StartSim(options);
  EXPECT_EQ(Run(), kErrInvalidTIText);
  EXPECT_EQ(ui_.Captions().back(), "File Error");
  EXPECT_FALSE(Contains(sim_->HostBytes(), "boot ZUPH"));
  EXPECT_TRUE(sim_->State().erasedSegments.empty());
  EXPECT_EQ(sim_->State().mode, SimMode::kFirmware);
}

TEST_F(UpdateRunTest, LightBarAsksForCalibrationAfterSuccess) {
  const std::string path = (folder_ / "QX60 1-50.txt").string();
  test::WriteTextFile(path, test::TIText(test::SmallFirmware(0x1100, 64)));
  ASSERT_EQ(AppOpenFirmwareFile(state_, objects_, ui_, path), kResultOk);
  SimOptions options;
  options.type = "QX60";
  options.version = "1.50";
  StartSim(options);
  ASSERT_EQ(Run(), kResultOk);
  ASSERT_EQ(ui_.notices.size(), 1u);
  EXPECT_EQ(ui_.notices[0].caption, "Please Calibrate Your QX-60");
  EXPECT_EQ(ui_.notices[0].kind, NoticeKind::kWarning);
  EXPECT_EQ(gPauses, std::vector<uint32_t>{3000});
}

constexpr uint32_t kPumpPollMs = 50;

// One update with everything it owns: its data folder, state, objects,
// front end and simulated instrument.
struct OwnRun {
  std::filesystem::path folder;
  AppState state;
  AppObjects objects;
  RecorderUI ui;
  UpdateRun run;
  std::unique_ptr<sim::Simulator> sim;
  std::thread::id thread;
  std::vector<std::thread::id> pumpedOn;  // where this run's pump hook was called
  int32_t result = kResultNone;
};

// Two updates at once in one process, on two ports and two threads: both
// instruments end up updated, and each run's pauses (the restart wait above
// all) pump its own front end only, on its own thread.
TEST(TwoRunsTest, TwoUpdatesOnTwoThreadsAtOnce) {
  std::array<OwnRun, 2> runs;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    OwnRun& own = runs[i];
    own.folder = std::filesystem::temp_directory_path() /
                 ("varn_two_runs_" + std::to_string(::getpid()) + "_" + std::to_string(i));
    std::filesystem::remove_all(own.folder);
    std::filesystem::create_directories(own.folder);
    own.state.dataFolder = own.folder.string();
    AppObjectsCreate(own.objects, (own.folder / "errors.txt").string(), true);
    AppSetBuiltInTarget(own.state, own.objects);
    UpdateRunBind(own.run, own.objects, own.ui);
    own.run.pump = [&own](uint32_t maxWaitMs) {
      own.pumpedOn.push_back(std::this_thread::get_id());
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(maxWaitMs, kPumpPollMs)));
    };
    own.sim = std::make_unique<sim::Simulator>(SimOptions{});
    ASSERT_EQ(own.sim->Start(), kResultOk);
    own.state.commPort = own.sim->SlavePath();
  }

  std::vector<std::thread> threads;
  for (OwnRun& own : runs) {
    threads.emplace_back([&own] {
      own.thread = std::this_thread::get_id();
      own.result = UpdateRunExecute(own.run, UpdateRunSetupFrom(own.state));
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (OwnRun& own : runs) {
    EXPECT_EQ(own.result, kResultOk);
    EXPECT_TRUE(own.ui.notices.empty()) << own.ui.notices.front().text;
    const sim::SimState after = own.sim->State();
    EXPECT_EQ(after.mode, SimMode::kFirmware);
    EXPECT_EQ(after.restarts, 1u);
    EXPECT_TRUE(after.dataErased);
    EXPECT_FALSE(own.pumpedOn.empty());
    for (std::thread::id id : own.pumpedOn) EXPECT_EQ(id, own.thread);
    AppObjectsDestroy(own.objects);
    own.sim.reset();
    std::filesystem::remove_all(own.folder);
  }
}

}  // namespace
}  // namespace varn

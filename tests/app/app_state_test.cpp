/*
 * Unit tests for the updater's non-window logic: command-line switches, file names built from the
 * caption and target, the upload progress step, port loading and selection, and the message texts.
 * Each port test builds a fresh AppState and points its sysfs tty root at an empty scratch folder,
 * so only the ports listed in VARNBSL_PORTS are found. The fixture removes that variable and the
 * folder after each test, so no test depends on another's state.
 */
#include "app_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app_texts.h"

namespace varn {
namespace {

TEST(AppArguments, SwitchesAreComparedExactly) {
  struct Case {
    std::vector<const char*> args;
    bool factory;
    bool replacement;
  };
  // Only the exact lower-case switches count, wherever they appear among other arguments, and
  // -factory also turns on replacement mode.
  const Case cases[] = {
      {{}, false, false},
      {{"-rep"}, false, true},
      {{"-factory"}, true, true},
      {{"-Rep", "-FACTORY", "/rep", "rep", "-rep "}, false, false},
      {{"other", "-rep", "x"}, false, true},
  };
  for (const Case& c : cases) {
    AppState state;
    // The count and the array come straight from the case, as argc and argv would; the size
    // printed with a failure shows which case it was.
    AppApplyArguments(state, static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(state.factoryMode, c.factory) << c.args.size();
    EXPECT_EQ(state.replacementMode, c.replacement) << c.args.size();
  }
}

TEST(AppState, FileNamesFollowCaptionAndTarget) {
  AppState state;
  state.target.name = "FieldHarbor";
  state.dataFolder = "/data/Varnock/VarnBSL";
  // The caption is the target name plus " Firmware Updater", and the error file is named after
  // that caption inside the data folder.
  EXPECT_EQ(AppCaption(state), "FieldHarbor Firmware Updater");
  EXPECT_EQ(AppErrorFileName(state),
            "/data/Varnock/VarnBSL/FieldHarbor Firmware Updater.errors.txt");
  // Settings files are named after the target alone; a separator is added when the folder lacks
  // one and is not doubled when it already ends in one.
  EXPECT_EQ(AppSettingsFileName(state.dataFolder, "FieldHarbor"),
            "/data/Varnock/VarnBSL/FieldHarbor.settings.txt");
  const std::string program = "/opt/varnbsl/";  // the program folder ends in a separator
  EXPECT_EQ(AppSettingsFileName(program, "FieldHarbor"), "/opt/varnbsl/FieldHarbor.settings.txt");
  // One copy and one record per instrument; an identity never leaves the folder.
  EXPECT_EQ(AppInstrumentSettingsFileName(program, "FieldHarbor", "SN-4711"),
            "/opt/varnbsl/FieldHarbor SN-4711.settings.txt");
  EXPECT_EQ(AppUpdateRecordFileName(program, "FieldHarbor", "SN-4711"),
            "/opt/varnbsl/FieldHarbor SN-4711.update.txt");
  // Slashes, colons and tabs in an identity become underscores while dots stay, so a value like
  // "../x:y" cannot reach outside the folder.
  EXPECT_EQ(AppInstrumentName("FieldHarbor", "../x:y\t"), "FieldHarbor .._x_y_");
  EXPECT_EQ(AppInstrumentName("FieldHarbor", "/dev/pts/3"), "FieldHarbor _dev_pts_3");
}

TEST(AppState, UploadIncrementSpreadsTheUploadOverTheBar) {
  // The results fit 35328 divided by the upload size: 35328/31532 ≈ 1.1203856 and 35328/35328 = 1,
  // while a size of zero gives 0 instead of a division by zero.
  EXPECT_FLOAT_EQ(AppUploadIncrement(31532), 1.1203856f);
  EXPECT_EQ(AppUploadIncrement(35328), 1.0f);
  EXPECT_EQ(AppUploadIncrement(0), 0.0f);
}

// Ports come from the port map only: the sysfs root is an empty folder.
class AppPorts : public ::testing::Test {
 protected:
  // rootText_ outlives the test, so the c_str pointer handed to the options stays valid.
  void SetUp() override {
    root_ =
        std::filesystem::temp_directory_path() / ("varn_app_ports_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
    rootText_ = root_.string();
    state_.portEnumOptions.sysfsTtyRoot = rootText_.c_str();
  }
  // Unsetting VARNBSL_PORTS keeps one test's map out of the next.
  void TearDown() override {
    ::unsetenv("VARNBSL_PORTS");
    std::filesystem::remove_all(root_);
  }
  // The map is NAME=path pairs separated by semicolons.
  void SetPorts(const char* map) { ::setenv("VARNBSL_PORTS", map, 1); }

  std::filesystem::path root_;
  std::string rootText_;
  AppState state_;
  SerialPort lister_;
};

TEST_F(AppPorts, RememberedPortIsSelectedElseTheFirst) {
  SetPorts("COM7=/dev/null;COM9=/dev/zero");
  AppLoadPorts(state_, &lister_, "COM9");
  ASSERT_EQ(state_.portCount, 2u);
  EXPECT_EQ(state_.commPort.view(), "COM9");
  EXPECT_EQ(state_.ports[state_.selectedPort].portName.view(), "COM9");

  // When the remembered name is missing, index 0 is chosen and commPort follows that choice.
  AppLoadPorts(state_, &lister_, "COM12");  // no longer present
  EXPECT_EQ(state_.selectedPort, 0);
  EXPECT_EQ(state_.commPort.view(), state_.ports[0].portName.view());

  AppLoadPorts(state_, &lister_, "com9");  // case matters
  EXPECT_EQ(state_.selectedPort, 0);
}

// With no ports, the stale commPort is cleared rather than kept.
TEST_F(AppPorts, NoPortsLeaveTheCommPortEmpty) {
  state_.commPort = "COM3";
  AppLoadPorts(state_, &lister_, "COM3");
  EXPECT_EQ(state_.portCount, 0u);
  EXPECT_TRUE(state_.commPort.empty());
  EXPECT_FALSE(AppSelectPort(state_, 0));  // the "No Comm Ports Found" entry
}

TEST_F(AppPorts, PickingAPortSetsCommPortAndDisplayText) {
  SetPorts("COM7=/dev/null;COM9=/dev/zero");
  AppLoadPorts(state_, &lister_, "");
  ASSERT_TRUE(AppSelectPort(state_, 1));
  EXPECT_EQ(state_.selectedPort, 1);
  EXPECT_EQ(state_.commPort.view(), state_.ports[1].portName.view());
  EXPECT_EQ(AppPortDisplay(state_), std::string(state_.ports[1].description.view()));
  // An out-of-range index is refused and leaves the earlier selection in place.
  EXPECT_FALSE(AppSelectPort(state_, 5));
  EXPECT_EQ(state_.selectedPort, 1);
}

TEST(AppTexts, LaunchAndFileErrorsByResult) {
  const std::string caption = "FieldHarbor Firmware Updater";
  // Known launch codes get their own text; any other code falls back to a general text that shows
  // the number.
  EXPECT_EQ(LaunchErrorText(caption, kErrImageCorrupt),
            "The internal firware file for this FieldHarbor Firmware Updater is corrupt.\n\n"
            "Please restart this application and try again.");
  EXPECT_NE(LaunchErrorText(caption, kErrOutOfMemory).find("ran out of memory while allocating"),
            std::string::npos);
  EXPECT_NE(LaunchErrorText(caption, -7).find("[Error: -7]"), std::string::npos);
  EXPECT_EQ(FileErrorText(caption, "x.txt", kErrInvalidTIText),
            "The file \"x.txt\" is not a valid firmware file.\n"
            "Please choose a new firmware file to open.");
  // A negated system error code is reported in the text with its number.
  EXPECT_EQ(FileErrorText(caption, "x.txt", -kSysNotFound),
            "The FieldHarbor Firmware Updater could not opening \"x.txt\".\n"
            "Please try again.\nError -2");
}

TEST(AppTexts, HelpNamesTheTargetAndWarnsAboutDataOnlyWhenErased) {
  // The last argument decides whether the data-erase sentence appears.
  const std::string with = HelpText("FieldHarbor Firmware Updater", "FieldHarbor", true);
  EXPECT_NE(with.find("Step 1. Connect your FieldHarbor to an available serial communication port "
                      "on your computer."),
            std::string::npos);
  EXPECT_NE(with.find("will erase any stored measurement data"), std::string::npos);
  EXPECT_EQ(HelpText("X Firmware Updater", "X", false).find("will erase any stored"),
            std::string::npos);
  // The About text carries the engine version passed in and a fixed protocol version.
  EXPECT_NE(AboutText("1.8.0.49")
                .find("VarnBSL Engine version 1.8.0.49\n"
                      "Communication Protocol version 1.6.4"),
            std::string::npos);
}

}  // namespace
}  // namespace varn

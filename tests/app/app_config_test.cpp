// The settings store's INI file: the file the window has always written
// (with QSettings) must keep working, and a write must keep what it does not own.
#include "app_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace varn {
namespace {

namespace fs = std::filesystem;

// Each test gets a scratch folder named after the process, and XDG_CONFIG_HOME points at it, so
// the store reads and writes File() there and never the user's own settings.
class AppConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test binaries apart, and remove_all clears anything an aborted
    // earlier run left in the folder.
    folder_ = fs::temp_directory_path() / ("varn_app_config_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "Varnock Devices, Inc");
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    // Resets the stored port map to empty, so one test's map is not seen by the next.
    VSSetStoredPortMap("");
    fs::remove_all(folder_);
  }
  fs::path File() const { return folder_ / "Varnock Devices, Inc" / "VarnBSL.conf"; }
  // Binary mode on both sides, so the CRLF text written here and the LF text the store writes are
  // compared byte for byte.
  void Write(const std::string& text) { std::ofstream(File(), std::ios::binary) << text; }
  std::string Read() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

TEST_F(AppConfigFile, ReadsTheWindowsFileAndKeepsWhatItDoesNotOwn) {
  // CRLF line ends and keys the store does not own, such as Geometry and the [Ports] entries, must
  // survive a read and a later write.
  Write(
      "[General]\r\n"
      "CommPort=COM7\r\n"
      "FindAllComms=1\r\n"
      "Geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb)\r\n"
      "VerboseLog=0\r\n"
      "\r\n"
      "[Ports]\r\n"
      "COM7=/dev/ttyUSB1\r\n"
      "COM8=\"/dev/serial/by-id/usb-Varnock,Rq7-if00\"\r\n"
      "COM9=/dev/a,/dev/b\r\n");
  // The [Ports] entries are joined into one semicolon-separated portMap, and the quoted COM8 value
  // keeps its comma but loses its quotes.
  StoredConfig config = AppConfigRead();
  EXPECT_TRUE(config.findAllComms);
  EXPECT_FALSE(config.verboseLog);
  EXPECT_TRUE(config.portRemembered);
  EXPECT_EQ(config.commPort.view(), "COM7");
  // A list (an unquoted comma) is no device path.
  EXPECT_EQ(config.portMap, "COM7=/dev/ttyUSB1;COM8=/dev/serial/by-id/usb-Varnock,Rq7-if00");

  AppState state;
  state.findAllComms = false;
  state.verboseLog = true;
  // A name with a space and a comma must be written quoted and read back without the quotes.
  state.commPort = "COM 1, spare";
  ASSERT_TRUE(AppConfigWrite(state));
  // The store writes LF line ends, so the searched texts end in a bare newline.
  const std::string text = Read();
  EXPECT_NE(text.find("Geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Ports]\nCOM7=/dev/ttyUSB1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CommPort=\"COM 1, spare\"\n"), std::string::npos) << text;
  config = AppConfigRead();
  EXPECT_FALSE(config.findAllComms);
  EXPECT_TRUE(config.verboseLog);
  EXPECT_EQ(config.commPort.view(), "COM 1, spare");
}

TEST_F(AppConfigFile, MissingFileGivesDefaultsAndAWriteMakesIt) {
  StoredConfig config = AppConfigRead();
  // With no file, every flag is false and the map is empty.
  EXPECT_FALSE(config.findAllComms || config.verboseLog || config.portRemembered);
  EXPECT_TRUE(config.portMap.empty());
  // Removing the folder as well shows that the write creates the missing directories.
  fs::remove_all(folder_);
  AppState state;
  state.commPort = "COM3";
  ASSERT_TRUE(AppConfigWrite(state));
  // A fresh file holds only the three owned keys under [General], in this order.
  EXPECT_EQ(Read(), "[General]\nCommPort=COM3\nFindAllComms=0\nVerboseLog=0\n");
}

TEST(AppConfigTruth, IntegersOnly) {
  // Only a whole integer counts, with surrounding spaces allowed: any non-zero value is true, and
  // words, empty text or trailing characters give false.
  const std::pair<const char*, bool> cases[] = {{"1", true},     {"0", false}, {"7", true},
                                                {"-1", true},    {"+2", true}, {" 1 ", true},
                                                {"true", false}, {"", false},  {"1x", false}};
  for (const auto& [text, truth] : cases) EXPECT_EQ(AppConfigTruth(text), truth) << text;
}

}  // namespace
}  // namespace varn

// The commands in-process, against a simulated instrument: what a script
// that reads their output (text or --json) sees.
#include "cli_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "builtin_firmware.h"
#include "capture.h"
#include "varnsim.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::Capture;

// A stable adapter name is often this long (/dev/serial/by-id/usb-...).
constexpr size_t kLongLinkChars = 120;

// Fixture that gives each test a fresh simulated FH instrument at version 1.05 that offers 1.10.
// The instrument is reached through a symlink whose name is padded to kLongLinkChars, so the
// commands are run against a long port name.
class CliCommandsTest : public ::testing::Test {
 protected:
  // The settings store and data folder are the process's: one private home
  // for the whole suite, set before the store is first read.
  static void SetUpTestSuite() {
    // Naming the folder after the process id keeps two runs at once from sharing one home. The
    // path is held through a static pointer because the suite setup and teardown functions are
    // static.
    home_ = new fs::path(fs::temp_directory_path() / ("varn_cli_" + std::to_string(getpid())));
    fs::create_directories(*home_);
    // The third argument 1 overwrites any existing value, steering the settings store and data
    // folder into the private home.
    setenv("HOME", home_->c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*home_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (*home_ / "data").c_str(), 1);
  }
  static void TearDownTestSuite() {
    // Removes the whole private home, including the links and anything the commands wrote there.
    fs::remove_all(*home_);
    delete home_;
  }

  void SetUp() override {
    sim::SimOptions options;
    options.type = "FH";
    options.version = "1.05";
    options.newVersion = "1.10";
    sim_ = std::make_unique<sim::Simulator>(options);
    // Start must return a positive value. If it does not, the fatal assert ends SetUp and the test
    // body is skipped.
    ASSERT_GT(sim_->Start(), 0);
    std::string dir = (*home_ / "by-id").string() + "/";
    fs::create_directories(dir);
    link_ = dir + "usb-Varnock_USB_Cable_";
    // Pads with 'x' up to exactly kLongLinkChars. Under /tmp with a five-digit pid, the prefix is
    // 48 characters, so 72 are added.
    link_ += std::string(kLongLinkChars - link_.size(), 'x');
    // A link left over under the same name is removed first, since create_symlink fails when the
    // path already exists.
    fs::remove(link_);
    fs::create_symlink(sim_->SlavePath(), link_);
    ASSERT_EQ(link_.size(), kLongLinkChars);
    // Cleared so that a mapping from the environment or from another test cannot change which
    // ports the commands see.
    unsetenv("VARNBSL_PORTS");
  }
  void TearDown() override {
    unsetenv("VARNBSL_PORTS");
    fs::remove(link_);
  }

  static fs::path* home_;
  std::unique_ptr<sim::Simulator> sim_;
  std::string link_;
};

// The static member's out-of-class definition. SetUpTestSuite sets it before any test runs.
fs::path* CliCommandsTest::home_ = nullptr;

TEST_F(CliCommandsTest, IdentifyThroughALongLinkAsTextAndJson) {
  CliOptions options;
  options.command = CliCommand::kIdentify;
  options.port = link_;
  {
    Capture out, err;
    EXPECT_EQ(CliIdentify(options, out.file(), err.file()), kExitSuccess) << err.Text();
    // The text form is one line of key=value pairs. Version 1.05 is reported as 105 in both text
    // and JSON.
    EXPECT_EQ(out.Text(), "type=FH name=FieldHarbor version=105 updatable=1\n");
  }
  options.json = true;
  Capture out, err;
  EXPECT_EQ(CliIdentify(options, out.file(), err.file()), kExitSuccess) << err.Text();
  Json doc = Json::parse(out.Text());
  EXPECT_EQ(doc["port"], link_);
  EXPECT_EQ(doc["type"], "FH");
  EXPECT_EQ(doc["version"], 105);
  EXPECT_EQ(doc["updatable"], true);

  // A failure is a document too; standard error keeps its lines.
  options.port = "/dev/varnbsl-absent";
  Capture missingOut, missingErr;
  // A missing port exits with kExitFailed. Standard error gets the message and then a result line
  // (kErrNotFound prints as -2), while standard output still gets a JSON document with result and
  // error.
  EXPECT_EQ(CliIdentify(options, missingOut.file(), missingErr.file()), kExitFailed);
  EXPECT_EQ(missingErr.Text(), "identify: port /dev/varnbsl-absent does not exist\nresult -2\n");
  Json missing = Json::parse(missingOut.Text());
  EXPECT_EQ(missing["result"], kErrNotFound);
  EXPECT_EQ(missing["error"], "port /dev/varnbsl-absent does not exist");
}

TEST_F(CliCommandsTest, PortsShowTheDevicePathOfAMappedLongName) {
  // Maps the name COM20 to the long link, so the port list shows a COM-style name whose device
  // path is the link.
  setenv("VARNBSL_PORTS", ("COM20=" + link_).c_str(), 1);
  CliOptions options;
  options.command = CliCommand::kPorts;
  {
    Capture out, err;
    EXPECT_EQ(CliPorts(options, out.file(), err.file()), kExitSuccess);
    // The text row is tab-separated: the name, a description, the device path, then two empty
    // trailing fields.
    EXPECT_NE(out.Text().find("COM20\tCOM20 Communications Port\t" + link_ + "\t\t\n"),
              std::string::npos)
        << out.Text();
  }
  options.json = true;
  Capture out, err;
  EXPECT_EQ(CliPorts(options, out.file(), err.file()), kExitSuccess);
  Json doc = Json::parse(out.Text());
  bool found = false;
  // Scans every reported port for COM20, since the list can hold others. For this mapped link, the
  // USB id and serial come out as JSON null, not as empty strings.
  for (const Json& port : doc["ports"]) {
    if (port["name"] != "COM20") continue;
    found = true;
    EXPECT_EQ(port["device"], link_);
    EXPECT_TRUE(port["usb_id"].is_null());
    EXPECT_TRUE(port["usb_serial"].is_null());
  }
  EXPECT_TRUE(found) << doc.dump();
}

// The four entries are two sharing a vid:pid with different serials, one with a vid:pid only, and
// one with neither. Given text matches a serial exactly or a vid:pid in either hex case, results
// keep entry order, and empty text matches nothing.
TEST(CliPortMatch, UsbSerialOrVidPidPicksPorts) {
  CommPortEntry entries[4];
  entries[0].portName = "COM33";
  entries[0].usbId = "0403:6001";
  entries[0].usbSerial = "VB123456";
  entries[1].portName = "COM34";
  entries[1].usbId = "0403:6001";
  entries[1].usbSerial = "VB654321";
  entries[2].portName = "COM35";
  entries[2].usbId = "067b:2303";  // no serial number
  entries[3].portName = "COM65";   // not a USB adapter
  struct Case {
    const char* given;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"VB654321", {"COM34"}},
      {"0403:6001", {"COM33", "COM34"}},
      {"067B:2303", {"COM35"}},  // hex in either case
      {"0403:6015", {}},
      {"vb123456", {}},  // serial numbers are compared exactly
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const CommPortEntry* e : MatchPortsByUsb(c.given, entries, 4)) {
      // The name is copied out of view() into a std::string so the vector can be compared with the
      // expected names.
      names.emplace_back(e->portName.view());
    }
    EXPECT_EQ(names, c.names) << c.given;
  }
}

TEST_F(CliCommandsTest, CheckFileAsJson) {
  CliOptions options;
  options.command = CliCommand::kCheckFile;
  // Points at the built-in firmware file in the configured firmware folder, so the expected type,
  // version, length, sum and 16 vectors all describe that one file.
  options.checkFile = std::string(VARNBSL_FIRMWARE_DIR) + "/" + kBuiltInTIFileName;
  options.json = true;
  Capture out, err;
  EXPECT_EQ(CliCheckFile(options, out.file(), err.file()), kExitSuccess) << err.Text();
  Json doc = Json::parse(out.Text());
  EXPECT_EQ(doc["type"], "FH");
  EXPECT_EQ(doc["version"], 110);
  EXPECT_EQ(doc["length"], 31532);
  EXPECT_EQ(doc["sum"], 1714154);
  EXPECT_EQ(doc["vectors"].size(), 16u);
}

TEST_F(CliCommandsTest, UpdateThroughALongLinkReportsAsJson) {
  CliOptions options;
  options.command = CliCommand::kUpdate;
  options.port = link_;
  options.json = true;
  Capture out, err;
  // Runs a whole update against the simulator through the long link. The JSON reports result 1 and
  // a version going from 105 to 110.
  EXPECT_EQ(CliUpdate(options, out.file(), err.file()), kExitSuccess) << err.Text();
  Json doc = Json::parse(out.Text());
  EXPECT_EQ(doc["result"], 1);
  EXPECT_EQ(doc["type"], "FH");
  EXPECT_EQ(doc["old_version"], 105);
  EXPECT_EQ(doc["new_version"], 110);
  EXPECT_TRUE(doc["seconds"].is_number());
  // Standard error still tells the story, notices and plain progress.
  std::string errText = err.Text();
  EXPECT_NE(errText.find("] 100% Successfully updated firmware in"), std::string::npos) << errText;
  for (const Json& notice : doc["notices"]) {
    EXPECT_NE(errText.find(notice["caption"].get<std::string>() + ": "), std::string::npos);
  }
}

}  // namespace
}  // namespace varn

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pty_peer.h"
#include "serial_port.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// A stand-in for /sys: class/tty entries whose "device" links point into a
// devices tree that carries USB product strings where real adapters do.
class SysfsFixture {
 public:
  SysfsFixture() {
    root_ = fs::temp_directory_path() / ("varn_sysfs_" + std::to_string(getpid()));
    fs::remove_all(root_);
    AddUsb("ttyUSB0", "usb1/1-1.2", "Varnock USB Cable", "Varnock Devices, Inc", "0403:6001",
           "VB123456");
    AddUsb("ttyUSB1", "usb1/1-3", "Digi PKG-U", "Digi", "0403:6001", "");
    AddUsb("ttyUSB2", "usb1/1-4", "USB Serial Port (COM35)", "", "", "");
    AddPlain("ttyACM0", "pci0000:00/acm0");
    AddPlain("ttyAMA0", "platform/amba0");  // outside the COM rule
    AddPlain("ttyS0", "platform/serial8250/tty/ttyS0");
    fs::create_directories(root_ / "devices/platform/drivers/serial8250");
    fs::create_directory_symlink(root_ / "devices/platform/drivers/serial8250",
                                 root_ / "devices/platform/serial8250/tty/ttyS0/driver");
    AddPlain("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1/tty/ttyS1");
    AddPlain("ttyS2", "pnp0/00:02/00:02:0/00:02:0.0/tty/ttyS2");  // a fitted UART
    fs::create_directories(root_ / "class/tty/tty0");             // a console: no device
  }
  ~SysfsFixture() { fs::remove_all(root_); }
  std::string ttyRoot() const { return (root_ / "class/tty").string(); }

 private:
  void AddPlain(const std::string& tty, const std::string& devicePath) {
    fs::create_directories(root_ / "devices" / devicePath);
    fs::create_directories(root_ / "class/tty" / tty);
    fs::create_directory_symlink(root_ / "devices" / devicePath,
                                 root_ / "class/tty" / tty / "device");
  }
  // usbId "VID:PID" and serial are written only when given.
  void AddUsb(const std::string& tty, const std::string& usbDevice, const std::string& product,
              const std::string& maker, const std::string& usbId, const std::string& serial) {
    fs::path usb = root_ / "devices" / usbDevice;
    std::string iface = fs::path(usbDevice).filename().string() + ":1.0";
    AddPlain(tty, usbDevice + "/" + iface + "/" + tty);
    std::ofstream(usb / "product") << product << "\n";
    if (!maker.empty()) std::ofstream(usb / "manufacturer") << maker << "\n";
    if (!usbId.empty()) {
      std::ofstream(usb / "idVendor") << usbId.substr(0, 4) << "\n";
      std::ofstream(usb / "idProduct") << usbId.substr(5) << "\n";
    }
    if (!serial.empty()) std::ofstream(usb / "serial") << serial << "\n";
  }
  fs::path root_;
};

class CommPortEnumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VARNBSL_PORTS");
    VSSetStoredPortMap("");
    root_ = fixture_.ttyRoot();
    options_.sysfsTtyRoot = root_.c_str();
  }
  void TearDown() override { unsetenv("VARNBSL_PORTS"); }

  SysfsFixture fixture_;
  std::string root_;
  CommPortEnumOptions options_;
};

TEST_F(CommPortEnumTest, ListsDevicesWithAdapterNames) {
  CommPortEntry entries[16];
  uint32_t count = 16;
  EXPECT_EQ(CommPortEnum(nullptr, entries, &count, false, options_), 5);
  ASSERT_EQ(count, 5u);
  struct Row {
    const char* name;
    int32_t number;
    const char* description;
    const char* device;
    const char* usbId;
    const char* usbSerial;
  };
  const Row expected[] = {
      // legacy 8250 ports without a UART skipped
      {"COM3", 3, "COM3 Communications Port", "/dev/ttyS2", "", ""},
      // maker's cable: port name and location
      {"COM33", 33, "COM33 USB 1-1.2", "/dev/ttyUSB0", "0403:6001", "VB123456"},
      // radio modem's USB interface; no serial number
      {"COM34", 34, "COM34 Varnock USB Rq7", "/dev/ttyUSB1", "0403:6001", ""},
      // "(COM" suffix cut; no USB identity
      {"COM35", 35, "COM35 USB Serial Port", "/dev/ttyUSB2", "", ""},
      // no description
      {"COM65", 65, "COM65 Communications Port", "/dev/ttyACM0", "", ""},
  };
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(entries[i].portName, expected[i].name);
    EXPECT_EQ(entries[i].portNumber, expected[i].number);
    EXPECT_EQ(entries[i].description, expected[i].description);
    EXPECT_EQ(entries[i].devicePath, expected[i].device);
    EXPECT_EQ(entries[i].usbId, expected[i].usbId);
    EXPECT_EQ(entries[i].usbSerial, expected[i].usbSerial);
  }
}

TEST_F(CommPortEnumTest, CapacityAndArgumentErrors) {
  CommPortEntry entries[2];
  uint32_t count = 2;
  EXPECT_EQ(CommPortEnum(nullptr, entries, &count, true, options_), 2);
  EXPECT_EQ(count, 2u);
  count = 0;
  EXPECT_EQ(CommPortEnum(nullptr, entries, &count, false, options_), kErrInvalidArgument);
  EXPECT_EQ(CommPortEnum(nullptr, nullptr, &count, false, options_), kErrMissingArgument);
  EXPECT_EQ(CommPortEnum(nullptr, entries, nullptr, false, options_), kErrMissingArgument);
}

TEST_F(CommPortEnumTest, MappedPortsAreListedAndProbeFindsPresentOnes) {
  test::PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  // Every probed name is mapped, so the machine's own ports don't matter.
  std::string map = "COM3=" + peer.slavePath();
  for (int n = 1; n <= 16; ++n) {
    if (n != 3) map += ";COM" + std::to_string(n) + "=/dev/varnbsl-absent" + std::to_string(n);
  }
  map += ";COM99=" + peer.slavePath();
  setenv("VARNBSL_PORTS", map.c_str(), 1);
  VSSetPortDescription("COM99", "Simulated FieldHarbor");

  CommPortEntry entries[32];
  uint32_t count = 32;
  CommPortEnum(nullptr, entries, &count, true, options_);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) names.push_back(entries[i].portName.c_str());
  // The mapped names come from the device list, sorted by number; the
  // absent mapped ports are listed too, as the map says they are there.
  EXPECT_NE(std::find(names.begin(), names.end(), "COM3"), names.end());
  auto demo = std::find(names.begin(), names.end(), "COM99");
  ASSERT_NE(demo, names.end());
  EXPECT_EQ(entries[demo - names.begin()].description, "COM99 Simulated FieldHarbor");
  VSSetPortDescription("COM99", "");

  // Without a readable OS version only probed ports appear: the mapped pty
  // is found by opening it, the absent ones are not.
  options_.osVersionUnreadable = true;
  count = 32;
  EXPECT_EQ(CommPortEnum(nullptr, entries, &count, false, options_), 1);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(entries[0].portName, "COM3");
  EXPECT_EQ(entries[0].description, "COM3 Communications Port");
}

TEST_F(CommPortEnumTest, ProbeCountsABusyPortAsPresent) {
  test::PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  std::string map;
  for (int n = 1; n <= 16; ++n) {
    map += "COM" + std::to_string(n) + "=" +
           (n == 5 ? peer.slavePath() : "/dev/varnbsl-absent" + std::to_string(n)) + ";";
  }
  SerialPort holder;
  ASSERT_EQ(VSOpen(holder, peer.slavePath().c_str(), 9600), 1);
  VSSetStoredPortMap(map.c_str());
  options_.osVersionUnreadable = true;
  CommPortEntry entries[4];
  uint32_t count = 4;
  CommPortEnum(nullptr, entries, &count, false, options_);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(entries[0].portNumber, 5);
  VSSetStoredPortMap("");
}

}  // namespace
}  // namespace varn

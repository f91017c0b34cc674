// The Win32 platform files, run under Wine by the Windows test build.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app_config.h"
#include "app_state.h"
#include "file_read.h"
#include "message_log.h"
#include "serial_port.h"
#include "settings_store.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// Returns the device path VSResolvePortName wrote, or "(none)" when it reports false, so each
// check below compares plain strings.
std::string Resolve(const char* name) {
  PortPath device;
  return VSResolvePortName(name, &device) ? std::string(device.view()) : "(none)";
}

TEST(Win32PortNames, SystemNamesDevicePathsAndTheMap) {
  // Clears the port map first so a value left in the environment cannot redirect the system names
  // checked next.
  _putenv_s("VARNBSL_PORTS", "");
  EXPECT_EQ(Resolve("COM9"), "\\\\.\\COM9");
  EXPECT_EQ(Resolve("com12"), "\\\\.\\COM12");
  // COM255 is accepted and COM256 is refused, so the number range ends at 255; lower case "com12"
  // comes back upper case.
  EXPECT_EQ(Resolve("COM255"), "\\\\.\\COM255");
  EXPECT_EQ(Resolve("COM256"), "(none)");
  EXPECT_EQ(Resolve("LPT1"), "(none)");
  EXPECT_EQ(Resolve("/dev/ttyS0"), "(none)") << "no POSIX device names here";
  const char* longPath =
      "\\\\?\\USB#VID_0403&PID_6001#A1B2C3D4#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
  // A name that is already a device path passes through unchanged.
  EXPECT_EQ(Resolve(longPath), longPath);
  // A map entry "name=path" wins over the system meaning of the same name, so COM7 resolves to
  // COM3's device.
  _putenv_s("VARNBSL_PORTS", "COM7=\\\\.\\COM3");
  EXPECT_EQ(Resolve("COM7"), "\\\\.\\COM3");
  // Resets the map so later tests in this process resolve names without it.
  _putenv_s("VARNBSL_PORTS", "");
}

class Win32Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder, named by process id and test name, so concurrent runs and
    // separate tests never share files.
    folder_ = fs::temp_directory_path() /
              ("varn_win32_" + std::to_string(GetCurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that stopped before TearDown.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(const char* name) const { return (folder_ / name).string(); }
  // Reads in binary so "\r\n" comes back exactly as it was written.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

TEST_F(Win32Files, SettingsFileIsReplacedWholeAndBackedUp) {
  const std::string path = Path("FieldHarbor.settings.txt");
  std::string text;
  // Reading a file that does not exist returns the negated not-found code, and a backup of it
  // returns kResultNone instead of failing.
  EXPECT_EQ(SFReadFile(path.c_str(), &text), -kSysNotFound);
  std::string backup;
  EXPECT_EQ(SFKeepBackup(path.c_str(), &backup), kResultNone);

  ASSERT_EQ(SFWriteFileSafely(path.c_str(), "old\r\n"), kResultOk);
  ASSERT_EQ(SFWriteFileSafely(path.c_str(), "new settings\r\n"), kResultOk);
  ASSERT_EQ(SFReadFile(path.c_str(), &text), kResultOk);
  EXPECT_EQ(text, "new settings\r\n");
  int files = 0;
  // Counts regular files only; is_regular_file adds 1 or 0 per entry, so a leftover temporary file
  // would make the count 2.
  for (const auto& entry : fs::directory_iterator(folder_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary file may be left";

  ASSERT_EQ(SFKeepBackup(path.c_str(), &backup), kResultOk);
  // The backup's name holds the settings stem followed by "-backup-".
  EXPECT_NE(backup.find("FieldHarbor.settings-backup-"), std::string::npos) << backup;
  EXPECT_EQ(Read(backup), "new settings\r\n");
  std::string second;
  ASSERT_EQ(SFKeepBackup(path.c_str(), &second), kResultOk);
  // A second backup of the same file gets a name of its own.
  EXPECT_NE(second, backup) << "a backup is never overwritten";
}

TEST_F(Win32Files, FirmwareFileReads) {
  const std::string path = Path("FH 1-10.txt");
  // The file is 17 bytes: 7 for "@1200\r\n", 7 for "00 11\r\n" and 3 for "q\r\n".
  std::ofstream(path, std::ios::binary) << "@1200\r\n00 11\r\nq\r\n";
  std::string text;
  int32_t err = 0;
  ASSERT_EQ(ReadWholeFile(path.c_str(), 1024, &text, &err), FileRead::kOk);
  EXPECT_EQ(text, "@1200\r\n00 11\r\nq\r\n");
  // A limit of 4 bytes, below the 17 in the file, gives kUnacceptable, not a cut-off text.
  EXPECT_EQ(ReadWholeFile(path.c_str(), 4, &text, &err), FileRead::kUnacceptable);
  EXPECT_EQ(ReadWholeFile(Path("missing.txt").c_str(), 1024, &text, &err), FileRead::kFailed);
  // On kFailed the system error code is left in err.
  EXPECT_EQ(err, kSysNotFound);
  // A folder is not accepted as a readable file.
  EXPECT_NE(ReadWholeFile(folder_.string().c_str(), 1024, &text, &err), FileRead::kOk);
}

TEST_F(Win32Files, LogSizeAndLines) {
  const std::string path = Path("FieldHarbor Firmware Updater.errors.txt");
  MessageLog log(path.c_str(), LOG_ERRORS, true);
  // Before the first message the log file does not exist, and FileSize returns the negated
  // not-found code.
  EXPECT_EQ(log.FileSize(), -kSysNotFound);
  ASSERT_GT(LogMessage(&log, LOG_ERRORS, "COM9", "VSOpen failed with error %d", 5), 0);
  const std::string text = Read(path);
  EXPECT_EQ(log.FileSize(), static_cast<int32_t>(text.size()));
  // A logged line ends in " - port: message" and CRLF.
  EXPECT_NE(text.find(" - COM9: VSOpen failed with error 5\r\n"), std::string::npos) << text;
}

// The store is the user's own registry key: this runs in a throwaway Wine
// prefix, and puts back what it found there.
TEST(Win32SettingsStore, RegistryRoundTrip) {
  // Keeps what the store held so the end of the test can write it back.
  const StoredConfig found = AppConfigRead();
  AppState state;
  state.findAllComms = true;
  state.verboseLog = false;
  state.commPort = "COM9";
  ASSERT_TRUE(AppConfigWrite(state));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Varnock Devices, Inc\\VarnBSL\\Ports", 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // sizeof includes the terminating NUL, which a REG_SZ value's size must count.
  const char path[] = "\\\\.\\COM3";
  RegSetValueExA(key, "COM7", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
  RegCloseKey(key);

  StoredConfig read = AppConfigRead();
  EXPECT_TRUE(read.findAllComms);
  EXPECT_FALSE(read.verboseLog);
  EXPECT_TRUE(read.portRemembered);
  EXPECT_EQ(read.commPort.view(), "COM9");
  // Each value under the Ports subkey comes back as "name=path" in portMap.
  EXPECT_EQ(read.portMap, "COM7=\\\\.\\COM3");

  // Truth values are DWORDs, as the window has always stored them.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Varnock Devices, Inc\\VarnBSL", 0,
                          KEY_READ | KEY_WRITE, &key),
            ERROR_SUCCESS);
  DWORD type = 0;
  // Starts at 7 so a query that wrote nothing cannot pass the check for 1.
  DWORD value = 7;
  DWORD size = sizeof value;
  EXPECT_EQ(
      RegQueryValueExA(key, "FindAllComms", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 1u);
  const char text[] = "no number";
  RegSetValueExA(key, "VerboseLog", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  // Removes the Ports subkey this test created.
  RegDeleteKeyA(key, "Ports");
  RegCloseKey(key);
  EXPECT_FALSE(AppConfigRead().verboseLog) << "a value of the wrong kind reads as its default";

  // Puts back the three values read at the start.
  state.findAllComms = found.findAllComms;
  state.verboseLog = found.verboseLog;
  state.commPort = found.commPort.view();
  AppConfigWrite(state);
}

TEST(Win32Folders, DataFolderIsTheUsersRoamingAppData) {
  const std::string folder = AppDataFolder();
  EXPECT_NE(folder.find("\\AppData\\Roaming\\Varnock\\VarnBSL"), std::string::npos) << folder;
  EXPECT_TRUE(fs::is_directory(folder));
  AppState state;
  state.dataFolder = folder;
  state.target.name = "FieldHarbor";
  // The error log is named from the target's name, inside the data folder.
  EXPECT_EQ(AppErrorFileName(state), folder + "\\FieldHarbor Firmware Updater.errors.txt");
  EXPECT_TRUE(fs::is_directory(AppProgramFolder()));
}

int gMessagesSeen = 0;

// Counts WM_APP and hands every message to the default procedure.
LRESULT CALLBACK CountingWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_APP) ++gMessagesSeen;
  return DefWindowProcA(window, message, w, l);
}

// Without a front end's pump, a long pumped sleep still dispatches the
// thread's window messages.
TEST(Win32Timing, PumpedSleepDispatchesWindowMessages) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = CountingWindow;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "VarnPumpTest";
  RegisterClassA(&windowClass);
  // HWND_MESSAGE makes a message-only window, so nothing is shown.
  HWND window = CreateWindowExA(0, "VarnPumpTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  gMessagesSeen = 0;
  // Posted before the sleep, so only dispatch during PumpedSleep can make the count 1.
  PostMessageA(window, WM_APP, 0, 0);
  const uint32_t start = TickMs();
  PumpedSleep(250, PumpFunction());
  // Unsigned subtraction stays right if the tick count wraps; 240 of the 250 ms leaves room for
  // timer granularity.
  EXPECT_GE(TickMs() - start, 240u);
  EXPECT_EQ(gMessagesSeen, 1);
  DestroyWindow(window);

  const int32_t offset = UtcOffsetSeconds();
  EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600);
  // The offset must lie within 14 hours and be a whole number of 15-minute steps.
  EXPECT_EQ(offset % 900, 0);
}

}  // namespace
}  // namespace varn

// Answers the simulator never gives (a battery without a number, a login or
// a restore without "OK"), from a scripted instrument on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "varn_protocol.h"

namespace varn {
namespace {

// Poll timeout in milliseconds, which bounds how long Serve waits before it checks stop_ again. So
// the destructor's join waits at most about this long after it sets the flag.
constexpr int kPollMs = 10;

// Answers each command line from a table; an unknown line gets "?".
class ScriptedInstrument {
 public:
  // Opens a pseudo-terminal master and starts the serving thread. If opening, granting or
  // unlocking the master fails, it returns before path_ is set and before any thread exists:
  // path() is then empty and the destructor has nothing to join.
  explicit ScriptedInstrument(std::map<std::string, std::string> answers)
      : answers_(std::move(answers)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    // ptsname gives the slave device path that Connect passes to VPConnect as the port.
    path_ = ::ptsname(master_);
    // Held open (raw, no echo) so the line never hangs up between sessions.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    // tcgetattr fills in the current settings first, so cfmakeraw only changes the raw-mode
    // fields.
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    // The thread captures this, so copying is deleted below, and the destructor must join before
    // the members the thread uses are destroyed.
    thread_ = std::thread([this] { Serve(); });
  }
  // Sets stop_ and joins before closing the descriptors, so Serve never polls or reads a closed
  // descriptor.
  ~ScriptedInstrument() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  ScriptedInstrument(const ScriptedInstrument&) = delete;
  ScriptedInstrument& operator=(const ScriptedInstrument&) = delete;

  const std::string& path() const { return path_; }
  // Returns a copy under the lock because Serve appends to heard_ from its own thread.
  std::string Heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

 private:
  // Collects bytes until a carriage return, then records the line and writes the reply. For the
  // host's "get -ver\r" and a table entry "TZ 1.00", the reply is "\rTZ 1.00\r>"; an unlisted "get
  // -batt" gets "\r?\r>". Bytes after the last "\r" of a read stay in line, so a command split
  // across two reads still matches.
  void Serve() {
    std::string line;
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      // A timeout, an error or an event other than input just loops back to test stop_.
      if (::poll(&fd, 1, kPollMs) <= 0 || !(fd.revents & POLLIN)) continue;
      char buffer[256];
      // A failed read gives n = -1, which skips the loop below.
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\r') {
          line.push_back(buffer[i]);
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // The line is recorded before the answer is written, so it is already in heard_ once the
          // host has read the reply.
          heard_ += line + "\r";
        }
        auto it = answers_.find(line);
        std::string answer = "\r" + (it == answers_.end() ? "?" : it->second) + "\r>";
        ssize_t written = ::write(master_, answer.data(), answer.size());
        (void)written;
        line.clear();
      }
    }
  }

  // Exact command line (without its "\r") mapped to reply text. It is set in the constructor and
  // only read afterwards, so Serve reads it without the lock.
  std::map<std::string, std::string> answers_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  // Atomic because the destructor writes it on the test's thread while Serve reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  // Every command line received, each followed by "\r"; guarded by mutex_.
  std::string heard_;
};

// The identity is filled by VPConnect but discarded, so callers see only the result code.
int32_t Connect(VarnProtocol& p, const ScriptedInstrument& instrument) {
  InstrumentIdentity identity;
  return VPConnect(p, instrument.path().c_str(), kUpdateBaudCode, kUpdateConnectTries, &identity);
}

TEST(ScriptedAnswers, BatteryWithoutANumber) {
  ScriptedInstrument instrument({{"get -ver", "TZ 1.00"}, {"get -batt", "n/a"}});
  VarnProtocol p(nullptr);
  ASSERT_EQ(Connect(p, instrument), kResultOk);
  int32_t percent = 55;
  // The answer "n/a" holds no number, so the call fails. percent keeps the 55 it held, unlike the
  // simulator's error answer, which sets it to -1.
  EXPECT_EQ(VPCheckBattery(p, &percent), kErrNotRecognised);
  EXPECT_EQ(percent, 55);
  VPDisconnect(p);
}

TEST(ScriptedAnswers, LoginWithoutOkStillConnects) {
  ScriptedInstrument instrument({{"get -ver", "W4X 1.00"}, {"login *5837", "Welcome"}});
  VarnProtocol p(nullptr);
  // A login answered with "Welcome" instead of "OK" still connects; the result only has to be
  // positive, not kResultOk.
  EXPECT_GT(Connect(p, instrument), 0);
  EXPECT_EQ(p.type, InstrumentType::W4X);
  VPDisconnect(p);
  // Heard is read after disconnecting, so the whole session's commands are in the text.
  EXPECT_NE(instrument.Heard().find("login *5837\r"), std::string::npos);
}

TEST(ScriptedAnswers, RestoreWithoutOkCountsAsRestoredUnlogged) {
  std::filesystem::path logPath = std::filesystem::temp_directory_path() /
                                  ("varn_answers_" + std::to_string(::getpid()) + ".txt");
  MessageLog log(logPath.c_str(), LOG_TRACE, true);
  ScriptedInstrument instrument(
      {{"get -ver", "TZ 1.00"}, {"set -sn S-1", "stored"}, {"set -contr 4", "OK"}});
  VarnProtocol p(&log);
  ASSERT_EQ(Connect(p, instrument), kResultOk);
  p.instrument.serialNumber = "S-1";
  p.instrument.contrast = 4;
  // Succeeds although the serial number's answer is "stored" rather than "OK". The log check below
  // shows that only the contrast is logged as set.
  EXPECT_EQ(SetInstInfo(p, kInstSerialNumber | kInstContrast), kResultOk);
  VPDisconnect(p);
  std::ifstream in(logPath, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text.find("SetInstInfo set device serial number"), std::string::npos);
  EXPECT_NE(text.find("SetInstInfo set device contrast to \"4\""), std::string::npos);
  std::filesystem::remove(logPath);
}

TEST(ScriptedAnswers, NewSerialNumberAloneAndOnOneLine) {
  ScriptedInstrument instrument({{"get -ver", "TZ 1.00"}, {"set -sn S-2", "OK"}});
  VarnProtocol p(nullptr);
  ASSERT_EQ(Connect(p, instrument), kResultOk);
  p.instrument.contrast = 9;  // read before, but not to be restored now
  VPPrepareSerialNumberRestore(p);
  // A line break in the typed number must not reach the instrument as a
  // second command.
  EXPECT_EQ(VPRestoreInfo(p, "/nonexistent/settings.txt", "S-2\rset -i X"), kResultOk);
  VPDisconnect(p);
  std::string heard = instrument.Heard();
  EXPECT_NE(heard.find("set -sn S-2\r"), std::string::npos);
  EXPECT_EQ(heard.find("set -i"), std::string::npos);
  EXPECT_EQ(heard.find("set -contr"), std::string::npos);
}

}  // namespace
}  // namespace varn

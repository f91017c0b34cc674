/*
 * Tests the serial port layer against a pseudo-terminal whose master side plays the instrument.
 * Each SerialPortTest clears the environment port map and the stored map, then opens the pty slave
 * with VSOpen and checks the line settings, the name kept in the record, the error numbers, how
 * VSWait and VSRead share the read buffer, purging, rate changes, and a peer that vanishes or
 * stops reading. Free-standing tests cover the errno mappings, the pumped pause, the UTC offset
 * and port name resolution. Reads go through ReadAll, which also checks that VSRead's return value
 * and its size output agree.
 */
#include "serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "pty_peer.h"
#include "serial_platform.h"
#include "sys_error.h"

namespace varn {
namespace {

using test::PtyPeer;

class SerialPortTest : public ::testing::Test {
 protected:
  // Clearing both maps first means a map left by another test or by the shell cannot redirect a
  // name. The assertion stops the test when the pty pair could not be made, because every test
  // here opens its slave path.
  void SetUp() override {
    unsetenv("VARNBSL_PORTS");
    VSSetStoredPortMap("");
    ASSERT_TRUE(peer_.ok());
  }
  // Sizes the string to the capacity, reads once, then trims it to the count returned. A negative
  // result, which is an error code, trims to empty. For example, with capacity 4 and "0123456789>"
  // buffered, the result is "0123".
  std::string ReadAll(SerialPort& port, uint32_t capacity = 256) {
    std::string out(capacity, '\0');
    uint32_t size = 0;
    int32_t n = VSRead(port, out.data(), capacity, &size);
    // An error return cast to unsigned only matches a size output of the same bit pattern, so the
    // read must keep its return value and its size output in step.
    EXPECT_EQ(static_cast<uint32_t>(n), size);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

  // Built with the fixture, so each test gets a fresh pty pair, and it is closed when the fixture
  // is destroyed.
  PtyPeer peer_;
};

// A rate of 0 selects 9600 with eight data bits, no parity and one stop bit. The library allocates
// the read buffer and owns it. A second VSClose on a closed port returns 0 instead of 1.
TEST_F(SerialPortTest, OpenAtBaudZeroConfigures9600) {
  SerialPort port;
  ASSERT_EQ(VSOpen(port, peer_.slavePath().c_str(), 0), 1);
  EXPECT_EQ(port.baudRate, 9600u);
  EXPECT_EQ(port.portName, peer_.slavePath());
  termios tio{};
  ASSERT_EQ(tcgetattr(port.handle, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_NE(port.gReadBuffer, nullptr);
  EXPECT_TRUE(port.ownsReadBuffer);
  EXPECT_EQ(VSClose(port), 1);
  EXPECT_EQ(VSClose(port), 0);
}

// The directory name carries the pid plus 60 'x' characters, so the link path is well over 64
// characters. The open must follow the full link while portName keeps only its first 64
// characters.
TEST_F(SerialPortTest, LongDevicePathOpensAndNameIsCutToSixtyFour) {
  // Like /dev/serial/by-id/usb-Maker_Product_Serial-if00-port0: longer than
  // the 64 characters the record keeps of a name.
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                              ("by-id-" + std::to_string(getpid()) + "-" + std::string(60, 'x'));
  std::filesystem::create_directories(dir);
  std::filesystem::path link = dir / "usb-Varnock_USB_Cable_0123456789-if00-port0";
  std::filesystem::create_symlink(peer_.slavePath(), link);
  SerialPort port;
  EXPECT_EQ(VSOpen(port, link.c_str(), 9600), 1);
  EXPECT_EQ(port.portName.view(), link.string().substr(0, 64));
  std::filesystem::remove_all(dir);
}

// Removing the log first means the searches below can only match text written by this run.
TEST_F(SerialPortTest, ReopenClosesFirstAndLogs) {
  std::string logPath = ::testing::TempDir() + "serial_reopen.log";
  std::remove(logPath.c_str());
  MessageLog log(logPath.c_str(), LOG_TRACE, false);
  SerialPort port(&log);
  ASSERT_EQ(VSOpen(port, peer_.slavePath().c_str(), 9600), 1);
  // Opening an open port at a new rate must close it first, so the log holds a close line between
  // the find line and the second open line.
  ASSERT_EQ(VSOpen(port, peer_.slavePath().c_str(), 19200), 1);
  EXPECT_EQ(port.baudRate, 19200u);
  std::ifstream in(logPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("- VarnSerial: VSOpen found port \""), std::string::npos);
  EXPECT_NE(text.str().find("VSClose closed comm port\r\n"), std::string::npos);
  EXPECT_NE(text.str().find("VSOpen successfully opened and configured comm port at 19200 baud"),
            std::string::npos);
  std::remove(logPath.c_str());
}

// Errors come back as negated system numbers. While the first port holds the slave, a second open
// of it reports access denied. A missing device, a name that is not a path, and a regular file all
// report not found.
TEST_F(SerialPortTest, OpenErrorsMapToSystemNumbers) {
  SerialPort first;
  ASSERT_EQ(VSOpen(first, peer_.slavePath().c_str(), 9600), 1);
  SerialPort second;
  EXPECT_EQ(VSOpen(second, peer_.slavePath().c_str(), 9600), -kSysAccessDenied);

  SerialPort missing;
  EXPECT_EQ(VSOpen(missing, "/dev/varnbsl-no-such-port", 9600), -kSysNotFound);
  EXPECT_EQ(VSOpen(missing, "NOTAPORT", 9600), -kSysNotFound);
  // A regular file is not a serial port.
  EXPECT_EQ(VSOpen(missing, "/etc/hostname", 9600), -kSysNotFound);
}

// Here the other descriptor holds only a flock. VSOpen must still see the port as in use.
TEST_F(SerialPortTest, PortHeldByAnotherProgramIsInUseAndStaysItsOwn) {
  // Another program holds the port with a lock only, not with TIOCEXCL.
  int other = open(peer_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  SerialPort port;
  EXPECT_EQ(VSOpen(port, peer_.slavePath().c_str(), 9600), -kSysAccessDenied);
  // The failed open must not have marked the other program's tty exclusive.
  int exclusive = -1;
  // TIOCGEXCL reads the tty's exclusive flag, which is shared by every descriptor on that tty. A
  // nonzero value would mean VSOpen set TIOCEXCL before it found the lock.
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(other);
}

// errno values that equal a Windows number the callers act on must not pass
// through unchanged: EIO is 5, which reads as "in use" / "access denied".
TEST(SystemErrors, ErrnoKeepsWindowsMeanings) {
  // One errno value and what each of the three mappers should return for it: the port error
  // mapper, the port open mapper and the general file mapper.
  struct Case {
    int err;
    int32_t port;
    int32_t open;
    int32_t file;
  };
  // The mappers can differ for the same errno. EWOULDBLOCK means access denied for a port, but the
  // file mapper keeps it. EIO means not functioning for a port, but not found when a port is
  // opened.
  const Case cases[] = {
      {ENOENT, kSysNotFound, kSysNotFound, kSysNotFound},
      {EBUSY, kSysAccessDenied, kSysAccessDenied, kSysAccessDenied},
      {EWOULDBLOCK, kSysAccessDenied, kSysAccessDenied, EWOULDBLOCK},
      {EACCES, kSysPermissionDenied, kSysPermissionDenied, kSysAccessDenied},
      // An unfitted legacy UART refuses the open with EIO: no port there.
      {EIO, kSysNotFunctioning, kSysNotFound, kSysNotFunctioning},
  };
  for (const Case& c : cases) {
    // Tags any failure with the errno being checked, since all rows run in one loop.
    SCOPED_TRACE(c.err);
    EXPECT_EQ(platform::PortErrorFromErrno(c.err), c.port);
    EXPECT_EQ(platform::PortOpenErrorFromErrno(c.err), c.open);
    EXPECT_EQ(SysErrorFromErrno(c.err), c.file);
  }
}

// A caller-supplied buffer holding an old answer, with answerComplete set, must not be handed back
// after a failed open. Read, write and wait all report kErrPortClosed.
TEST_F(SerialPortTest, FailedOpenThenReadAndWriteGivePortClosed) {
  char own[kReadBufferSize] = {};
  SerialPort port;
  port.gReadBuffer = own;  // a caller-supplied buffer, as the device link has
  // An answer left over from an earlier session must not come back.
  std::memcpy(own, "1.10\r>", sizeof "1.10\r>");
  port.answerComplete = true;
  ASSERT_LT(VSOpen(port, "/dev/varnbsl-no-such-port", 9600), 0);
  char buf[16];
  // Starts at 99 so the test can see VSRead reset the size output to 0.
  uint32_t size = 99;
  EXPECT_EQ(VSRead(port, buf, sizeof buf, &size), kErrPortClosed);
  EXPECT_EQ(size, 0u);
  uint32_t written = 0;
  EXPECT_EQ(VSWrite(port, "x", 1, &written), kErrPortClosed);
  EXPECT_EQ(VSWait(port, 10, '>'), kErrPortClosed);

  SerialPort bare;  // never opened, no buffer at all
  // A port that has no buffer at all fails on the buffer before it checks the port state.
  EXPECT_EQ(VSRead(bare, buf, sizeof buf, &size), kErrOutOfMemory);
}

TEST_F(SerialPortTest, WriteReachesThePeer) {
  SerialPort port;
  ASSERT_EQ(VSOpen(port, peer_.slavePath().c_str(), 9600), 1);
  uint32_t written = 0;
  // The return value and the written output both give the byte count, here all 9 bytes.
  EXPECT_EQ(VSWrite(port, "get -ver\r", 9, &written), 9);
  EXPECT_EQ(written, 9u);
  EXPECT_EQ(peer_.Receive(), "get -ver\r");
}

// VSWait times out with 0 when no '>' arrives. The "partial" it read stays in the buffer with
// answerComplete still false. The next read therefore joins it with " rest", which is still
// waiting in the driver.
TEST_F(SerialPortTest, WaitTimeoutKeepsBytesForReadWhichAlsoReadsDriver) {
  SerialPort port;
  ASSERT_EQ(VSOpen(port, peer_.slavePath().c_str(), 9600), 1);
  peer_.Send("partial");
  EXPECT_EQ(VSWait(port, 150, '>'), 0);
  EXPECT_FALSE(port.answerComplete);
  peer_.Send(" rest");
  // Gives the peer's bytes time to reach the slave's queue before the read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadAll(port), "partial rest");
}

// Once VSWait has found the character, answerComplete makes the next read return only the buffered
// answer. The read then clears the flag, so "later" comes from the driver on the read after that.
TEST_F(SerialPortTest, FoundCharacterMakesReadReturnOnlyBufferedBytes) {
  SerialPort port;
  ASSERT_EQ(VSOpen(port, peer_.slavePath().c_str(), 9600), 1);
  peer_.Send("1.10\r>");
  EXPECT_EQ(VSWait(port, 1000, '>'), '>');
  EXPECT_TRUE(port.answerComplete);
  peer_.Send("later");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadAll(port), "1.10\r>");
  EXPECT_FALSE(port.answerComplete);
  EXPECT_EQ(ReadAll(port), "later");
}

// A capacity smaller than the buffered answer returns its first bytes and drops the rest. It does
// not read the driver either, so the next read starts fresh with "next".
TEST_F(SerialPortTest, ReadCapacityCutsAndDropsTheRest) {
  SerialPort port;
  ASSERT_EQ(VSOpen(port, peer_.slavePath().c_str(), 9600), 1);
  peer_.Send("0123456789>");
  ASSERT_EQ(VSWait(port, 1000, '>'), '>');
  EXPECT_EQ(ReadAll(port, 4), "0123");
  // The cut remainder is gone and the driver was not read.
  peer_.Send("next");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadAll(port), "next");
}

TEST_F(SerialPortTest, PurgeEmptiesBufferAndDriverQueue) {
  SerialPort port;
  ASSERT_EQ(VSOpen(port, peer_.slavePath().c_str(), 9600), 1);
  peer_.Send("stale>");
  ASSERT_EQ(VSWait(port, 500, '>'), '>');
  peer_.Send("queued");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Purging must empty both the buffered "stale>" and the "queued" bytes still in the driver.
  EXPECT_EQ(VSPurge(port, 1), 0);
  // Set by hand so that ReadAll goes to the driver instead of returning the emptied buffer. The
  // empty result then shows the driver queue was flushed as well.
  port.answerComplete = false;
  EXPECT_EQ(ReadAll(port), "");
}

// A port that was never opened reports kErrNeverOpened. The current rate returns 0, meaning
// unchanged, and a new rate returns 1, with the new rate visible in termios.
TEST_F(SerialPortTest, HostBaudRules) {
  SerialPort never;
  EXPECT_EQ(VSHostBaud(never, 57600), kErrNeverOpened);

  SerialPort port;
  ASSERT_EQ(VSOpen(port, peer_.slavePath().c_str(), 9600), 1);
  EXPECT_EQ(VSHostBaud(port, 9600), 0);
  EXPECT_EQ(VSHostBaud(port, 57600), 1);
  termios tio{};
  ASSERT_EQ(tcgetattr(port.handle, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B57600));
  // A rate outside the standard list goes through the kernel's arbitrary rate.
  EXPECT_EQ(VSHostBaud(port, 250000), 1);
  EXPECT_EQ(port.baudRate, 250000u);
}

// Closing the master leaves the slave hung up. The wait, read and write together must finish well
// under the wait's 2000 ms limit, which shows that VSWait noticed the hang-up instead of running
// to its timeout.
TEST_F(SerialPortTest, VanishedPortGivesPortClosedWithoutHanging) {
  char own[kReadBufferSize] = {};
  SerialPort port;
  port.gReadBuffer = own;
  ASSERT_EQ(VSOpen(port, peer_.slavePath().c_str(), 9600), 1);
  peer_.Close();  // the cable is pulled
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(VSWait(port, 2000, '>'), kErrPortClosed);
  char buf[8];
  uint32_t size = 0;
  EXPECT_EQ(VSRead(port, buf, sizeof buf, &size), kErrPortClosed);
  uint32_t written = 0;
  EXPECT_EQ(VSWrite(port, "x\r", 2, &written), kErrPortClosed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(SerialPortTest, WriteToAPeerThatTakesNothingTimesOut) {
  SerialPort port;
  ASSERT_EQ(VSOpen(port, peer_.slavePath().c_str(), 9600), 1);
  // Fill the line until the peer, which never reads, takes no more.
  const int flags = fcntl(port.handle, F_GETFL);
  // The non-blocking writes stop when the queue is full instead of blocking the test, and the old
  // flags are restored before VSWrite runs.
  fcntl(port.handle, F_SETFL, flags | O_NONBLOCK);
  // The kernel moves bytes on to the peer's side in the background, so fill
  // until a pause frees no more room.
  const std::string chunk(4096, 'x');
  bool tookMore = true;
  // Loops until a whole round, including its 50 ms pause, takes no more bytes. Only then are both
  // the slave's and the master's queues full.
  while (tookMore) {
    tookMore = false;
    while (write(port.handle, chunk.data(), chunk.size()) > 0) tookMore = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fcntl(port.handle, F_SETFL, flags);

  // Runs on another thread so that a VSWrite that never returns cannot block the test itself.
  auto write = std::async(std::launch::async, [&port] {
    uint32_t written = 0;
    return VSWrite(port, "get -ver\r", 9, &written);
  });
  // After 3 seconds, closing the peer hangs up the line, which releases the write. The expected
  // result is kErrPortClosed either way.
  if (write.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
    peer_.Close();  // frees the stuck write so the test can end
    ADD_FAILURE() << "VSWrite hung on a full line";
  }
  EXPECT_EQ(write.get(), kErrPortClosed);
}

// Counts the pump calls. CountingPump sleeps for the whole time it is offered, so a pumped pause
// still lasts as long as asked.
int gPumpCalls = 0;
void CountingPump(uint32_t maxWaitMs) {
  ++gPumpCalls;
  std::this_thread::sleep_for(std::chrono::milliseconds(maxWaitMs));
}

// The limit lies between 169 and 170 ms: below it the pump is not called, and from it the pump is
// called at least once while the pause still takes its full time. A port without a pump never
// calls another port's pump.
TEST(PumpedSleep, ALinkPumpsItsOwnFrontEndFrom170MillisecondsOn) {
  SerialPort link;
  link.pump = CountingPump;
  gPumpCalls = 0;
  VSPause(link, 169);
  EXPECT_EQ(gPumpCalls, 0);
  auto start = std::chrono::steady_clock::now();
  VSPause(link, 170);
  EXPECT_GE(gPumpCalls, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(170));
  const int calls = gPumpCalls;
  SerialPort other;
  VSPause(other, 170);
  EXPECT_EQ(gPumpCalls, calls);
}

TEST(Timing, UtcOffsetFollowsTimeZone) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    int32_t offset;
  };
  // These are POSIX TZ strings, where the sign counts west as positive. "EST5" is 5 hours west,
  // giving -18000 seconds. "IST-5:30" is 5.5 hours east, giving 5.5 × 3600 = 19800.
  for (Case c : {Case{"UTC0", 0}, Case{"EST5", -5 * 3600}, Case{"IST-5:30", 19800}}) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(UtcOffsetSeconds(), c.offset) << c.tz;
  }
  // Restores the caller's TZ, or removes it when it was unset, then calls tzset so later tests see
  // the original zone.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The rows fix the order of lookup: the VARNBSL_PORTS map, then the stored map, then a name used
// as a path, then the fixed COM rule. Maps are "NAME=path" entries separated by ';', and names
// match regardless of case ("com7"). By the rows, COM1 to COM32 give ttyS0 to ttyS31, COM33 gives
// ttyUSB0, and COM65 to COM96 give ttyACM0 to ttyACM31. COM0, COM97, an empty name and LPT1 do not
// resolve, and broken map entries are skipped.
TEST(PortNames, ResolveInOrderEnvStoredPathFixedRule) {
  struct Case {
    const char* env;
    const char* stored;
    const char* name;
    const char* device;  // null: does not resolve
  };
  // Stable adapter names can be far longer than a shown port name.
  const std::string longPath = "/dev/serial/by-id/usb-" + std::string(300, 'x') + "-if00-port0";
  const std::string longMap = "COM40=" + longPath;
  const Case cases[] = {
      {longMap.c_str(), "", "COM40", longPath.c_str()},
      {"", longMap.c_str(), "COM40", longPath.c_str()},
      {"", "", longPath.c_str(), longPath.c_str()},
      {"COM7=/dev/pts/3;COM8=/dev/ttyUSB1", "", "COM7", "/dev/pts/3"},
      {"COM7=/dev/pts/3", "COM7=/dev/pts/9;COM9=/dev/pts/4", "com7", "/dev/pts/3"},
      {"COM7=/dev/pts/3", "COM7=/dev/pts/9;COM9=/dev/pts/4", "COM9", "/dev/pts/4"},
      {"", "", "/dev/ttyUSB4", "/dev/ttyUSB4"},
      {"", "", "COM1", "/dev/ttyS0"},
      {"", "", "COM32", "/dev/ttyS31"},
      {"", "", "COM33", "/dev/ttyUSB0"},
      {"", "", "COM65", "/dev/ttyACM0"},
      {"", "", "COM96", "/dev/ttyACM31"},
      {"garbage;=;COM=x", "", "COM97", nullptr},
      {"", "", "COM0", nullptr},
      {"", "", "", nullptr},
      {"", "", "LPT1", nullptr},
  };
  for (const Case& c : cases) {
    setenv("VARNBSL_PORTS", c.env, 1);
    VSSetStoredPortMap(c.stored);
    PortPath device;
    bool ok = VSResolvePortName(c.name, &device);
    EXPECT_EQ(ok, c.device != nullptr) << c.name;
    // Compares the output only when both the row and the call say the name resolved, so a wrong
    // result has already been reported by the check above.
    if (c.device && ok) {
      EXPECT_EQ(device, c.device) << c.name;
    }
  }
  // Clears both maps so that later tests start with no mapping.
  unsetenv("VARNBSL_PORTS");
  VSSetStoredPortMap("");
}

}  // namespace
}  // namespace varn

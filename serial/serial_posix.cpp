// POSIX serial ports (termios), Linux device listing (sysfs).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "serial_platform.h"

// The kernel's termios2 carries an arbitrary baud rate (BOTHER); glibc's
// <termios.h> can't be mixed with <asm/termbits.h>, so the layout is given here.
struct termios2 {
  tcflag_t c_iflag;
  tcflag_t c_oflag;
  tcflag_t c_cflag;
  tcflag_t c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed;
  speed_t c_ospeed;
};
#ifndef BOTHER
#define BOTHER 0010000
#endif

namespace varn::platform {

// Error numbers of a port call: a missing device is "not found", a device
// held by someone else is "in use", one this user may not open has its own.
int32_t PortErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return kSysNotFound;
    // EIO is 5 on Linux: passed on as it is, it would read as "in use".
    case EIO:
      return kSysNotFunctioning;
    case EBUSY:
    case EWOULDBLOCK:
      return kSysAccessDenied;
    case EACCES:
    case EPERM:
      return kSysPermissionDenied;
    case EBADF:
      return kSysInvalidHandle;
    default:
      return err;
  }
}

int32_t PortOpenErrorFromErrno(int err) {
  // The 8250 driver keeps a node for every legacy port, fitted or not; one
  // without a UART behind it refuses the open with EIO: there is no port.
  return err == EIO ? kSysNotFound : PortErrorFromErrno(err);
}

namespace {

int32_t LastPortError() { return PortErrorFromErrno(errno); }

speed_t StandardSpeed(uint32_t baud) {
  switch (baud) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return 0;
  }
}

int32_t SetAnyBaud(PortHandle handle, uint32_t baud) {
  termios2 tio{};
  if (ioctl(handle, TCGETS2, &tio) != 0) return LastPortError();
  tio.c_cflag &= ~CBAUD;
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  if (ioctl(handle, TCSETS2, &tio) != 0) return LastPortError();
  return 0;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string Parent(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A USB serial device sits a few levels below the USB device that carries
// the identity (idVendor, idProduct, serial) and the product and
// manufacturer strings; its folder name is the bus path.
constexpr int kUsbParentLevels = 4;

void DescribeUsbDevice(const std::string& deviceDir, PresentDevice* device) {
  std::string dir = deviceDir;
  for (int level = 0; level < kUsbParentLevels && dir != "/"; ++level) {
    bool usbDevice = FileExists(dir + "/idVendor");
    if (usbDevice || FileExists(dir + "/product")) {
      std::string product = ReadFirstLine(dir + "/product");
      std::string maker = ReadFirstLine(dir + "/manufacturer");
      if (!maker.empty() && product.find(maker) == std::string::npos) {
        product = product.empty() ? maker : maker + " " + product;
      }
      device->description = product;
      device->location = "USB " + BaseName(dir);
      std::string vendor = ReadFirstLine(dir + "/idVendor");
      std::string productId = ReadFirstLine(dir + "/idProduct");
      if (!vendor.empty() && !productId.empty()) device->usbId = vendor + ":" + productId;
      device->usbSerial = ReadFirstLine(dir + "/serial");
      return;
    }
    dir = Parent(dir);
  }
}

}  // namespace

int32_t PortOpen(const char* devicePath, PortHandle* handle) {
  *handle = kInvalidHandle;
  int fd = open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return PortOpenErrorFromErrno(errno);
  if (!isatty(fd)) {
    close(fd);
    return kSysNotFound;
  }
  // flock catches a second open from a privileged program or from this one;
  // TIOCEXCL then keeps other programs out. The lock comes first: TIOCEXCL
  // marks the tty itself, and a failed attempt must not leave it on a port
  // that another program holds.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int32_t err = LastPortError();
    close(fd);
    return err;
  }
  ioctl(fd, TIOCEXCL);
  // The descriptor stays non-blocking: reads and writes wait in poll, so a
  // peer that stops taking bytes makes a write time out instead of hang.
  *handle = fd;
  return 0;
}

int32_t PortClose(PortHandle handle) {
  ioctl(handle, TIOCNXCL);
  if (close(handle) != 0) return LastPortError();
  return 0;
}

int32_t PortGetSettings(PortHandle handle) {
  termios tio{};
  return tcgetattr(handle, &tio) == 0 ? 0 : LastPortError();
}

int32_t PortApplyLineSettings(PortHandle handle, uint32_t baud) {
  termios tio{};
  if (tcgetattr(handle, &tio) != 0) return LastPortError();
  cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  speed_t speed = StandardSpeed(baud);
  if (speed != 0) cfsetspeed(&tio, speed);
  if (tcsetattr(handle, TCSANOW, &tio) != 0) return LastPortError();
  return speed != 0 ? 0 : SetAnyBaud(handle, baud);
}

// PortRead bounds its own wait with poll and reads without blocking; VMIN 0
// and VTIME 1 state the same 100 ms rule in the line settings.
int32_t PortApplyTimeouts(PortHandle handle) {
  termios tio{};
  if (tcgetattr(handle, &tio) != 0) return LastPortError();
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = kPortReadTimeoutMs / 100;  // tenths of a second
  return tcsetattr(handle, TCSANOW, &tio) == 0 ? 0 : LastPortError();
}

int32_t PortSetBaud(PortHandle handle, uint32_t baud) {
  speed_t speed = StandardSpeed(baud);
  if (speed == 0) return SetAnyBaud(handle, baud);
  termios tio{};
  if (tcgetattr(handle, &tio) != 0) return LastPortError();
  cfsetspeed(&tio, speed);
  return tcsetattr(handle, TCSANOW, &tio) == 0 ? 0 : LastPortError();
}

void PortSetDtr(PortHandle handle, bool on) {
  int bits = TIOCM_DTR;
  ioctl(handle, on ? TIOCMBIS : TIOCMBIC, &bits);
}

void PortSetRts(PortHandle handle, bool on) {
  int bits = TIOCM_RTS;
  ioctl(handle, on ? TIOCMBIS : TIOCMBIC, &bits);
}

void PortDiscardInput(PortHandle handle) { tcflush(handle, TCIFLUSH); }

int32_t PortRead(PortHandle handle, char* buffer, uint32_t capacity, uint32_t* got) {
  *got = 0;
  if (handle < 0) return kSysInvalidHandle;
  // poll, not VTIME alone: a read that returns nothing can't tell a silent
  // line from a device that went away, a hang-up event can.
  pollfd p{handle, POLLIN, 0};
  int ready = poll(&p, 1, static_cast<int>(kPortReadTimeoutMs));
  if (ready < 0) return errno == EINTR ? 0 : LastPortError();
  if (ready == 0) return 0;
  if (p.revents & POLLNVAL) return kSysInvalidHandle;
  if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) return kSysNotFunctioning;
  if (capacity == 0) return 0;
  ssize_t n = read(handle, buffer, capacity);
  if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : LastPortError();
  if (n == 0) return kSysNotFunctioning;  // readable but nothing to read: hung up
  *got = static_cast<uint32_t>(n);
  return 0;
}

int32_t PortWrite(PortHandle handle, const void* bytes, uint32_t count, uint32_t* written) {
  *written = 0;
  if (handle < 0) return kSysInvalidHandle;
  const char* data = static_cast<const char*>(bytes);
  const uint64_t timeoutMs =
      static_cast<uint64_t>(count) * kPortWriteMsPerByte + kPortWriteConstantMs;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (*written < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{handle, POLLOUT, 0};
    int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return LastPortError();
    }
    if (ready == 0) return ETIMEDOUT;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return kSysNotFunctioning;
    ssize_t n = write(handle, data + *written, count - *written);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return LastPortError();
    }
    *written += static_cast<uint32_t>(n);
  }
  return 0;
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool OsVersionReadable() {
  utsname name{};
  return uname(&name) == 0;
}

std::vector<PresentDevice> ListPresentDevices(const char* sysfsTtyRoot) {
  std::vector<PresentDevice> devices;
  DIR* dir = opendir(sysfsTtyRoot);
  if (dir == nullptr) return devices;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string deviceLink = std::string(sysfsTtyRoot) + "/" + name + "/device";
    // Only ttys backed by a device are hardware; consoles and ptys have none.
    char resolved[PATH_MAX];
    if (realpath(deviceLink.c_str(), resolved) == nullptr) continue;
    // The 8250 driver registers every legacy port whether fitted or not (on
    // the "serial8250" platform device); those are found by the probe
    // instead, which opens them. Ports it found through PNP or ACPI are real.
    char driverPath[PATH_MAX];
    bool legacy8250 = std::string(resolved).find("/serial8250") != std::string::npos ||
                      (realpath((deviceLink + "/driver").c_str(), driverPath) != nullptr &&
                       BaseName(driverPath) == "serial8250");
    if (legacy8250) continue;
    PresentDevice device;
    device.deviceName = name;
    device.devicePath = "/dev/" + name;
    DescribeUsbDevice(resolved, &device);
    devices.push_back(device);
  }
  closedir(dir);
  std::sort(devices.begin(), devices.end(), [](const PresentDevice& a, const PresentDevice& b) {
    return a.deviceName < b.deviceName;
  });
  return devices;
}

}  // namespace varn::platform

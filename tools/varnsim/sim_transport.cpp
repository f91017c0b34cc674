/*
 * Sets up and drives the pseudo-terminal pair. Open creates the master non-blocking, unlocks it,
 * finds and opens the slave, and leaves the slave raw at 9600 baud. Read, Write and HostBaud then
 * work on the master only, and Close releases both descriptors.
 */
#include "sim_transport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace varn::sim {

SimPty::~SimPty() { Close(); }

int32_t SimPty::Open() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  // Each failure closes whatever was already opened and returns the negated errno.
  if (master_ < 0) return -errno;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    int err = errno;
    Close();
    return -err;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    int err = errno;
    Close();
    return -err;
  }
  slavePath_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slave_ < 0) {
    int err = errno;
    Close();
    return -err;
  }
  // A raw 9600-baud line until the host sets its own: no echo and no
  // newline translation, like a real serial port.
  termios tio{};
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B9600);
  tcsetattr(slave_, TCSANOW, &tio);
  return 1;
}

// Resetting to -1 makes a second call, such as the destructor after Close, do nothing.
void SimPty::Close() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
  slave_ = -1;
  master_ = -1;
}

uint32_t SimPty::HostBaud() const { return master_ < 0 ? 0 : PtySpeed(master_); }

int64_t SimPty::Read(uint8_t* buffer, size_t capacity) {
  ssize_t n = read(master_, buffer, capacity);
  if (n >= 0) return n;
  // EAGAIN and EINTR mean nothing to transfer yet, not a failure.
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

int64_t SimPty::Write(const uint8_t* bytes, size_t count) {
  ssize_t n = write(master_, bytes, count);
  if (n >= 0) return n;
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

}  // namespace varn::sim

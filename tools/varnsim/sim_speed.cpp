// Kept apart: <asm/termbits.h> (termios2) cannot share a file with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace varn::sim {

uint32_t PtySpeed(int fd) {
  struct termios2 tio {};
  // On a pty master, Linux answers line-setting requests with the slave's
  // settings, so this is the rate the host chose.
  if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}

}  // namespace varn::sim

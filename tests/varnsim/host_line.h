// The host end of the simulator's line for tests: the slave side of the pty
// driven with plain POSIX calls, so these tests do not depend on serial/.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace varn::sim::test {

inline constexpr int kSilenceWindowMs = 200;  // how long "no answer" is listened for
inline constexpr int kAnswerTimeoutMs = 2000;

class HostLine {
 public:
  explicit HostLine(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    SetBaud(B9600);
  }
  ~HostLine() {
    if (fd_ >= 0) close(fd_);
  }
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  void SetBaud(speed_t speed) {
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, speed);
    tcsetattr(fd_, TCSANOW, &tio);
  }

  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
  }

  // Reads until `end` has arrived (then returns at once) or the time-out.
  std::string ReadUntil(const std::string& end, int timeoutMs = kAnswerTimeoutMs) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.find(end) == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buffer[1024];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Everything that arrives within `ms`.
  std::string ReadFor(int ms) { return ReadUntil(std::string(1, '\0') + "never", ms); }

  // A firmware command and its answer up to the prompt.
  std::string Command(const std::string& line) {
    Send(line + "\r");
    return ReadUntil(">");
  }

 private:
  int fd_ = -1;
};

}  // namespace varn::sim::test

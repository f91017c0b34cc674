// The pseudo-terminal the simulator serves. Not API.
#pragma once

#include <cstdint>
#include <string>

namespace varn::sim {

// Owns the master side and an open slave descriptor: holding the slave keeps
// the master readable between host sessions (no hang-up) and keeps the
// slave's line settings for the next host.
class SimPty {
 public:
  SimPty() = default;
  ~SimPty();
  SimPty(const SimPty&) = delete;
  SimPty& operator=(const SimPty&) = delete;

  // 1, or the negated errno of the failed call.
  int32_t Open();
  void Close();
  int MasterFd() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }

  // The rate the host has set on the slave, 0 when it can't be read.
  uint32_t HostBaud() const;

  // Non-blocking read and write on the master: count, 0 nothing, -1 failure.
  int64_t Read(uint8_t* buffer, size_t capacity);
  int64_t Write(const uint8_t* bytes, size_t count);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// Reads the output speed of a terminal descriptor through TCGETS2, so that
// rates outside the Bnnn table are seen too. 0 on failure.
uint32_t PtySpeed(int fd);

}  // namespace varn::sim

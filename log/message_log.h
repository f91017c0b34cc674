// MessageLog: the one diagnostic log shared by every module.
//
// Contract:
//  - A message is written when its level is <= the threshold; a filtered
//    message returns 0 before any file access.
//  - The file is opened ("ab") and closed for every line, so each line is on
//    disk when LogMessage returns and no handle is ever held. Each line goes
//    out in one write, so processes sharing the file get whole lines.
//  - Line layout, byte for byte: "D Mon YYYY H:MM:SS - source: message\r\n".
//  - Writing never fails loudly: an unopenable file drops the message and
//    LogMessage returns 0.
//  - Callers hold the log as a possibly-null pointer; LogMessage accepts null
//    and then does nothing.
//  - LogMessage and SetLevel may be called from several threads (the window
//    and its update run): lines are written whole, one at a time.
// Ownership: the front end owns the one MessageLog; every other object only
// points to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace varn {

inline constexpr uint32_t LOG_OFF = 0;
inline constexpr uint32_t LOG_ERRORS = 1;
inline constexpr uint32_t LOG_STEPS = 10;
inline constexpr uint32_t LOG_VERBOSE = 30;
inline constexpr uint32_t LOG_TRACE = 40;

class MessageLog {
 public:
  // fileName null or empty uses "error.txt" in the current directory. A level
  // other than 0, 1, 10, 30, 40 is stored as 1. eraseFile deletes the file so
  // the log starts empty.
  MessageLog(const char* fileName, uint32_t level, bool eraseFile);

  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  // Stores a valid level (0, 1, 10, 30, 40) and returns true; refuses others.
  bool SetLevel(uint32_t level);
  uint32_t Level() const { return level_; }

  // Size of the file in bytes, or the negated system error number when it
  // can't be opened or sized (a missing file gives -2, never 0).
  int32_t FileSize() const;

  // Cuts the file to its last lines (at most 33 % of the size limit) when it
  // has grown past a non-zero size limit. Failures are silent.
  void Trim();

  // 0 (the default) means no limit.
  void SetSizeLimit(uint32_t bytes) { sizeLimit_ = bytes; }
  uint32_t SizeLimit() const { return sizeLimit_; }

  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
  std::atomic<uint32_t> level_;
  std::mutex writeMutex_;  // one line (and its trim) at a time
  uint32_t sizeLimit_ = 0;

  friend int32_t LogMessage(MessageLog*, uint32_t, const char*, const char*, ...);
};

// Writes one line; returns the characters written, or 0 when filtered out or
// when the file could not be opened.
int32_t LogMessage(MessageLog* log, uint32_t level, const char* source, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// "%d %s %d %d:%02d:%02d": day, English month abbreviation, year, hour,
// minutes, seconds (no leading zeros on day and hour).
std::string LogTimeStamp(const std::tm& local);

}  // namespace varn

#include "message_log.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "log_file.h"

namespace varn {
namespace {

constexpr const char* kDefaultLogName = "error.txt";
constexpr const char* kTrimTempSuffix = ".temp";
// Trim keeps at most this share of the size limit.
constexpr double kTrimKeepShare = 0.33;

bool IsValidLevel(uint32_t level) {
  return level == LOG_OFF || level == LOG_ERRORS || level == LOG_STEPS || level == LOG_VERBOSE ||
         level == LOG_TRACE;
}

// Owns a FILE* for the length of one operation.
class File {
 public:
  File(const char* name, const char* mode) : f_(std::fopen(name, mode)) {}
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  void Close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
  }

 private:
  std::FILE* f_;
};

}  // namespace

MessageLog::MessageLog(const char* fileName, uint32_t level, bool eraseFile)
    : fileName_(fileName && *fileName ? fileName : kDefaultLogName),
      level_(IsValidLevel(level) ? level : LOG_ERRORS) {
  if (eraseFile) std::remove(fileName_.c_str());
  if (sizeLimit_ != 0) Trim();
}

bool MessageLog::SetLevel(uint32_t level) {
  if (!IsValidLevel(level)) return false;
  level_ = level;
  return true;
}

int32_t MessageLog::FileSize() const { return LogFileBytes(fileName_.c_str()); }

void MessageLog::Trim() {
  if (sizeLimit_ == 0) return;
  File log(fileName_.c_str(), "rb");
  if (!log) return;
  if (std::fseek(log.get(), 0, SEEK_END) != 0) return;
  long size = std::ftell(log.get());
  if (size < static_cast<long>(sizeLimit_)) return;
  long keep = static_cast<long>(sizeLimit_ * kTrimKeepShare);
  if (std::fseek(log.get(), size - keep, SEEK_SET) != 0) return;
  int c;
  while ((c = std::fgetc(log.get())) != EOF && c != '\n') {
  }
  std::string tempName = fileName_ + kTrimTempSuffix;
  // Truncated, not appended to: a temporary file left by an earlier trim that
  // failed part-way would otherwise end up at the head of the log.
  File temp(tempName.c_str(), "wb");
  if (!temp) return;
  std::vector<char> chunk(4096);
  std::size_t n;
  bool copied = true;
  while (copied && (n = std::fread(chunk.data(), 1, chunk.size(), log.get())) > 0) {
    copied = std::fwrite(chunk.data(), 1, n, temp.get()) == n;
  }
  // A copy that failed part-way (a full disk) must not replace the log.
  if (!copied || std::ferror(log.get()) != 0 || std::fflush(temp.get()) != 0) return;
  log.Close();
  std::remove(fileName_.c_str());
  temp.Close();
  std::rename(tempName.c_str(), fileName_.c_str());
}

std::string LogTimeStamp(const std::tm& t) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%d %s %d %d:%02d:%02d", t.tm_mday, kMonths[month],
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

int32_t LogMessage(MessageLog* log, uint32_t level, const char* source, const char* format, ...) {
  if (log == nullptr || level > log->level_) return 0;

  std::time_t now = std::time(nullptr);
  const std::tm local = LogLocalTime(now);
  std::string line = LogTimeStamp(local) + " - " + (source ? source : "") + ": ";
  va_list args;
  va_start(args, format);
  va_list sizing;
  va_copy(sizing, args);
  int body = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (body > 0) {
    std::size_t head = line.size();
    line.resize(head + static_cast<std::size_t>(body) + 1);
    std::vsnprintf(line.data() + head, static_cast<std::size_t>(body) + 1, format, args);
    line.resize(head + static_cast<std::size_t>(body));
  }
  va_end(args);
  line += "\r\n";

  std::lock_guard<std::mutex> lock(log->writeMutex_);
  File f(log->fileName_.c_str(), "ab");
  if (!f) return 0;
  // Unbuffered, the whole line goes out in one write at the end of the file
  // (append mode), so runs in other processes sharing the file never split it.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  std::size_t written = std::fwrite(line.data(), 1, line.size(), f.get());
  long length = std::ftell(f.get());
  f.Close();

  if (log->sizeLimit_ != 0 && length > static_cast<long>(log->sizeLimit_)) log->Trim();
  return static_cast<int32_t>(written);
}

}  // namespace varn

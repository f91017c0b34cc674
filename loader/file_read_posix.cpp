// Whole-file reads on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "file_read.h"
#include "sys_error.h"

namespace varn {

namespace {

// Owns one descriptor and closes it when the scope ends, so every early return in ReadWholeFile
// releases the file; copying is deleted so the descriptor is closed only once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Turns errno into the loader's system error code, so it must be called straight after the failing
// call, before anything else can change errno.
FileRead Failed(int32_t* sysError) {
  *sysError = SysErrorFromErrno(errno);
  return FileRead::kFailed;
}

// Compares the size and the modification time, down to nanoseconds, so a writer that touches the
// file between the two fstat calls is noticed.
bool SameFile(const struct stat& before, const struct stat& after) {
  return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

}  // namespace

FileRead ReadWholeFile(const char* path, uint32_t maxBytes, std::string* text, int32_t* sysError) {
  // Non-blocking so that a FIFO given as a firmware file cannot hang the open.
  FileDescriptor file(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return Failed(sysError);
  struct stat before {};
  if (fstat(file.get(), &before) != 0) return Failed(sysError);
  // Rejects FIFOs, devices, directories and oversized files before any allocation; for example,
  // with maxBytes 1000 a 1001-byte file gives kUnacceptable.
  if (!S_ISREG(before.st_mode) || before.st_size > static_cast<off_t>(maxBytes)) {
    return FileRead::kUnacceptable;
  }
  const size_t size = static_cast<size_t>(before.st_size);
  std::string buffer;
  try {
    // One spare byte shows a file that grew while it was read.
    buffer.resize(size + 1);
  } catch (const std::bad_alloc&) {
    return FileRead::kNoMemory;
  }
  size_t total = 0;
  // Asks for size+1 bytes, so a file that grew fills the spare byte; a read of 0 means end of
  // file.
  while (total < buffer.size()) {
    ssize_t got = read(file.get(), buffer.data() + total, buffer.size() - total);
    // A read interrupted by a signal is simply retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed(sysError);
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  struct stat after {};
  if (fstat(file.get(), &after) != 0) return Failed(sysError);
  // For example, a 100-byte file that grew to 101 bytes reads 101, which is not 100, so it is
  // refused.
  if (total != size || !SameFile(before, after)) return FileRead::kUnacceptable;
  // Drops the spare byte; *text is written only on this success path.
  buffer.resize(size);
  *text = std::move(buffer);
  return FileRead::kOk;
}

}  // namespace varn

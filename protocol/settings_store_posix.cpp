/*
 * Implements the settings-file operations on POSIX with raw descriptors. It reads a whole file
 * under a size bound and replaces a file through a mkstemp temporary that is fsynced, closed and
 * renamed. It also copies an existing file to a backup that is created exclusively. Fd owns each
 * descriptor, so every early return closes it. Failures are errno mapped through SysErrorFromErrno
 * and negated, and reads or writes interrupted by EINTR are repeated.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>

#include "settings_store.h"
#include "sys_error.h"
#include "varn_results.h"

namespace varn {
namespace {

// mkstemp replaces the six X's in place, so the temporary sits beside the target and the rename
// stays within one folder.
constexpr const char* kTempSuffix = ".XXXXXX";
constexpr int kMaxBackupCounter = 99;
constexpr std::size_t kCopyChunkBytes = 4096;

int32_t LastSysError() { return -SysErrorFromErrno(errno); }

// Owns a file descriptor for one operation.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Reports the error of close itself: on some file systems a full disk
  // shows only here.
  int Close() {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Loops because write may take only part of the text per call; an interrupted call is repeated
// rather than failed.
int32_t WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastSysError();
    done += static_cast<std::size_t>(n);
  }
  return kResultOk;
}

// The folder whose entry the rename changed. "inst.txt" gives ".", "/inst.txt" gives "/" and
// "a/b/inst.txt" gives "a/b".
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable.
void SyncFolder(const std::string& path) {
  Fd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY));
  // A folder that can't be opened is skipped and the fsync result is not checked. The new file is
  // already in place either way.
  if (folder.valid()) ::fsync(folder.get());
}

std::string BackupName(const std::string& path, int counter) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return SFBackupName(path, local, counter);
}

int32_t CopyFile(int from, int to) {
  char chunk[kCopyChunkBytes];
  for (;;) {
    ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastSysError();
    if (n == 0) break;
    int32_t rc = WriteAll(to, std::string_view(chunk, static_cast<std::size_t>(n)));
    if (rc < 0) return rc;
  }
  // The copy is synced before SFKeepBackup reports its name, so the backup is on disk before the
  // caller goes on.
  return ::fsync(to) == 0 ? kResultOk : LastSysError();
}

}  // namespace

int32_t SFReadFile(const char* path, std::string* text) {
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return LastSysError();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return LastSysError();
  // Refused from the size fstat reports, before any allocation.
  if (info.st_size > static_cast<off_t>(kMaxSettingsFileBytes)) return kErrOutOfMemory;
  try {
    text->assign(static_cast<std::size_t>(info.st_size), '\0');
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  std::size_t done = 0;
  while (done < text->size()) {
    ssize_t n = ::read(fd.get(), text->data() + done, text->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastSysError();
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A file that shrank while being read keeps only what was there.
  text->resize(done);
  return kResultOk;
}

int32_t SFWriteFileSafely(const char* path, std::string_view text) {
  std::string temp = std::string(path) + kTempSuffix;
  Fd fd(::mkstemp(temp.data()));
  if (!fd.valid()) return LastSysError();
  int32_t rc = WriteAll(fd.get(), text);
  // Each later step runs only while rc is still positive, so the first failure's code is returned.
  // Close is still attempted after a failed write or sync.
  if (rc > 0 && ::fsync(fd.get()) != 0) rc = LastSysError();
  if (fd.Close() != 0 && rc > 0) rc = LastSysError();
  if (rc > 0 && ::rename(temp.c_str(), path) != 0) rc = LastSysError();
  // On failure the temporary is unlinked and path keeps its old content, because rename replaces
  // it whole or not at all.
  if (rc < 0) {
    ::unlink(temp.c_str());
    return rc;
  }
  SyncFolder(path);
  return kResultOk;
}

int32_t SFKeepBackup(const char* path, std::string* backupPath) {
  Fd from(::open(path, O_RDONLY | O_CLOEXEC));
  // A missing file is no failure: there is nothing to keep, so kResultNone is returned.
  if (!from.valid()) return errno == ENOENT ? kResultNone : LastSysError();
  for (int counter = 0; counter <= kMaxBackupCounter; ++counter) {
    std::string name = BackupName(path, counter);
    // O_EXCL fails on a taken name, so a backup made earlier in the same second is never
    // overwritten. The counter then adds "-1" up to "-99".
    Fd to(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!to.valid() && errno == EEXIST) continue;
    if (!to.valid()) return LastSysError();
    int32_t rc = CopyFile(from.get(), to.get());
    if (to.Close() != 0 && rc > 0) rc = LastSysError();
    if (rc < 0) {
      ::unlink(name.c_str());
      return rc;
    }
    *backupPath = name;
    return kResultOk;
  }
  // All 100 names taken is reported as access denied.
  return -kSysAccessDenied;
}

}  // namespace varn

// Record claims on POSIX: an exclusive flock on the lock file. flock locks
// belong to one open file, so two runs in one process exclude each other
// as two processes do.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "update_journal.h"
#include "varn_results.h"

namespace varn {
namespace {

constexpr mode_t kClaimFileMode = 0600;
// The holder deletes the file as it lets go; a run that opened it just
// before then holds a lock no one else can see and tries again, once more
// than a second such race would need.
constexpr int kClaimTries = 3;

int FdOf(const UpdateClaim& claim) { return static_cast<int>(claim.handle); }

bool SameFile(int fd, const std::string& path) {
  struct stat open {};
  struct stat named {};
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

int32_t UJClaim(UpdateClaim& claim, const std::string& recordPath) {
  UJRelease(claim);
  const std::string path = UJClaimPath(recordPath);
  for (int attempt = 0; attempt < kClaimTries; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kClaimFileMode);
    if (fd < 0) return -errno;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      return error == EWOULDBLOCK ? kErrInUse : -error;
    }
    if (SameFile(fd, path)) {
      claim.path = path;
      claim.handle = fd;
      return kResultOk;
    }
    close(fd);
  }
  return kErrInUse;
}

void UJRelease(UpdateClaim& claim) {
  if (claim.path.empty()) return;
  unlink(claim.path.c_str());
  close(FdOf(claim));
  claim.path.clear();
  claim.handle = 0;
}

bool UJLive(const std::string& recordPath) {
  const int fd = open(UJClaimPath(recordPath).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace varn

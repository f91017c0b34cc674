// Record claims on Windows: the lock file open without sharing, deleted by
// the system when its holder closes it (or ends).
#include <windows.h>

#include "update_journal.h"
#include "varn_results.h"

namespace varn {
namespace {

HANDLE HandleOf(const UpdateClaim& claim) { return reinterpret_cast<HANDLE>(claim.handle); }

}  // namespace

int32_t UJClaim(UpdateClaim& claim, const std::string& recordPath) {
  UJRelease(claim);
  const std::string path = UJClaimPath(recordPath);
  // Share mode 0 makes every other open of the file fail with a sharing violation while the claim
  // is held, and because of DELETE_ON_CLOSE the system removes the file when its last handle
  // closes.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A file that another holder has open is reported as in use, and any other failure is returned
    // as its negated system error code.
    return error == ERROR_SHARING_VIOLATION ? kErrInUse : -static_cast<int32_t>(error);
  }
  claim.path = path;
  claim.handle = reinterpret_cast<intptr_t>(file);
  return kResultOk;
}

void UJRelease(UpdateClaim& claim) {
  if (claim.path.empty()) return;
  CloseHandle(HandleOf(claim));
  claim.path.clear();
  claim.handle = 0;
}

bool UJLive(const std::string& recordPath) {
  HANDLE file = CreateFileA(UJClaimPath(recordPath).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A sharing violation means some run holds the claim, and a missing file or a successful open
  // means no run does.
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

}  // namespace varn

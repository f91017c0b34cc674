// Settings-file operations on Windows.
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <new>

#include "settings_store.h"
#include "varn_results.h"

namespace varn {
namespace {

// The first temporary is PATH.tmp; when that is taken the names go on as PATH.tmp1 up to
// PATH.tmp99.
constexpr const char* kTempSuffix = ".tmp";
constexpr int kMaxBackupCounter = 99;
constexpr int kMaxTempCounter = 99;

// GetLastError codes already carry the Windows meanings the results use, so they are only negated.
int32_t LastSysError() { return -static_cast<int32_t>(GetLastError()); }

// Owns a file handle for one operation.
class File {
 public:
  explicit File(HANDLE handle) : handle_(handle) {}
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // True when there was nothing to close or CloseHandle succeeded. Callers count a failed close as
  // a failed save.
  bool Close() {
    bool ok = handle_ == INVALID_HANDLE_VALUE || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE handle_;
};

// MoveFileExW takes wide paths; ours are in the ANSI code page.
std::wstring Wide(const std::string& path) {
  // The first call measures the length including the terminator. A failed conversion yields a
  // one-character string, so the resize below leaves an empty path instead of going below zero.
  int chars = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(chars > 0 ? static_cast<std::size_t>(chars) : 1, L'\0');
  if (chars > 0) MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), chars);
  // Drops the terminator that MultiByteToWideChar wrote because of the -1 length.
  wide.resize(wide.size() - 1);
  return wide;
}

std::string BackupName(const std::string& path, int counter) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  return SFBackupName(path, local, counter);
}

// A temporary file beside `path` that no one else uses.
HANDLE CreateTemp(const std::string& path, std::string* temp) {
  for (int counter = 0; counter <= kMaxTempCounter; ++counter) {
    *temp = path + kTempSuffix + (counter ? std::to_string(counter) : std::string());
    // CREATE_NEW fails with ERROR_FILE_EXISTS on a taken name, and share mode 0 keeps other
    // openers out while the text is written.
    HANDLE file = CreateFileA(temp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Any other failure ends the search at once and leaves its code in GetLastError for
    // SFWriteFileSafely.
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

int32_t SFReadFile(const char* path, std::string* text) {
  File file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return LastSysError();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return LastSysError();
  // Refused from the size the handle reports, before allocating.
  if (size.QuadPart > static_cast<LONGLONG>(kMaxSettingsFileBytes)) return kErrOutOfMemory;
  try {
    text->assign(static_cast<std::size_t>(size.QuadPart), '\0');
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  std::size_t done = 0;
  while (done < text->size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), text->data() + done, static_cast<DWORD>(text->size() - done), &got,
                  nullptr)) {
      return LastSysError();
    }
    if (got == 0) break;
    done += got;
  }
  // A file that shrank while being read keeps only what was there.
  text->resize(done);
  return kResultOk;
}

int32_t SFWriteFileSafely(const char* path, std::string_view text) {
  std::string temp;
  File file(CreateTemp(path, &temp));
  if (!file.valid()) return LastSysError();
  int32_t rc = kResultOk;
  DWORD written = 0;
  if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    rc = LastSysError();
  }
  // Each later step runs only while rc is still positive, so the first error is returned; the
  // handle is closed regardless.
  if (rc > 0 && !FlushFileBuffers(file.get())) rc = LastSysError();
  if (!file.Close() && rc > 0) rc = LastSysError();
  // MOVEFILE_WRITE_THROUGH returns only once the move is on disk, the part SyncFolder plays on
  // POSIX. The ANSI paths are widened for the call.
  if (rc > 0 && !MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    rc = LastSysError();
  }
  // On failure the temporary is deleted and path keeps its old content.
  if (rc < 0) DeleteFileA(temp.c_str());
  return rc;
}

int32_t SFKeepBackup(const char* path, std::string* backupPath) {
  // A missing file or folder means there is no file to keep (kResultNone); any other attribute
  // error is returned negated.
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? kResultNone
                                                                      : -static_cast<int32_t>(err);
  }
  for (int counter = 0; counter <= kMaxBackupCounter; ++counter) {
    std::string name = BackupName(path, counter);
    // bFailIfExists is TRUE, so a backup taken earlier in the same second is kept. The resulting
    // exists error moves on to the next counter.
    if (CopyFileA(path, name.c_str(), TRUE)) {
      *backupPath = name;
      return kResultOk;
    }
    DWORD err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return -static_cast<int32_t>(err);
  }
  // All 100 names taken is reported as access denied, as on POSIX.
  return -kSysAccessDenied;
}

}  // namespace varn

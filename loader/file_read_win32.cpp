// Whole-file reads on Windows.
#include <windows.h>

#include <new>
#include <utility>

#include "file_read.h"

namespace varn {
namespace {

// Owns a handle from CreateFileA and closes it unless it is INVALID_HANDLE_VALUE, so every early
// return releases it; copying is deleted so the handle is closed only once.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Keeps the Windows error code unchanged; it must follow the failed call directly, because later
// calls may overwrite the last error.
FileRead Failed(int32_t* sysError) {
  *sysError = static_cast<int32_t>(GetLastError());
  return FileRead::kFailed;
}

// Compares both halves of the file size and the last-write time taken before and after the read.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
         a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

}  // namespace

FileRead ReadWholeFile(const char* path, uint32_t maxBytes, std::string* text, int32_t* sysError) {
  // Sharing read and write lets the open succeed while another process has the file open for
  // writing; the before and after comparison catches writes made during the read.
  FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return Failed(sysError);
  // Only a file on disk: a pipe or a device given as a firmware file could hang the read.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return FileRead::kUnacceptable;
  BY_HANDLE_FILE_INFORMATION before{};
  if (!GetFileInformationByHandle(file.get(), &before)) return Failed(sysError);
  // A nonzero high size word means the file is at least 4 GiB, beyond any uint32_t limit, so past
  // this check the low word alone is the size.
  if ((before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || before.nFileSizeHigh != 0 ||
      before.nFileSizeLow > maxBytes) {
    return FileRead::kUnacceptable;
  }
  const size_t size = before.nFileSizeLow;
  std::string buffer;
  try {
    // One spare byte shows a file that grew while it was read.
    buffer.resize(size + 1);
  } catch (const std::bad_alloc&) {
    return FileRead::kNoMemory;
  }
  size_t total = 0;
  // Reads until size+1 bytes arrive or end of file; ReadFile reports end of file as success with
  // got 0.
  while (total < buffer.size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data() + total, static_cast<DWORD>(buffer.size() - total),
                  &got, nullptr)) {
      return Failed(sysError);
    }
    if (got == 0) break;
    total += got;
  }
  BY_HANDLE_FILE_INFORMATION after{};
  if (!GetFileInformationByHandle(file.get(), &after)) return Failed(sysError);
  // A short or long read, or a changed size or write time, is unacceptable; for example, a file
  // that grew from 100 to 101 bytes reads 101.
  if (total != size || !SameFile(before, after)) return FileRead::kUnacceptable;
  // Drops the spare byte; *text changes only here, on success.
  buffer.resize(size);
  *text = std::move(buffer);
  return FileRead::kOk;
}

}  // namespace varn

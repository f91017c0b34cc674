// Private to the protocol module and the app's settings store: the file
// operations behind the settings file, one source file per platform
// (settings_store_posix.cpp, settings_store_win32.cpp).
// Results: 1 (or 0 where stated) on success; failures are the system error
// number negated, with the Windows meanings of sys_error.h (-2 not found,
// -5 access denied, -6 invalid handle).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace varn {

// A settings file is a few kilobytes; anything past this is not one, and
// refusing it keeps a stray huge file from exhausting memory.
inline constexpr uint32_t kMaxSettingsFileBytes = 1024 * 1024;

// Reads the whole file. kErrOutOfMemory when it is larger than
// kMaxSettingsFileBytes or its text can't be held.
int32_t SFReadFile(const char* path, std::string* text);

// Replaces `path` with `text` so that a crash or a full disk leaves either
// the old file or the complete new one: the text goes to a temporary file in
// the same folder, is flushed to disk, and is renamed over `path`.
int32_t SFWriteFileSafely(const char* path, std::string_view text);

// The backup name of `path` taken at local time `local`:
// "NAME-backup-YYYYMMDD-HHMMSS.EXT", with "-counter" after the time when
// counter > 0. Either separator ends the folder part.
std::string SFBackupName(const std::string& path, const std::tm& local, int counter);

// When `path` exists, copies it beside itself under a name with the local
// time ("NAME-backup-YYYYMMDD-HHMMSS.EXT", a counter added when taken) and
// returns 1 with that name; returns 0 when there is no file to keep.
int32_t SFKeepBackup(const char* path, std::string* backupPath);

}  // namespace varn

// The settings store in the registry and the folders of a Windows user.
#include <windows.h>
// after windows.h, which they need
#include <shlobj.h>

#include <string>
#include <vector>

#include "app_config.h"

namespace varn {
namespace {

// Relative to HKEY_CURRENT_USER. The same key is opened to read and created to write.
constexpr const char* kStoreKey = "Software\\Varnock Devices, Inc\\VarnBSL";
constexpr const char* kDataSubfolders[] = {"Varnock", "VarnBSL"};
// Registry value names and texts this store reads are short; longer ones are
// not ours and are skipped.
constexpr DWORD kMaxValueNameChars = 256;
constexpr DWORD kMaxValueBytes = 4096;

// Owns an open registry key.
class RegKey {
 public:
  RegKey() = default;
  // Closes the key only if a Reg*Ex call filled it. Copying is deleted so that no key is closed
  // twice.
  ~RegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  // Gives the slot that RegOpenKeyExA or RegCreateKeyExA fills.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A DWORD is a truth value as stored; a text holding an integer is accepted too.
bool ReadTruth(HKEY key, const char* name) {
  DWORD type = 0;
  BYTE data[kMaxValueBytes];
  // One byte is held back so that a REG_SZ value can be terminated below. A value longer than the
  // buffer fails the query and reads as false.
  DWORD size = sizeof data - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
  // Only a DWORD of exactly four bytes counts as such. A REG_SZ value such as "1" goes through
  // AppConfigTruth, and every other type is false.
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD value = 0;
    memcpy(&value, data, sizeof value);
    return value != 0;
  }
  if (type != REG_SZ) return false;
  data[size] = '\0';
  return AppConfigTruth(reinterpret_cast<const char*>(data));
}

bool ReadText(HKEY key, const char* name, std::string* text) {
  DWORD type = 0;
  BYTE data[kMaxValueBytes];
  DWORD size = sizeof data - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
  // Unlike ReadTruth, this also accepts expandable strings, which RegQueryValueExA returns with
  // their variables unexpanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  data[size] = '\0';
  *text = reinterpret_cast<const char*>(data);
  return true;
}

std::string ReadPortMap(HKEY store) {
  RegKey ports;
  if (RegOpenKeyExA(store, kPortsGroup, 0, KEY_READ, ports.out()) != ERROR_SUCCESS) return {};
  std::string map;
  for (DWORD index = 0;; ++index) {
    char name[kMaxValueNameChars];
    // The size counts the terminator. A longer name makes the call fail, and the continue below
    // skips that value.
    DWORD nameChars = sizeof name;
    DWORD type = 0;
    LONG rc = RegEnumValueA(ports.get(), index, name, &nameChars, nullptr, &type, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    std::string path;
    // Values that are not text are skipped, so the map holds only NAME=path pairs joined by ';'.
    if (!ReadText(ports.get(), name, &path)) continue;
    if (!map.empty()) map += ';';
    map += std::string(name) + "=" + path;
  }
  return map;
}

bool WriteDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof value) == ERROR_SUCCESS;
}

bool MakeFolder(const std::string& folder) {
  // A folder that already exists counts as made.
  return CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool Writable(const std::string& folder) {
  std::string probe = folder + "\\.varnbsl-write-test";
  // The probe is deleted when its handle closes, so nothing is left behind.
  HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace

StoredConfig AppConfigRead() {
  StoredConfig config;
  RegKey store;
  // A missing key leaves every default; reading creates nothing.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kStoreKey, 0, KEY_READ, store.out()) != ERROR_SUCCESS) {
    return config;
  }
  config.findAllComms = ReadTruth(store.get(), kKeyFindAllComms);
  config.verboseLog = ReadTruth(store.get(), kKeyVerboseLog);
  std::string port;
  if (ReadText(store.get(), kKeyCommPort, &port)) {
    config.portRemembered = true;
    config.commPort = port;
  }
  config.portMap = ReadPortMap(store.get());
  return config;
}

bool AppConfigWrite(const AppState& state) {
  RegKey store;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kStoreKey, 0, nullptr, 0, KEY_WRITE, nullptr, store.out(),
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  std::string port(state.commPort.view());
  // Each value is attempted even after an earlier one fails, and ok ends false if any write
  // failed.
  bool ok = WriteDword(store.get(), kKeyFindAllComms, state.findAllComms ? 1 : 0);
  ok = WriteDword(store.get(), kKeyVerboseLog, state.verboseLog ? 1 : 0) && ok;
  // The size includes the terminating null.
  ok = RegSetValueExA(store.get(), kKeyCommPort, 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(port.c_str()),
                      static_cast<DWORD>(port.size() + 1)) == ERROR_SUCCESS &&
       ok;
  return ok;
}

std::string AppDataFolder() {
  char appData[MAX_PATH];
  // CSIDL_FLAG_CREATE has the shell create the roaming application-data folder when it is missing.
  if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                 SHGFP_TYPE_CURRENT, appData))) {
    std::string folder = appData;
    bool made = true;
    for (const char* part : kDataSubfolders) {
      folder += std::string("\\") + part;
      // Once one level fails, made stays false and the short-circuit skips the later levels.
      made = made && MakeFolder(folder);
    }
    if (made && Writable(folder)) return folder;
  }
  return AppProgramFolder();
}

std::string AppProgramFolder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means the name was cut short, so the current folder "." is used instead.
  if (length == 0 || length >= MAX_PATH) return ".";
  std::string folder(path, length);
  std::size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

char AppPathSeparator() { return '\\'; }

}  // namespace varn

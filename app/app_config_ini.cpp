// The settings store as an INI file, where there is no registry: the file
// and layout the window has always written ([General] values, [Ports] map),
// so existing files keep working.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "app_config.h"
#include "settings_store.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// Keys that come before any section header belong to this group. ParseIni always creates it first.
constexpr const char* kGeneralGroup = "General";
constexpr const char* kConfigFileName = "VarnBSL.conf";
constexpr const char* kDefaultConfigHome = ".config";
constexpr const char* kDefaultDataHome = ".local/share";
constexpr const char* kDataSubfolder = "Varnock/VarnBSL";
constexpr const char* kWriteProbeName = ".varnbsl-write-test";

struct IniEntry {
  std::string key;
  std::string value;  // as written in the file, quotes and escapes included
};
struct IniGroup {
  std::string name;
  std::vector<IniEntry> entries;
};
using IniFile = std::vector<IniGroup>;

// Strips carriage returns as well as spaces and tabs, so a file with CRLF line ends parses like
// one with LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// An absolute folder from the environment, or HOME + fallback; empty when
// neither is known.
fs::path UserFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative value is ignored and HOME plus the fallback is used instead, as the XDG base
  // directory rules ask.
  if (value != nullptr && *value != '\0' && fs::path(value).is_absolute()) return value;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return fs::path(home) / fallback;
}

fs::path ConfigFilePath() {
  fs::path home = UserFolder("XDG_CONFIG_HOME", kDefaultConfigHome);
  if (home.empty()) return {};
  return home / kSettingsOrganisation / kConfigFileName;
}

// Splits the text into groups in file order. A repeated header joins the group already found.
// Comment lines (';' or '#') and lines without '=' are dropped, so a later rewrite does not keep
// them.
IniFile ParseIni(std::string_view text) {
  IniFile file{{kGeneralGroup, {}}};
  IniGroup* group = &file.front();
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string name(Trim(line.substr(1, line.size() - 2)));
      group = nullptr;
      for (IniGroup& g : file) {
        if (g.name == name) group = &g;
      }
      if (group == nullptr) group = &file.emplace_back(IniGroup{name, {}});
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    group->entries.push_back(
        {std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1)))});
  }
  return file;
}

// Groups with no entries are skipped and the rest are separated by one blank line, so an empty
// General group writes nothing.
std::string FormatIni(const IniFile& file) {
  std::string text;
  for (const IniGroup& g : file) {
    if (g.entries.empty()) continue;
    if (!text.empty()) text += '\n';
    text += "[" + g.name + "]\n";
    for (const IniEntry& e : g.entries) text += e.key + "=" + e.value + "\n";
  }
  return text;
}

const IniGroup* FindGroup(const IniFile& file, std::string_view name) {
  for (const IniGroup& g : file) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

// Looks only in General. That group always exists in a parsed file, so the pointer is not null.
const std::string* FindValue(const IniFile& file, std::string_view key) {
  const IniGroup* general = FindGroup(file, kGeneralGroup);
  for (const IniEntry& e : general->entries) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

// A stored text value: quotes removed and escapes resolved. False for a
// value that is not one text (an unquoted comma makes a list).
bool UnescapeText(std::string_view raw, std::string* text) {
  // For example, "a,b" in quotes gives a,b, while a,b without quotes is refused as a list. The
  // text @@x gives @x, while @x alone is refused as a typed value.
  text->clear();
  bool quoted = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < raw.size()) {
      char next = raw[++i];
      *text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else if (c == ',' && !quoted) {
      return false;
    } else {
      *text += c;
    }
  }
  // A leading '@' marks a typed value; a text that begins with one has it doubled.
  if (!text->empty() && text->front() == '@') {
    if (text->size() < 2 || (*text)[1] != '@') return false;
    text->erase(0, 1);
  }
  return true;
}

// Does the reverse of UnescapeText. For example, @x becomes @@x, and a"b becomes a\"b. A text with
// a comma, ';', '=' or a space at either end is wrapped in quotes, so a,b is written as "a,b".
std::string EscapeText(std::string_view text) {
  std::string out = !text.empty() && text.front() == '@' ? "@" : "";
  bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    } else if (c == ',' || c == ';' || c == '=') {
      quote = true;
    }
    out += c;
  }
  return quote ? "\"" + out + "\"" : out;
}

// Replaces the first entry with this key in General, or appends one. Other groups, such as Ports,
// are left untouched.
void SetValue(IniFile& file, std::string_view key, std::string value) {
  IniGroup* general = &file.front();
  for (IniGroup& g : file) {
    if (g.name == kGeneralGroup) general = &g;
  }
  for (IniEntry& e : general->entries) {
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  }
  general->entries.push_back({std::string(key), std::move(value)});
}

// Creates and then removes a probe file. Only whether the file could be opened counts; a failed
// removal is ignored.
bool Writable(const fs::path& folder) {
  fs::path probe = folder / kWriteProbeName;
  bool ok = static_cast<bool>(std::ofstream(probe, std::ios::binary));
  std::error_code ignored;
  fs::remove(probe, ignored);
  return ok;
}

}  // namespace

StoredConfig AppConfigRead() {
  StoredConfig config;
  fs::path path = ConfigFilePath();
  std::string text;
  // A missing or unreadable file, or no known HOME, leaves every default in place.
  if (path.empty() || SFReadFile(path.c_str(), &text) < 0) return config;
  IniFile file = ParseIni(text);
  std::string value;
  if (const std::string* raw = FindValue(file, kKeyFindAllComms)) {
    // A value that fails to unescape, or is not a nonzero integer, reads as false.
    config.findAllComms = UnescapeText(*raw, &value) && AppConfigTruth(value);
  }
  if (const std::string* raw = FindValue(file, kKeyVerboseLog)) {
    config.verboseLog = UnescapeText(*raw, &value) && AppConfigTruth(value);
  }
  // Presence is recorded apart from the value, so a stored CommPort that is empty still counts as
  // remembered.
  if (const std::string* raw = FindValue(file, kKeyCommPort); raw && UnescapeText(*raw, &value)) {
    config.portRemembered = true;
    config.commPort = value;
  }
  if (const IniGroup* ports = FindGroup(file, kPortsGroup)) {
    for (const IniEntry& e : ports->entries) {
      // Entries whose value is not one text are skipped. Keys are taken as written, so
      // COM7=/dev/pts/3 and COM8=/dev/ttyUSB1 give "COM7=/dev/pts/3;COM8=/dev/ttyUSB1".
      if (!UnescapeText(e.value, &value)) continue;
      if (!config.portMap.empty()) config.portMap += ';';
      config.portMap += e.key + "=" + value;
    }
  }
  return config;
}

bool AppConfigWrite(const AppState& state) {
  fs::path path = ConfigFilePath();
  if (path.empty()) return false;
  std::error_code error;
  // The error is not acted on here; the read and write that follow decide the result.
  fs::create_directories(path.parent_path(), error);
  std::string text;
  int32_t read = SFReadFile(path.c_str(), &text);
  // A missing file is the only read failure accepted, and it starts from an empty file. Any other
  // read error returns false instead of overwriting a file that could not be read.
  if (read < 0 && read != -kSysNotFound) return false;
  IniFile file = ParseIni(read < 0 ? std::string() : text);
  SetValue(file, kKeyCommPort, EscapeText(state.commPort.view()));
  SetValue(file, kKeyFindAllComms, state.findAllComms ? "1" : "0");
  SetValue(file, kKeyVerboseLog, state.verboseLog ? "1" : "0");
  // Only the three General values are replaced; [Ports] and all other parsed entries are written
  // back. A positive result counts as success.
  return SFWriteFileSafely(path.c_str(), FormatIni(file)) > 0;
}

std::string AppDataFolder() {
  fs::path home = UserFolder("XDG_DATA_HOME", kDefaultDataHome);
  if (!home.empty()) {
    fs::path folder = home / kDataSubfolder;
    std::error_code error;
    fs::create_directories(folder, error);
    // Falls back to the program folder when the data folder cannot be created, is not a folder, or
    // refuses a probe file.
    if (!error && fs::is_directory(folder, error) && Writable(folder)) return folder.string();
  }
  return AppProgramFolder();
}

std::string AppProgramFolder() {
  std::error_code error;
  // On Linux, /proc/self/exe names the running program. When it cannot be read, the current folder
  // is used instead.
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return fs::current_path(error).string();
  return program.parent_path().string();
}

char AppPathSeparator() { return '/'; }

}  // namespace varn

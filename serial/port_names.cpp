// COMn names and the devices behind them.
#include "port_names.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "serial_port.h"

namespace varn {
namespace {

// Read on every ActivePortMappings call through getenv, so a changed value takes effect on the
// next resolution.
constexpr const char* kPortsEnvVar = "VARNBSL_PORTS";

// The one mutex guarding gStoredMap, gDescriptions and gProgramMappings; it is not recursive, so
// no function may call another that locks it while holding it.
std::mutex gStoredMapMutex;
// The raw text given to VSSetStoredPortMap, kept unparsed; it is parsed afresh on each
// ActivePortMappings call.
std::string gStoredMap;
// A description for a port name; VSSetPortDescription erases earlier entries of that name first,
// so each name, ignoring case, has at most one.
struct PortText {
  std::string name;
  std::string text;
};
std::vector<PortText> gDescriptions;
// Mappings the program itself made (the demo's simulated port); they come
// before the environment's.
std::vector<PortMapping> gProgramMappings;

// Returns a copy taken under the lock, so the caller parses it without holding the mutex.
std::string StoredMap() {
  std::lock_guard<std::mutex> lock(gStoredMapMutex);
  return gStoredMap;
}

// ASCII-only case folding, independent of locale: "com7" equals "COM7"; strings of different
// lengths never match.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Strips only spaces and tabs, so a '\r' or '\n' stays part of the item.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Digits are read after "COM", and leading zeros are accepted: "com012" gives 12, while "COM",
// "COM7a" and "COM0" give 0, which callers treat as not a COM name.
int32_t ComNumber(std::string_view name) {
  if (name.size() < 4 || !EqualNoCase(name.substr(0, 3), "COM")) return 0;
  int32_t number = 0;
  for (char c : name.substr(3)) {
    // Once the value exceeds 99999, any further digit gives 0, so at most 999999 is built and
    // int32_t never overflows.
    if (c < '0' || c > '9' || number > 99999) return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Splits on ';' and then at the first '=', so a path may itself contain '='. " COM7 = /dev/pts/3
// ;junk;COM0=/x" gives only {COM7,/dev/pts/3}: "junk" has no '=' and COM0 has number 0. Duplicates
// are kept in order.
std::vector<PortMapping> ParsePortMap(std::string_view map) {
  std::vector<PortMapping> mappings;
  while (!map.empty()) {
    std::size_t end = map.find(';');
    std::string_view item = Trim(map.substr(0, end));
    // With no ';' left, this item is the last and the loop ends; a trailing ';' leaves an empty
    // item that is skipped.
    map = end == std::string_view::npos ? std::string_view() : map.substr(end + 1);
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = Trim(item.substr(0, eq));
    std::string_view path = Trim(item.substr(eq + 1));
    if (ComNumber(name) <= 0 || path.empty()) continue;
    mappings.push_back({std::string(name), std::string(path)});
  }
  return mappings;
}

// The order matters because VSResolvePortName takes the first match: program mappings beat the
// environment's, and a stored name is added only when neither gives it.
std::vector<PortMapping> ActivePortMappings() {
  std::vector<PortMapping> all;
  {
    std::lock_guard<std::mutex> lock(gStoredMapMutex);
    all = gProgramMappings;
  }
  const char* env = std::getenv(kPortsEnvVar);
  for (PortMapping& m : ParsePortMap(env ? env : "")) all.push_back(std::move(m));
  // StoredMap takes the mutex itself, so it is called here, after the scope above has released the
  // lock.
  for (PortMapping& stored : ParsePortMap(StoredMap())) {
    bool shadowed = false;
    for (const PortMapping& m : all) shadowed = shadowed || EqualNoCase(m.name, stored.name);
    if (!shadowed) all.push_back(std::move(stored));
  }
  return all;
}

// Resolution order: a mapping of that name, ignoring case, then a name that is already a device
// path, then the fixed rule. On POSIX an unmapped "COM34" gives /dev/ttyUSB1. On false,
// *devicePath is left untouched.
bool VSResolvePortName(const char* name, PortPath* devicePath) {
  if (name == nullptr || *name == '\0') return false;
  for (const PortMapping& m : ActivePortMappings()) {
    if (EqualNoCase(m.name, name)) {
      *devicePath = m.devicePath;
      return true;
    }
  }
  if (IsDevicePath(name)) {
    *devicePath = name;
    return true;
  }
  std::string fixed = FixedRuleDevice(ComNumber(name));
  if (fixed.empty()) return false;
  *devicePath = fixed;
  return true;
}

void VSSetStoredPortMap(const char* map) {
  std::lock_guard<std::mutex> lock(gStoredMapMutex);
  gStoredMap = map ? map : "";
}

// Every mapping of the name is removed first, so a null or empty devicePath unmaps the name.
void VSMapPort(const char* portName, const char* devicePath) {
  if (portName == nullptr) return;
  std::lock_guard<std::mutex> lock(gStoredMapMutex);
  std::erase_if(gProgramMappings,
                [portName](const PortMapping& m) { return EqualNoCase(m.name, portName); });
  if (devicePath && *devicePath) gProgramMappings.push_back({portName, devicePath});
}

void VSSetPortDescription(const char* portName, const char* description) {
  if (portName == nullptr) return;
  std::lock_guard<std::mutex> lock(gStoredMapMutex);
  std::erase_if(gDescriptions,
                [portName](const PortText& d) { return EqualNoCase(d.name, portName); });
  if (description && *description) gDescriptions.push_back({portName, description});
}

// Returns a copy of the text made under the lock, never a reference into gDescriptions.
std::string PortDescription(std::string_view name) {
  std::lock_guard<std::mutex> lock(gStoredMapMutex);
  for (const PortText& d : gDescriptions) {
    if (EqualNoCase(d.name, name)) return d.text;
  }
  return {};
}

}  // namespace varn

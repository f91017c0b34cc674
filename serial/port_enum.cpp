// The port list for the port chooser.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "port_names.h"
#include "serial_platform.h"
#include "serial_port.h"

namespace varn {
namespace {

constexpr int32_t kFirstProbedPort = 1;
constexpr int32_t kLastProbedPort = 16;

struct Candidate {
  std::string portName;  // the device's "PortName"
  std::string description;
  std::string location;
  std::string devicePath;
  std::string usbId;
  std::string usbSerial;
};

// A port name counts only when it is longer than three characters and
// "COM" is followed by a digit.
bool IsComPortName(const std::string& name) {
  return name.size() > 3 && name.compare(0, 3, "COM") == 0 && name[3] >= '0' && name[3] <= '9';
}

// The system's description, cut before "(COM" where it names the port.
std::string CutAtComSuffix(const std::string& description) {
  std::size_t at = description.find("(COM");
  if (at == std::string::npos) return description;
  return at == 0 ? std::string() : description.substr(0, at - 1);
}

// The same device under two paths: a link such as /dev/serial/by-id/...
// names a present /dev/ttyUSBn.
bool SameDevice(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

std::vector<Candidate> DeviceList(const CommPortEnumOptions& options) {
  std::vector<PortMapping> mappings = ActivePortMappings();
  std::vector<platform::PresentDevice> present = platform::ListPresentDevices(options.sysfsTtyRoot);
  std::vector<Candidate> list;
  for (const PortMapping& m : mappings) {
    Candidate c{m.name, PortDescription(m.name), "", m.devicePath, "", ""};
    // A mapped USB adapter keeps its identity, so it can be chosen by it.
    for (const platform::PresentDevice& d : present) {
      if (!SameDevice(m.devicePath, d.devicePath)) continue;
      c.usbId = d.usbId;
      c.usbSerial = d.usbSerial;
      break;
    }
    list.push_back(std::move(c));
  }
  for (const platform::PresentDevice& d : present) {
    bool mapped = false;
    for (const PortMapping& m : mappings) mapped = mapped || m.devicePath == d.devicePath;
    int32_t number = FixedRuleComNumber(d.devicePath);
    // A device outside the COM rule, or whose COM name a map sends
    // elsewhere, is listed only under its mapped name.
    for (const PortMapping& m : mappings) mapped = mapped || ComNumber(m.name) == number;
    if (mapped || number == 0) continue;
    list.push_back({"COM" + std::to_string(number), d.description, d.location, d.devicePath,
                    d.usbId, d.usbSerial});
  }
  std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
    return ComNumber(a.portName) < ComNumber(b.portName);
  });
  return list;
}

// True when port COMn is there; *device is what the name opens.
bool ProbePresent(int32_t number, PortPath* device) {
  std::string name = "COM" + std::to_string(number);
  if (!VSResolvePortName(name.c_str(), device)) return false;
  PortHandle handle = kInvalidHandle;
  int32_t err = platform::PortOpen(device->c_str(), &handle);
  if (err == 0) {
    platform::PortClose(handle);
    return true;
  }
  // These errors mean the port exists but is busy (or not ours to open).
  return err == kSysAccessDenied || err == kSysNotFunctioning || err == kSysSharingViolation ||
         err == kSysSemaphoreTimeout || err == kSysPermissionDenied;
}

void ApplyAdapterNames(CommPortEntry& entry) {
  std::string_view description = entry.description.view();
  if (description.find("Varnock USB") != std::string_view::npos && !entry.location.empty()) {
    entry.description.Format("%s %s", entry.portName.c_str(), entry.location.c_str());
  } else if (description.find("MaxStream PKG-U") != std::string_view::npos ||
             description.find("Digi PKG-U") != std::string_view::npos) {
    entry.description.Format("%s %s", entry.portName.c_str(), "Varnock USB Rq7");
  }
}

}  // namespace

int32_t CommPortEnum(SerialPort* context, CommPortEntry* entries, uint32_t* count, bool findAll,
                     const CommPortEnumOptions& options) {
  (void)context;
  if (entries == nullptr || count == nullptr) return kErrMissingArgument;
  if (*count == 0) return kErrInvalidArgument;
  const uint32_t capacity = *count;
  for (uint32_t i = 0; i < capacity; ++i) entries[i] = CommPortEntry{};

  uint32_t filled = 0;
  int32_t result = 1;
  bool probe = findAll;
  if (options.osVersionUnreadable || !platform::OsVersionReadable()) {
    probe = true;
  } else {
    std::vector<Candidate> list = DeviceList(options);
    result = 0;
    for (const Candidate& c : list) {
      if (filled == capacity) break;
      if (!IsComPortName(c.portName)) continue;
      CommPortEntry& e = entries[filled++];
      e.portNumber = ComNumber(c.portName);
      e.portName = c.portName;
      e.devicePath = c.devicePath;
      e.usbId = c.usbId;
      e.usbSerial = c.usbSerial;
      std::string description = CutAtComSuffix(c.description);
      if (c.description.empty()) {
        e.description.Format("%s Communications Port", e.portName.c_str());
      } else {
        e.description.Format("%s %s", e.portName.c_str(), description.c_str());
        e.location = c.location;
      }
      ++result;
    }
  }

  for (int32_t n = kFirstProbedPort; probe && n <= kLastProbedPort && filled < capacity; ++n) {
    bool listed = false;
    for (uint32_t i = 0; i < filled; ++i) listed = listed || entries[i].portNumber == n;
    PortPath device;
    if (listed || !ProbePresent(n, &device)) continue;
    CommPortEntry& e = entries[filled++];
    e.portNumber = n;
    e.devicePath = device.view();
    e.portName.Format("COM%d", n);
    e.description.Format("COM%d Communications Port", n);
  }

  for (uint32_t i = 0; i < filled; ++i) ApplyAdapterNames(entries[i]);
  *count = filled;
  return result;
}

}  // namespace varn

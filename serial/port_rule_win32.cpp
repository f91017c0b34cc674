// The fixed COMn rule of Windows: the system's own name in the device
// namespace, which also reaches COM10 and above.
#include <string>
#include <string_view>

#include "port_names.h"

namespace varn {
namespace {

constexpr std::string_view kDeviceNamespace = "\\\\.\\";
constexpr int32_t kLastComNumber = 255;

}  // namespace

std::string FixedRuleDevice(int32_t comNumber) {
  if (comNumber < 1 || comNumber > kLastComNumber) return {};
  return std::string(kDeviceNamespace) + "COM" + std::to_string(comNumber);
}

int32_t FixedRuleComNumber(std::string_view devicePath) {
  if (devicePath.substr(0, kDeviceNamespace.size()) != kDeviceNamespace) return 0;
  int32_t number = ComNumber(devicePath.substr(kDeviceNamespace.size()));
  return number <= kLastComNumber ? number : 0;
}

bool IsDevicePath(std::string_view name) { return name.substr(0, 2) == "\\\\"; }

}  // namespace varn

// Private helpers of the port-name rules shared by the driver and the port
// list (the public entry points are in serial_port.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

struct PortMapping {
  std::string name;        // "COM7"
  std::string devicePath;  // "/dev/pts/3"
};

// The number behind "COM" (case-insensitive), or 0 for any other name.
int32_t ComNumber(std::string_view name);
// "COM7=/dev/pts/3;COM8=/dev/ttyUSB1"; malformed items are skipped.
std::vector<PortMapping> ParsePortMap(std::string_view map);
// The program's own mappings (VSMapPort) first, then the environment's map,
// then the stored map's names not already given.
std::vector<PortMapping> ActivePortMappings();
// The description set for a mapped port name; empty when none.
std::string PortDescription(std::string_view name);
// The platform's fixed rule (port_rule_*.cpp): COMn to the device behind
// it, empty for a number outside the rule. POSIX: COM1-32 /dev/ttyS0-31,
// COM33-64 /dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31; Windows: \\.\COMn.
std::string FixedRuleDevice(int32_t comNumber);
// The reverse rule; 0 for a device outside it.
int32_t FixedRuleComNumber(std::string_view devicePath);
// A name given as a device path, passed through as it is ("/dev/...";
// on Windows "\\.\..." and "\\?\...").
bool IsDevicePath(std::string_view name);

}  // namespace varn

// The fixed COMn rule of POSIX systems: three families of 32 devices.
#include <string>
#include <string_view>

#include "port_names.h"

namespace varn {
namespace {

// COMn falls in family (n-1)/32 at index (n-1)%32: COM33 gives /dev/ttyUSB0 and COM96 gives
// /dev/ttyACM31.
constexpr int kPortsPerFamily = 32;
constexpr int kLastFixedComNumber = 96;
constexpr const char* kFixedFamilies[] = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};

}  // namespace

std::string FixedRuleDevice(int32_t comNumber) {
  if (comNumber < 1 || comNumber > kLastFixedComNumber) return {};
  int family = (comNumber - 1) / kPortsPerFamily;
  return kFixedFamilies[family] + std::to_string((comNumber - 1) % kPortsPerFamily);
}

// The first matching prefix decides, with one or two digits below 32: "/dev/ttyUSB5" gives 32+5+1
// = 38, "/dev/ttyS07" gives 8, and "/dev/ttyACM40" gives 0.
int32_t FixedRuleComNumber(std::string_view devicePath) {
  for (int family = 0; family < 3; ++family) {
    std::string_view prefix = kFixedFamilies[family];
    if (devicePath.substr(0, prefix.size()) != prefix) continue;
    std::string_view digits = devicePath.substr(prefix.size());
    if (digits.empty() || digits.size() > 2) return 0;
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    return n < kPortsPerFamily ? family * kPortsPerFamily + n + 1 : 0;
  }
  return 0;
}

// Any absolute path counts, so it is used as it is without checking that it exists.
bool IsDevicePath(std::string_view name) { return !name.empty() && name[0] == '/'; }

}  // namespace varn

// The port-name map of VARNBSL_PORTS and the window's [Ports] group: every
// mapping it keeps names a COM port and a device path that holds neither a
// separator nor surrounding blanks; the fixed rules agree with each other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "port_names.h"

using varn::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view map(reinterpret_cast<const char*>(data), size);
  for (const varn::PortMapping& m : varn::ParsePortMap(map)) {
    Require(varn::ComNumber(m.name) > 0, "mapped name is a COM port");
    Require(!m.devicePath.empty(), "device path not empty");
    Require(m.devicePath.find(';') == std::string::npos, "no separator in a path");
    Require(m.devicePath.front() != ' ' && m.devicePath.back() != ' ', "path trimmed");
    Require(m.name.find(';') == std::string::npos && m.name.find('=') == std::string::npos,
            "no separator in a name");
  }
  int32_t com = varn::ComNumber(map);
  Require(com >= 0, "COM number not negative");
  int32_t fixed = varn::FixedRuleComNumber(map);
  if (fixed > 0) {
    Require(varn::FixedRuleComNumber(varn::FixedRuleDevice(fixed)) == fixed, "fixed rule inverts");
  }
  return 0;
}

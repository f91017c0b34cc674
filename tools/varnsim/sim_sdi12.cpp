// The HUMUX-DE sensor on the SDI-12 bus behind a comm device. The comm
// device relays "?X..!" commands; the sensor answers "<address>...\r\n" and
// stays silent on anything it does not know, as SDI-12 sensors do.
#include <cctype>

#include "sim_core.h"

namespace varn::sim {
namespace {

constexpr const char* kSdiVersion = "13";
constexpr int kFirstVersionWithType = 208;
constexpr int kLastVersionWithoutCal = 120;
constexpr size_t kCalibrationMax = 64;
constexpr size_t kSdiCommandMax = 80;

void Reply(SimInstrument& inst, std::string_view body) {
  std::string text(1, inst.sensor.address);
  text.append(body);
  text.append("\r\n");
  SimSend(inst, text);
}

int SensorVersion(const SimSdiSensor& sensor) { return std::atoi(sensor.version.c_str()); }

bool ValidAddress(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool LooksLikeSdiCommand(std::string_view line) {
  // An address (or the wildcard) and an upper-case command letter or the
  // "!" itself; firmware commands begin with a lower-case word instead.
  if (line.size() < 2 || line.size() > kSdiCommandMax || line.back() != '!') return false;
  bool address = line[0] == '?' || ValidAddress(line[0]);
  return address && (line[1] == '!' || std::isupper(static_cast<unsigned char>(line[1])));
}

void SdiHandleCommand(SimInstrument& inst, std::string_view command) {
  SimSdiSensor& sensor = inst.sensor;
  // A sensor hears only after a break woke the bus.
  if (inst.nowMs > inst.sdiAwakeUntilMs) return;
  inst.sdiAwakeUntilMs = inst.nowMs + kSdiAwakeMs;
  if (command[0] != '?' && command[0] != sensor.address) return;
  std::string_view body = command.substr(1, command.size() - 2);
  if (body.empty()) {
    Reply(inst, "");
  } else if (body == "I") {
    Reply(inst,
          std::string(kSdiVersion) + sensor.vendor + sensor.model + sensor.version + sensor.serial);
  } else if (body.size() == 2 && body[0] == 'A' && ValidAddress(body[1])) {
    sensor.address = body[1];
    Reply(inst, "");
  } else if (body == "X4" && SensorVersion(sensor) > kLastVersionWithoutCal) {
    Reply(inst, sensor.calibration);
  } else if (body.size() > 2 && body.substr(0, 2) == "X5" && body.size() - 2 <= kCalibrationMax) {
    sensor.calibration = std::string(body.substr(2));
    Reply(inst, "OK");
  } else if (body == "X8" && SensorVersion(sensor) >= kFirstVersionWithType) {
    Reply(inst, std::string(1, sensor.typeLetter));
  }
}

}  // namespace varn::sim

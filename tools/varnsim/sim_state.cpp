/*
 * Renders a SimState snapshot as plain text, one "key=value" line per entry. FormatSimState writes
 * the fixed fields in a set order, then each setting as "setting.<key>" in the map's key order,
 * then the sensor fields. ModeName supplies the text for the mode.
 */
#include <cstdio>

#include "varnsim.h"

namespace varn::sim {
namespace {

const char* ModeName(SimMode mode) {
  switch (mode) {
    case SimMode::kFirmware:
      return "firmware";
    case SimMode::kLoaderWaiting:
      return "loader-waiting";
    case SimMode::kLoaderConnected:
      return "loader-connected";
    case SimMode::kRestarting:
      return "restarting";
  }
  // Reached only for a value outside the four named modes.
  return "unknown";
}

}  // namespace

std::string FormatSimState(const SimState& state) {
  std::string out;
  auto line = [&out](const std::string& key, const std::string& value) {
    out += key + "=" + value + "\n";
  };
  line("type", state.type);
  line("version", state.version);
  line("mode", ModeName(state.mode));
  line("baud", std::to_string(state.instrumentBaud));
  line("dataErased", state.dataErased ? "1" : "0");
  line("restarts", std::to_string(state.restarts));
  line("steps", std::to_string(state.steps));
  line("flashDigest", state.flashDigest);
  line("noisyBytes", std::to_string(state.noisyBytes));
  // Only the number of programmed words is written, not the words themselves.
  line("programmedWords", std::to_string(state.programmedWords.size()));
  std::string vectors;
  for (uint16_t word : state.vectors) {
    char text[8];
    // Each vector is four upper-case hex digits, separated by blanks; for example, 0x1F4 is
    // written as "01F4".
    std::snprintf(text, sizeof text, "%s%04X", vectors.empty() ? "" : " ", word);
    vectors += text;
  }
  line("vectors", vectors);
  for (const auto& [key, value] : state.settings) line("setting." + key, value);
  line("sensor.address", std::string(1, state.sensor.address));
  line("sensor.calibration", state.sensor.calibration);
  return out;
}

}  // namespace varn::sim

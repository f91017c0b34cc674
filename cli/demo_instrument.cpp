/*
 * Runs a simulated "FH" instrument at the demo's old firmware version and publishes its
 * pseudo-terminal under the demo port name in VARNBSL_PORTS, so port lookup in this process finds
 * it.
 */
#include "demo_instrument.h"

#include <cstdlib>

namespace varn {

DemoInstrument::~DemoInstrument() {
  // Stops the simulator only if Start created one.
  if (simulator_) simulator_->Stop();
}

int32_t DemoInstrument::Start(const std::string& newVersion) {
  sim::SimOptions options;
  options.type = "FH";
  options.version = kDemoOldVersion;
  options.newVersion = newVersion;
  simulator_ = std::make_unique<sim::Simulator>(options);
  int32_t result = simulator_->Start();
  if (result < 0) return result;
  std::string map = std::string(kDemoPortName) + "=" + simulator_->SlavePath();
  // The new entry goes in front of any existing map, separated by ';'.
  if (const char* existing = std::getenv("VARNBSL_PORTS"); existing && *existing) {
    map += ";";
    map += existing;
  }
  setenv("VARNBSL_PORTS", map.c_str(), 1);
  return kResultOk;
}

void DemoInstrument::NamePort(AppState& state) {
  for (uint32_t i = 0; i < state.portCount; ++i) {
    if (state.ports[i].portName == kDemoPortName) state.ports[i].description = kDemoPortDescription;
  }
}

const std::string& DemoInstrument::SlavePath() const {
  static const std::string kNone;
  // Empty until Start has created the simulator.
  return simulator_ ? simulator_->SlavePath() : kNone;
}

}  // namespace varn

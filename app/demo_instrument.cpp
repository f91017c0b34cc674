/*
 * Runs a simulated instrument and publishes it under the demo port name. Start builds the
 * simulator with an old version and the built-in firmware's version, then maps the port name to
 * the simulator's path. The destructor stops the simulator and clears both entries.
 */
#include "demo_instrument.h"

#include <cstdio>

#include "builtin_firmware.h"
#include "serial_port.h"
#include "varnsim.h"

namespace varn {

DemoInstrument::DemoInstrument() = default;

DemoInstrument::~DemoInstrument() {
  if (simulator_) simulator_->Stop();
  VSSetPortDescription(kDemoPortName, "");
  VSMapPort(kDemoPortName, "");
}

int32_t DemoInstrument::Start() {
  char newVersion[16];
  // Renders the built-in firmware's version the way VersionText does, e.g. 110 as "1.10".
  std::snprintf(newVersion, sizeof newVersion, "%d.%02d", kBuiltInFirmwareVersion / 100,
                kBuiltInFirmwareVersion % 100);
  sim::SimOptions options;
  options.type = "FH";
  options.version = kDemoOldVersion;
  options.newVersion = newVersion;
  simulator_ = std::make_unique<sim::Simulator>(options);
  int32_t result = simulator_->Start();
  // A failed start returns before the port is mapped, so the port map is left unchanged.
  if (result < 0) return result;
  VSMapPort(kDemoPortName, simulator_->SlavePath().c_str());
  VSSetPortDescription(kDemoPortName, kDemoPortText);
  return kResultOk;
}

}  // namespace varn

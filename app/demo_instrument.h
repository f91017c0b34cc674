// The demo instrument: a simulated FieldHarbor with older firmware on a
// pseudo-terminal, reachable as the port "COM99" ("COM99 Simulated
// FieldHarbor" in the port lists), for users who want to see an update
// before they risk an instrument. Both front ends start it with their demo
// switch ("--demo", "-demo").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace varn::sim {
class Simulator;
}

namespace varn {

inline constexpr const char* kDemoSwitch = "-demo";
inline constexpr const char* kDemoPortName = "COM99";
inline constexpr const char* kDemoPortText = "Simulated FieldHarbor";
inline constexpr const char* kDemoOldVersion = "1.05";

class DemoInstrument {
 public:
  DemoInstrument();
  ~DemoInstrument();
  DemoInstrument(const DemoInstrument&) = delete;
  DemoInstrument& operator=(const DemoInstrument&) = delete;

  // Starts the simulator, which comes back with the built-in firmware's
  // version after it is reprogrammed, and maps COM99 to it in the environment's port map
  // (VARNBSL_PORTS), so name resolution and the port list both find it.
  // Returns 1 or the simulator's negative start error; where the simulator
  // can't run (it needs a pseudo-terminal) always -2.
  int32_t Start();

 private:
  std::unique_ptr<sim::Simulator> simulator_;
};

}  // namespace varn

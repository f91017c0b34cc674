// The demo instrument: a simulated FieldHarbor with older firmware on a
// pseudo-terminal, reachable as the port "COM99", for users who want to see
// an update before they risk an instrument.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app_state.h"
#include "varnsim.h"

namespace varn {

inline constexpr const char* kDemoPortName = "COM99";
inline constexpr const char* kDemoPortDescription = "COM99 Simulated FieldHarbor";
inline constexpr const char* kDemoOldVersion = "1.05";

class DemoInstrument {
 public:
  DemoInstrument() = default;
  ~DemoInstrument();
  DemoInstrument(const DemoInstrument&) = delete;
  DemoInstrument& operator=(const DemoInstrument&) = delete;

  // Starts the simulator and maps COM99 to it in the environment's port map
  // (VARNBSL_PORTS), so every front end resolves and lists it. Returns 1 or
  // the simulator's negative start error.
  int32_t Start(const std::string& newVersion);

  // Gives the COM99 entry of the port table its demo description.
  static void NamePort(AppState& state);

  const std::string& SlavePath() const;

 private:
  std::unique_ptr<sim::Simulator> simulator_;
};

}  // namespace varn

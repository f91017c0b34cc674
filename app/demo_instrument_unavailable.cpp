// The demo instrument where the simulator can't run: the simulator needs a
// pseudo-terminal, which Windows does not have.
#include "demo_instrument.h"
#include "varn_results.h"

namespace varn {
namespace sim {
class Simulator {};
}  // namespace sim

DemoInstrument::DemoInstrument() = default;
DemoInstrument::~DemoInstrument() = default;

int32_t DemoInstrument::Start() { return -kSysNotFound; }

}  // namespace varn

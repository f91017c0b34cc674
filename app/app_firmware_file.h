// Opening a firmware file (replacement and factory modes): the loader loads
// the TI-Text file and the state is retargeted to the type and version its
// name gives. The choice of the file is the front end's; this is what
// follows it.
#pragma once

#include <cstdint>
#include <string>

#include "app_objects.h"
#include "app_state.h"
#include "update_ui.h"

namespace varn {

inline constexpr InstrumentType kDefaultInstrumentType = InstrumentType::FH;

// Loads `path` into the loader. On a failed load shows one "File Error"
// notice and returns the load's result (-100 not TI-Text, -60 out of memory,
// a negated system error); nothing changes. On success: a known type
// retargets the state (target type and name, updater version); an unknown one falls back to FH with
// a "File Name Error" warning and leaves the target as it was. In both cases the progress step and
// increment are recomputed, the asterisk sound plays and 1 is returned;
// *retargeted (when given) tells which case it was, so the front end
// renames its texts only for a known type.
// The loader's image is the one a run writes: while a run is active the
// front end calls AppRefuseFirmwareFile instead.
int32_t AppOpenFirmwareFile(AppState& state, AppObjects& objects, UpdateUI& ui,
                            const std::string& path, bool* retargeted = nullptr);

// The notice shown when a file is chosen while a run is active; nothing is
// loaded.
void AppRefuseFirmwareFile(const AppState& state, UpdateUI& ui);

}  // namespace varn

/*
 * Implements the state helpers: caption, command-line switches, file names and the port table.
 * Paths are joined on the platform separator, and instrument file names pass the identity through
 * AppInstrumentName. The port functions fill state.ports through CommPortEnum using the state's
 * own findAllComms and enumeration options. They then keep selectedPort and commPort in step with
 * the table.
 */
#include "app_state.h"

#include <cstring>

#include "app_config.h"
#include "update_journal.h"

namespace varn {

namespace {

constexpr const char* kFactorySwitch = "-factory";
constexpr const char* kReplacementSwitch = "-rep";
// Characters no file name may hold on one of our platforms.
constexpr std::string_view kFileNameReserved = "/\\:*?\"<>|";

// Runs the enumeration into the table; returns the enumeration's result and
// leaves the count it reported in state.portCount.
int32_t EnumeratePorts(AppState& state, SerialPort* lister) {
  // The table's capacity goes in, and the count that comes back is clamped: a report of 20 ports
  // still leaves 16 usable entries.
  uint32_t count = kPortTableSize;
  int32_t result =
      CommPortEnum(lister, state.ports.data(), &count, state.findAllComms, state.portEnumOptions);
  state.portCount = count > kPortTableSize ? kPortTableSize : count;
  return result;
}

}  // namespace

bool AppUpdateErasesData(InstrumentType type) {
  return InstrumentTypeRow(type).updateErasesData != 0;
}

std::string AppCaption(const AppState& state) {
  if (!state.caption.empty()) return state.caption;
  return std::string(state.target.name.view()) + " Firmware Updater";
}

void AppApplyArguments(AppState& state, int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    // The switches only set flags and never clear them, so repeats are harmless. "-factory" also
    // implies replacement mode.
    if (std::strcmp(argv[i], kFactorySwitch) == 0) {
      state.factoryMode = true;
      state.replacementMode = true;
    } else if (std::strcmp(argv[i], kReplacementSwitch) == 0) {
      state.replacementMode = true;
    }
  }
}

std::string AppJoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  const char separator = AppPathSeparator();
  if (!path.empty() && path.back() != separator) path += separator;
  path += name;
  return path;
}

std::string AppErrorFileName(const AppState& state) {
  return AppJoinPath(state.dataFolder, AppCaption(state) + ".errors.txt");
}

std::string AppSettingsFileName(std::string_view folder, std::string_view targetName) {
  return AppJoinPath(folder, std::string(targetName) + kSettingsCopySuffix);
}

std::string AppInstrumentName(std::string_view targetName, std::string_view identity) {
  std::string name(targetName);
  if (identity.empty()) return name;
  name += ' ';
  for (char c : identity) {
    // Control characters, DEL and reserved characters become '_'. For example, the identity
    // SN:47/11 gives "FieldHarbor SN_47_11".
    const bool unsafe = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
                        kFileNameReserved.find(c) != std::string_view::npos;
    name += unsafe ? '_' : c;
  }
  return name;
}

std::string AppInstrumentSettingsFileName(std::string_view folder, std::string_view targetName,
                                          std::string_view identity) {
  return AppJoinPath(folder, AppInstrumentName(targetName, identity) + kSettingsCopySuffix);
}

std::string AppUpdateRecordFileName(std::string_view folder, std::string_view targetName,
                                    std::string_view identity) {
  return AppJoinPath(folder, AppInstrumentName(targetName, identity) + kUpdateRecordSuffix);
}

float AppUploadIncrement(uint32_t imageLength) {
  // Guards against division by zero. An image of 35328 characters gives exactly 1.0.
  if (imageLength == 0) return 0.0f;
  return kUploadProgressSpan / static_cast<float>(imageLength);
}

void AppLoadPorts(AppState& state, SerialPort* lister, std::string_view rememberedPort) {
  // Unlike AppReloadPorts, a result of 0 keeps the count that was reported.
  if (EnumeratePorts(state, lister) < 0) state.portCount = 0;
  state.selectedPort = 0;
  // When no port was remembered, or the remembered one is not in the table, record 0 stays
  // selected.
  if (!rememberedPort.empty()) {
    for (uint32_t i = 0; i < state.portCount; ++i) {
      if (state.ports[i].portName.view() == rememberedPort) {
        state.selectedPort = static_cast<int32_t>(i);
        break;
      }
    }
  }
  if (state.portCount > 0) {
    state.commPort = state.ports[state.selectedPort].portName.view();
  } else {
    state.commPort.Clear();
  }
}

uint32_t AppReloadPorts(AppState& state, SerialPort* lister) {
  // Any result below 1, including 0, empties the table but leaves selectedPort and commPort as
  // they were. The selection may then lie past portCount, which AppPortDisplay checks for.
  if (EnumeratePorts(state, lister) < 1) state.portCount = 0;
  return state.portCount;
}

bool AppSelectPort(AppState& state, int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= state.portCount) return false;
  state.selectedPort = index;
  state.commPort = state.ports[index].portName.view();
  // A table entry with an empty name is still selected, but it is reported as not a real port.
  return !state.commPort.empty();
}

std::string AppPortDisplay(const AppState& state) {
  // The description is shown only when the selection is in range and still names commPort. After a
  // reload has moved the ports, the bare commPort is shown instead.
  if (state.selectedPort >= 0 && static_cast<uint32_t>(state.selectedPort) < state.portCount &&
      state.ports[state.selectedPort].portName.view() == state.commPort.view()) {
    return std::string(state.ports[state.selectedPort].description.view());
  }
  return std::string(state.commPort.view());
}

}  // namespace varn

// Start-up configuration shared by the window and the command line: the
// settings store (three remembered values and the [Ports] map), the data
// folder and the program folder. Qt Core only.
//
// The store is QSettings with the organisation and application below: on
// Windows HKCU\Software\Varnock Devices, Inc\VarnBSL, on Linux a file under
// $XDG_CONFIG_HOME. Truth values are stored as integers 0 and 1; a value
// that is missing or of the wrong type reads as its default.
#pragma once

#include <string>

#include "app_state.h"

namespace varn {

inline constexpr const char* kSettingsOrganisation = "Varnock Devices, Inc";
inline constexpr const char* kSettingsApplication = "VarnBSL";
inline constexpr const char* kKeyFindAllComms = "FindAllComms";
inline constexpr const char* kKeyVerboseLog = "VerboseLog";
inline constexpr const char* kKeyCommPort = "CommPort";
inline constexpr const char* kPortsGroup = "Ports";

struct StoredConfig {
  bool findAllComms = false;
  bool verboseLog = false;
  bool portRemembered = false;
  PortPath commPort;
  std::string portMap;  // "COM7=/dev/pts/3;COM8=/dev/ttyUSB1", empty when none
};

// Reads the store (creating nothing). Never fails: defaults stand in.
StoredConfig AppConfigRead();

// Applies what was read: the options to the state, the port map to the
// serial layer's name resolution.
void AppConfigApply(AppState& state, const StoredConfig& config);

// Writes FindAllComms, VerboseLog (0 or 1) and CommPort (the current port,
// empty when none). Returns false when the store could not be written.
bool AppConfigWrite(const AppState& state);

// $XDG_DATA_HOME (default ~/.local/share) + Varnock/VarnBSL, created with its
// parents. When it cannot be found, created or written, the program's own
// folder. Needs a QCoreApplication.
std::string AppDataFolder();

// The folder of the program file.
std::string AppProgramFolder();

}  // namespace varn

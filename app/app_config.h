// Start-up configuration shared by the window and the command line: the
// settings store (three remembered values and the [Ports] map), the data
// folder and the program folder. Standard library and the operating system
// only; one source file per platform:
//  - Windows: the registry key HKCU\Software\Varnock Devices, Inc\VarnBSL,
//    truth values as DWORD 0/1, CommPort as a string, the map as the string
//    values of its subkey Ports.
//  - elsewhere: the INI file $XDG_CONFIG_HOME (default ~/.config)
//    /Varnock Devices, Inc/VarnBSL.conf, values in [General], the map in
//    [Ports]: the layout the window has always written.
// A value that is missing or of the wrong type reads as its default.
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
// empty when none), keeping everything else in the store. Returns false when
// the store could not be written.
bool AppConfigWrite(const AppState& state);

// The per-user data folder + Varnock/VarnBSL (Windows: the roaming
// application-data folder; elsewhere $XDG_DATA_HOME, default
// ~/.local/share), created with its parents. When it cannot be found,
// created or written, the program's own folder.
std::string AppDataFolder();

// The folder of the program file.
std::string AppProgramFolder();

// The platform's path separator: '\' on Windows, '/' elsewhere.
char AppPathSeparator();

// A stored truth value given as text: an integer, 0 false and any other true;
// anything else (empty, not a number) false.
bool AppConfigTruth(std::string_view text);

}  // namespace varn

// The application's fixed texts, built from the caption and the target name.
// Pure functions: text in, text out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

inline constexpr const char* kProtocolVersionText = "1.6.4";
inline constexpr const char* kNoCommPortsText = "No Comm Ports Found";

std::string UserText1(std::string_view name);        // "This utility updates ... firmware to"
std::string CommLabelText(std::string_view name);    // "Connect to ... with Comm Port"
std::string ConnectHintText(std::string_view name);  // "Connect ... to computer comm port."

// The Help dialog; erasesData adds the paragraph about stored data.
std::string HelpText(std::string_view caption, std::string_view name, bool erasesData);

// The About dialog; engineVersion is the program's own file version.
std::string AboutCaption(std::string_view name);
std::string AboutText(std::string_view engineVersion);

std::string DataEraseWarningText(std::string_view caption, std::string_view name);

// The quit guard's message while an update runs: the warning, then how to
// go on.
std::string QuitGuardWarning(std::string_view caption, std::string_view name);
std::string QuitGuardText(std::string_view caption, std::string_view name);

// "Application Launch Error" text for a failed loader construction status.
std::string LaunchErrorText(std::string_view caption, int32_t status);

// "File Error" text for a failed firmware file load (result of the load).
std::string FileErrorText(std::string_view caption, std::string_view file, int32_t result);

// A firmware version number as shown: 110 gives "1.10".
std::string VersionText(uint32_t version);

// The "Newer Firmware" question: the sequence's text, then both versions on
// a line of their own, so the user sees what a downgrade would load.
std::string NewerFirmwareText(std::string_view name, uint32_t instrumentVersion,
                              uint32_t updaterVersion);

// "File Name Error" text: the type could not be told from the file name.
std::string FileNameErrorText(std::string_view caption, std::string_view file,
                              std::string_view defaultTypeName);

}  // namespace varn

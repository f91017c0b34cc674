/*
 * Builds the application's user-facing texts by concatenating fixed wording around a caller's
 * caption, target name, file name, status code or version number. Each function is independent,
 * returns a new std::string and keeps no state. The help text ends with the contact block. The
 * quit guard's text extends its warning. Firmware versions are rendered through VersionText, which
 * NewerFirmwareText uses for both versions it shows.
 */
#include "app_texts.h"

#include <cstdio>

#include "varn_results.h"

namespace varn {

namespace {

// Appended as the last paragraph of HelpText and used nowhere else in this file.
constexpr const char* kContactBlock =
    "Varnock Devices, Inc.\n"
    "1480 Meridian Way\n"
    "Harbor Falls, WA 98000\n"
    "Telephone: +1 509 555 0140\n"
    "Fax: +1 509 555 0141\n"
    "E-mail: support@varnock.example\n"
    "Web: www.varnock.example\n";

// Divisor that splits a stored version into a whole part and a two-digit minor part, so 110
// becomes 1 and 10.
constexpr uint32_t kVersionMinorDigits = 100;

constexpr const char* kAboutClosingLine = "Copyright (c) 2004-2026 Varnock Devices, Inc.";

// Turns a string_view into a std::string so a chain that starts with a literal has a std::string
// operand; operator+ is not defined between const char* and std::string_view.
std::string Str(std::string_view text) { return std::string(text); }

}  // namespace

std::string UserText1(std::string_view name) {
  return "This utility updates " + Str(name) + " firmware to";
}

std::string CommLabelText(std::string_view name) {
  return "Connect to " + Str(name) + " with Comm Port";
}

std::string ConnectHintText(std::string_view name) {
  return "Connect " + Str(name) + " to computer comm port.";
}

// The erase paragraph, when requested, sits between the introduction and the power-on line;
// everything else is the same in both forms.
std::string HelpText(std::string_view caption, std::string_view name, bool erasesData) {
  // The name is copied once into a std::string because it is repeated many times below.
  const std::string t(name);
  std::string text = "The " + Str(caption) + " replaces the firmware that operates your " + t +
                     ".\n" + "Following the simple steps will help ensure a successful update.\n\n";
  if (erasesData) {
    text += "WARNING: Updating the firmware in your " + t +
            " will erase any stored measurement data.\n" +
            "Please download any measurement data stored in your" + " " + t +
            " that you want to save.\n\n";
  }
  text += "Before beginning these steps, please make sure your instrument is powered on.\n\n";
  text += "Step 1. Connect your " + t + " to an available serial communication port " +
          "on your computer.\n\n";
  text += "Step 2. Select the correct serial port from the Comm Port control.\n\n";
  text += "Step 3. Click the \"Start\" button. The updater shows progress in the Status area.\n\n";
  text += "WARNING: Do not disconnect your " + t +
          " from the computer while the updater is running.\n" +
          "An incomplete firmware update could leave your " + t + " unusable.\n\n";
  text += "WARNING: Do not quit the " + t + " Firmware Updater while the updater is running.\n" +
          "An incomplete firmware update could leave your " + t + " unusable.\n\n";
  text += "Step 4. Once the update is complete, you can disconnect your " + t +
          " from the computer.\n" + "Please verify your " + t + " configuration is correct. " +
          "Enjoy using the updated firmware version.\n\n";
  text += "If you have trouble with this " + t + " Firmware Updater, Please contact Varnock or\n" +
          "an authorized Varnock Distributor for help:\n\n";
  text += kContactBlock;
  return text;
}

std::string AboutCaption(std::string_view name) {
  return "About " + Str(name) + " Firmware Updater";
}

std::string AboutText(std::string_view engineVersion) {
  // The parentheses make the middle group a std::string first; without them the two leading
  // literals would be added as pointers, which does not compile.
  return "Varnock Universal Firmware Updater for Windows\n\n" +
         ("VarnBSL Engine version " + Str(engineVersion)) + "\nCommunication Protocol version " +
         kProtocolVersionText + "\n\n" + kAboutClosingLine;
}

std::string DataEraseWarningText(std::string_view caption, std::string_view name) {
  return "WARNING: The " + Str(caption) + " will erase all measurment data\n stored in your " +
         Str(name) + ".\n\n Please download any data you want to save before continuing.";
}

// Shared by QuitGuardText, which appends the line telling the user how to go on.
std::string QuitGuardWarning(std::string_view caption, std::string_view name) {
  const std::string n(name);
  return "The " + Str(caption) + " is updating your " + n +
         "!\nThis process should NOT be interrupted.\n\n" + "Your " + n +
         " may be unusable or have missing settings\n" +
         "until you complete the firmware update process.";
}

std::string QuitGuardText(std::string_view caption, std::string_view name) {
  return QuitGuardWarning(caption, name) + "\n\nClick OK to continue updating your " +
         std::string(name) + ".\n";
}

// Only two status codes have their own wording; any other status, including an unknown positive
// one, gets the generic text with the number in brackets.
std::string LaunchErrorText(std::string_view caption, int32_t status) {
  const std::string restart = "Please restart this application and try again.";
  switch (status) {
    case kErrOutOfMemory:
      return "The " + Str(caption) + " ran out of memory while allocating internal buffers.\n\n" +
             restart;
    case kErrImageCorrupt:
      return "The internal firware file for this " + Str(caption) + " is corrupt.\n\n" + restart;
    default:
      return "The " + Str(caption) + " got an unexpected error starting up.\n" +
             "[Error: " + std::to_string(status) + "]\n\n" + restart;
  }
}

// Unlike the launch error, only the default branch shows the numeric result; the invalid-file case
// asks for a different file instead of a restart.
std::string FileErrorText(std::string_view caption, std::string_view file, int32_t result) {
  switch (result) {
    case kErrInvalidTIText:
      return "The file \"" + Str(file) + "\" is not a valid firmware file.\n" +
             "Please choose a new firmware file to open.";
    case kErrOutOfMemory:
      return "The " + Str(caption) + " ran out of memory opening \"" + Str(file) + "\".\n" +
             "Please restart this application and try again.";
    default:
      return "The " + Str(caption) + " could not opening \"" + Str(file) + "\".\n" +
             "Please try again.\nError " + std::to_string(result);
  }
}

std::string FileNameErrorText(std::string_view caption, std::string_view file,
                              std::string_view defaultTypeName) {
  // The literal on the next line is joined to a std::string built earlier in the chain, so no two
  // literals are added directly.
  return "The " + Str(caption) + " could not detirmine the instrument type\nfrom the " +
         "file name \"" + Str(file) + "\".\n\n" +
         "Instrument type set to the default (for this build): \"" + Str(defaultTypeName) + "\".";
}

// Example: 110 gives 110 / 100 = 1 and 110 % 100 = 10, so "1.10"; 105 gives "1.05", because %02u
// pads the minor part to two digits.
std::string VersionText(uint32_t version) {
  // The largest uint32_t, 4294967295, gives "42949672.95", 11 characters plus the terminator, so
  // 16 bytes are enough.
  char text[16];
  std::snprintf(text, sizeof text, "%u.%02u", version / kVersionMinorDigits,
                version % kVersionMinorDigits);
  return text;
}

std::string NewerFirmwareText(std::string_view name, uint32_t instrumentVersion,
                              uint32_t updaterVersion) {
  // Both versions pass through VersionText, so they appear in the same major.minor form.
  return "The firmware in your " + Str(name) + "\nis newer than the version in this updater.\n\n" +
         "Are you sure you want to load older firmware.\n\n" + "Your " + Str(name) + ": " +
         VersionText(instrumentVersion) + "    This updater: " + VersionText(updaterVersion);
}

}  // namespace varn

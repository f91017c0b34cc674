// What a front end keeps for as long as the program runs: the firmware it
// holds and the instrument type that is for, the modes and options the user
// set, the port table and the file names. An update takes what it needs
// from here when it starts (update_run.h) and changes none of it. Plain
// records and free functions, no toolkit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device_link.h"
#include "fixed_text.h"
#include "serial_port.h"

namespace varn {

inline constexpr uint32_t kPortTableSize = 16;
// The built-in image is 31532 characters; 35328 characters make the upload
// fill the bar from 21 to about 90 (69 points over 69 blocks of 512).
inline constexpr float kUploadProgressSpan = 35328.0f;
inline constexpr int32_t kEraseProgressStep = 1;
inline constexpr uint32_t kNewSerialNumberMax = 15;

// The firmware the next update writes, the instrument type it is for and
// how its steps move the progress bar.
struct AppTarget {
  uint8_t type = 0;             // instrument type the update programs
  FixedText<32> name;           // its display name, part of every caption
  uint32_t updaterVersion = 0;  // the version of the image the loader holds
  int32_t eraseProgressStep = kEraseProgressStep;
  float uploadProgressIncrement = 0.0f;
};

struct AppState {
  AppTarget target;
  // The window caption, fixed at start-up from the built-in target; a
  // firmware file retargets the target name but not the caption. Empty:
  // target name + " Firmware Updater".
  std::string caption;
  std::string dataFolder;  // error file and settings files live here
  std::string errorFileName;
  PortPath commPort;  // "COMn" or a device path; empty: none
  int32_t selectedPort = 0;
  std::array<CommPortEntry, kPortTableSize> ports;
  uint32_t portCount = 0;
  CommPortEnumOptions portEnumOptions;  // where ports are looked for; tests use a fixture
  bool factoryMode = false;
  bool replacementMode = false;
  bool findAllComms = false;
  bool verboseLog = false;
  bool replaceSerialNumber = false;
  bool dontEraseData = false;
  FixedText<kNewSerialNumberMax> newSerialNumber;  // typed by the user; empty: none
};

// Whether updating an instrument of this type erases its stored
// measurement data, which decides the data-erase warning at start-up.
bool AppUpdateErasesData(InstrumentType type);

// The window caption (state.caption, else target name + " Firmware
// Updater"): the log file's name and part of many messages.
std::string AppCaption(const AppState& state);

// Applies "-factory" and "-rep" (compared exactly); other arguments are
// ignored. args excludes the program name.
void AppApplyArguments(AppState& state, int argc, const char* const* argv);

// folder + separator + name. An empty folder gives the name alone.
std::string AppJoinPath(std::string_view folder, std::string_view name);

// data folder / caption ".errors.txt".
std::string AppErrorFileName(const AppState& state);

// folder / target name ".settings.txt": the one settings file of earlier
// versions, still used as a leftover.
std::string AppSettingsFileName(std::string_view folder, std::string_view targetName);

// "FieldHarbor SN-4711": the target name and an instrument's identity (its
// serial number, else its name, else the port), made safe for a file name
// (characters a file name can't hold become '_'). An empty identity gives
// the target name alone.
std::string AppInstrumentName(std::string_view targetName, std::string_view identity);

// The safety copy of one instrument's settings and the journal record of
// its update: folder / AppInstrumentName ".settings.txt" / ".update.txt".
std::string AppInstrumentSettingsFileName(std::string_view folder, std::string_view targetName,
                                          std::string_view identity);
std::string AppUpdateRecordFileName(std::string_view folder, std::string_view targetName,
                                    std::string_view identity);

// 35328 / image length as a 32-bit float; 0 for an empty image.
float AppUploadIncrement(uint32_t imageLength);

// Fills the port table at start-up: a negative enumeration result means no
// ports. Selects the record whose short name equals rememberedPort exactly,
// else record 0, and sets commPort from it (empty when there are none).
void AppLoadPorts(AppState& state, SerialPort* lister, std::string_view rememberedPort);

// Refills the port table when the list is opened again; a result below 1
// means no ports. commPort and the selection stay as they were. Returns the
// number of ports now in the table.
uint32_t AppReloadPorts(AppState& state, SerialPort* lister);

// The user picked list entry `index`: it becomes the selection and commPort.
// Returns true when a real port was picked (Start may then be enabled).
bool AppSelectPort(AppState& state, int32_t index);

// The text shown for the selected port (for example "COM3 Communications
// Port"); commPort itself when the selection does not name it.
std::string AppPortDisplay(const AppState& state);

}  // namespace varn

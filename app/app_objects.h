// The long-lived objects of a front end: the one MessageLog, the generic
// protocol object, the loader object (which holds the firmware image) and a
// bare serial record used only to list ports.
//
// They are created in the order log, protocol, loader, port lister and
// destroyed in the order port lister, protocol, loader, log, so that no
// object outlives the log it writes to. Every pointer may be null after a
// failed or partial creation; AppObjectsDestroy releases only what exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app_state.h"
#include "host_bsl.h"
#include "message_log.h"
#include "serial_port.h"
#include "varn_protocol.h"

namespace varn {

struct AppObjects {
  std::unique_ptr<MessageLog> log;
  std::unique_ptr<VarnProtocol> protocol;
  std::unique_ptr<HostBSL> loader;
  std::unique_ptr<SerialPort> portLister;

  AppObjects() = default;
  ~AppObjects();
  AppObjects(const AppObjects&) = delete;
  AppObjects& operator=(const AppObjects&) = delete;
};

// Creates the four objects; the log writes to errorFileName at level 30
// (verbose) or 1 and is appended to across runs. The loader's construction
// status is left for the caller to report (AppLoaderStatus).
void AppObjectsCreate(AppObjects& objects, const std::string& errorFileName, bool verboseLog);

void AppObjectsDestroy(AppObjects& objects);

// 0 when the loader was built well, else kErrOutOfMemory or kErrImageCorrupt
// (or another negative status); kErrMissingArgument when there is no loader.
int32_t AppLoaderStatus(const AppObjects& objects);

// The label of the image the loader holds ("FieldHarbor 1.10"); empty when
// there is no loader.
std::string AppFirmwareLabel(const AppObjects& objects);

// Length in characters of the image the loader holds; 0 when none.
uint32_t AppFirmwareLength(const AppObjects& objects);

// Targets the state at the image built into this program (FieldHarbor
// 1.10): target type and name, window caption, updater version, progress
// step and upload increment for the image the loader holds.
void AppSetBuiltInTarget(AppState& state, const AppObjects& objects);

}  // namespace varn

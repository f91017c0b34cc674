#include "update_run.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app_texts.h"
#include "log_file.h"
#include "logger_settings.h"
#include "serial_port.h"
#include "varn_protocol.h"

namespace varn {

namespace {

constexpr uint32_t kMsPerSecond = 1000;
constexpr uint32_t kLoaderConnectTries = 3;
constexpr int32_t kProgressLoaderStart = 6;
constexpr int32_t kProgressUploadStart = 21;
constexpr int32_t kProgressRestarted = 92;

bool LoaderListening(int32_t result) {
  return result == kErrLoaderActive || result == kErrLoaderWaiting;
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The texts below use: caption (the window caption), name (the target) and
// port (the selected port's display text).
struct RunWords {
  std::string caption;
  std::string name;
  std::string port;
};

RunWords WordsOf(const UpdateRun& run) {
  return {run.setup.caption, std::string(run.setup.target.name.view()), run.setup.portDisplay};
}

std::string ErrorTail(int32_t n) {
  return ".\n\nPlease try again.\n\n[Error " + std::to_string(n) + "]";
}

std::string EncounteredErrorText(const RunWords& w, int32_t n) {
  return "The " + w.caption + " encountered an error working with your " + w.name + ErrorTail(n);
}

std::string FirstConnectionText(const UpdateRun& run, const RunWords& w, int32_t result) {
  const std::string check =
      "\n on Comm Port \"" + w.port + "\".\n\nPlease check your serial cable and Comm Port choice.";
  switch (result) {
    case kErrInUse:
      return "Comm Port \"" + w.port + "\" is already in use by another application.\n" +
             "Please choose a new Comm Port to use or quit the application using this port.";
    case kErrNotFound:
      return "Comm Port \"" + w.port + "\" isn't available.\nPlease choose a new Comm Port to use.";
    case kErrPermissionDenied:
      // The port is there but this user may not open it (Linux: not in the
      // group that owns the device).
      return "Comm Port \"" + w.port +
             "\" can't be opened: you don't have permission to use it.\n" +
             "Please ask your administrator to add you to the group that owns the port " +
             "(usually \"dialout\"), then log in again.";
    case kErrNoAnswer:
      return "The " + w.caption + " is unable to connect to your " + w.name + check;
    case kErrUnsupportedFirmware:
      if (run.identity.version != 0 && run.identity.type != InstrumentType::UNKNOWN) {
        return "The " + w.caption + " does not support your " +
               std::string(run.identity.displayName.view()) + "\n" + "running version " +
               std::to_string(run.identity.version) + ".";
      }
      return "The " + w.caption + " is unable to connect to your unknown device" + check + "\n\n" +
             "Please verify the device connected is a \"" + w.name +
             "\" and has a version of\nfirmware that supports updates.";
    default:
      return "The " + w.caption + " is unable to connect to your " + w.name + check + "\nError " +
             std::to_string(result);
  }
}

// "; its settings are safe in ..." when the run has a copy to restore from.
std::string CopyTail(const UpdateRun& run) {
  const std::string& copy = run.settingsFileName;
  if (run.settingsNotSaved || !FileExists(copy)) return ".";
  return "; its settings are safe in \"" + copy + "\".";
}

// What a failure after the flash was changed leaves behind, for the closing
// notice and the status line.
std::string FailureStateLine(const UpdateRun& run) {
  const std::string name(run.setup.target.name.view());
  const std::string again = "Running this updater again completes the update" + CopyTail(run);
  if (run.firmwareRunning) return "The update of your " + name + " is not complete. " + again;
  return "Your " + name + " has no working firmware now. " + again;
}

std::string FailureStateStatus(const UpdateRun& run) {
  if (run.firmwareRunning) return "Update not complete: please run the updater again.";
  return "No working firmware: please run the updater again.";
}

// The notice that ends a run; past the flash change it also says what
// state the instrument is left in.
void ErrorNotice(UpdateRun& run, std::string_view caption, const std::string& text) {
  if (!run.flashChanged) {
    run.ui->Notice(caption, text, NoticeKind::kError);
    return;
  }
  run.ui->Notice(caption, text + "\n\n" + FailureStateLine(run), NoticeKind::kError);
}

// A restore problem is reported, but the run goes on.
void RestoreNotice(UpdateRun& run, std::string_view caption, const std::string& text) {
  run.ui->Notice(caption, text, NoticeKind::kError);
}

void JournalStep(UpdateRun& run, UpdateStep step) {
  if (run.record.path.empty()) return;
  const int32_t result = UJWrite(run.record, step);
  if (result < 0) {
    LogMessage(run.objects->log.get(), LOG_ERRORS, kRunLogSource,
               "UpdateInstrument got error %d writing the update record %s (step %s)", result,
               run.record.path.c_str(), UJStepName(step));
  }
}

std::string TargetCode(const UpdateRun& run) {
  return InstrumentTypeRow(static_cast<InstrumentType>(run.objects->loader->firmwareType)).code;
}

void SetRunProgress(UpdateRun& run, int32_t position) {
  run.progress = std::clamp(position, 0, kProgressMax);
  run.ui->SetProgress(run.progress);
}

void Step(UpdateRun& run) { SetRunProgress(run, run.progress + kProgressStep); }

// Logs out and makes sure the port is free for the loader or the next run:
// a connection lost inside a settings read can leave the port open while
// the link counts as disconnected, and the loader's open would then find
// the port busy.
void ReleaseInstrument(UpdateRun& run) {
  VarnProtocol& protocol = *run.objects->protocol;
  VPDisconnect(protocol);
  VSClose(protocol.device);
}

void Pause(UpdateRun& run, uint32_t ms) {
  if (run.pause != nullptr) {
    run.pause(ms);
  } else {
    PumpedSleep(ms, run.pump);
  }
}

// Every pause of the run's links, in the protocol and loader layers too,
// pumps this run's front end and no other, and only while the run lasts.
class LinkPumps {
 public:
  explicit LinkPumps(UpdateRun& run) : objects_(*run.objects) { Give(run.pump); }
  ~LinkPumps() { Give(PumpFunction()); }
  LinkPumps(const LinkPumps&) = delete;
  LinkPumps& operator=(const LinkPumps&) = delete;

 private:
  void Give(const PumpFunction& pump) {
    objects_.protocol->device.pump = pump;
    objects_.loader->pump = pump;
  }
  AppObjects& objects_;
};

// The checks before anything on the instrument is changed: the right type,
// firmware new enough to update, the user's consent when it is newer than
// ours, and enough battery for the whole update. Returns 1 to go on, or the
// run's result after the check's dialog.
int32_t CheckInstrument(UpdateRun& run, const RunWords& w, int32_t* latest) {
  const uint8_t loaderType = run.objects->loader->firmwareType;
  if (static_cast<uint8_t>(run.identity.type) != loaderType) {
    const std::string found(run.identity.displayName.view());
    ErrorNotice(run, "Wrong Device",
                "The " + w.caption + " expected to find a " + w.name + ";\nhowever, it found a " +
                    found + ".\n\nThis updater can not update a " + found + ".");
    return kErrWrongDevice;
  }
  if (run.identity.updatable == 0) {
    ErrorNotice(run, "Firmware Too Old",
                "The firmware in the connected " + w.name +
                    "\nis too old.\n\nThis updater can not update this device.");
    return kErrUnsupportedFirmware;
  }
  if (run.identity.version > run.setup.target.updaterVersion &&
      !run.ui->Ask("Newer Firmware", NewerFirmwareText(w.name, run.identity.version,
                                                       run.setup.target.updaterVersion))) {
    return kErrCancelled;
  }
  if (run.identity.checkBattery != 0) {
    run.ui->ShowStatus("Checking battery power...");
    int32_t percent = 0;
    *latest = VPCheckBattery(*run.objects->protocol, &percent);
    if (*latest > 0 && percent < kLowBatteryPercent) {
      ErrorNotice(run, "Batteries Too Low",
                  "The battery power is too low!\n\n"
                  "Please replace the batteries before running this updater.");
      return kErrLowBattery;
    }
  }
  return kResultOk;
}

// "FieldHarbor SN-4711": the instrument a record was written for.
std::string RecordInstrument(const UpdateRecord& r) {
  return r.identity.empty() ? r.typeName : r.typeName + " " + r.identity;
}

void ResumeNotice(UpdateRun& run, const std::string& instrument) {
  run.ui->Notice(
      "Unfinished Update",
      "An unfinished update of " + instrument + " was found; its saved settings will be restored.",
      NoticeKind::kInformation);
}

// Holds this run's record for as long as the run lasts, so that no run on
// another port resumes from it or replaces it. A failed claim only loses
// that protection.
void ClaimRecord(UpdateRun& run, const std::string& recordPath) {
  const int32_t result = UJClaim(run.claim, recordPath);
  if (result < 0) {
    LogMessage(run.objects->log.get(), LOG_ERRORS, kRunLogSource,
               "UpdateInstrument could not claim the update record %s (%d)", recordPath.c_str(),
               static_cast<int>(result));
  }
}

// Completes the update `found` records: its copy is the truth and becomes
// this run's copy and record. `announce`: tell the user (not needed when
// the user just chose it).
void Resume(UpdateRun& run, const UpdateRecord& found, bool announce = true) {
  ClaimRecord(run, found.path);
  run.resuming = true;
  run.record = found;
  run.record.port = std::string(run.setup.commPort.view());
  run.settingsFileName = found.copyPath;
  LogMessage(run.objects->log.get(), LOG_ERRORS, kRunLogSource,
             "UpdateInstrument found the unfinished update %s of %s on %s (step %s); restoring "
             "from %s",
             found.path.c_str(), RecordInstrument(found).c_str(), found.port.c_str(),
             UJStepName(found.step), found.copyPath.c_str());
  if (announce) ResumeNotice(run, RecordInstrument(found));
}

// The question that asks whether the connected instrument is the one
// `candidate` was written for.
std::string WhichUpdateText(std::string_view name, const UpdateRecord& candidate) {
  char when[32] = "";
  const std::tm local = LogLocalTime(static_cast<std::time_t>(candidate.time));
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  const std::string instrument(name);
  return "Several unfinished updates of " + instrument + " were found, and this " + instrument +
         " cannot tell which one is its own.\n\nIs this " + RecordInstrument(candidate) +
         ", whose update stopped on " + candidate.port + " at " + when + "?\n\nOK restores its " +
         "saved settings into this " + instrument + ". Cancel keeps them for that instrument.";
}

// Resumes the unfinished update of an instrument that cannot say who it is
// (it answers from its loader, or its new firmware has no name or serial
// number yet). A single candidate is taken; among several the user says
// which, latest first, since a guess could give this instrument another's
// settings and then delete that other's only copy. Returns whether one was
// taken; with none, every record is left as it was.
bool ResumeUnnamed(UpdateRun& run, const std::vector<UpdateRecord>& records) {
  const std::vector<const UpdateRecord*> candidates =
      UJCandidatesForPort(records, run.setup.commPort.view(), TargetCode(run));
  if (candidates.size() == 1) {
    Resume(run, *candidates.front());
    return true;
  }
  const std::string name(run.setup.target.name.view());
  for (const UpdateRecord* candidate : candidates) {
    if (run.ui->Ask("Unfinished Update", WhichUpdateText(name, *candidate))) {
      Resume(run, *candidate, false);
      return true;
    }
  }
  if (!candidates.empty()) {
    LogMessage(run.objects->log.get(), LOG_ERRORS, kRunLogSource,
               "UpdateInstrument resumes none of %d unfinished updates of %s: none was chosen",
               static_cast<int>(candidates.size()), name.c_str());
  }
  return false;
}

// An earlier version's one settings file, left by an update it did not finish.
void ResumeFromLeftover(UpdateRun& run) {
  run.resuming = true;
  ResumeNotice(run, std::string(run.setup.target.name.view()));
}

// The serial number, else the name, of the connected instrument, asked
// before its settings are read; uninitialised when it has neither (the new
// firmware of an update that did not finish).
struct InstrumentNames {
  std::string identity;
  bool uninitialised = false;
};

InstrumentNames ReadNames(UpdateRun& run) {
  VarnProtocol& protocol = *run.objects->protocol;
  FixedText<15> serial;
  FixedText<kDeviceNameLength> name;
  int32_t nameResult = kResultNone;
  int32_t serialResult = kResultNone;
  if (IsLoggerType(protocol.type)) {
    nameResult = NameCommand(protocol.device, name, kDirectionRead);
    serialResult = SNCommand(protocol.device, serial, kDirectionRead);
  } else if (IsGenericSettingsType(protocol.type)) {
    const uint32_t flags =
        InstrumentTypeRow(protocol.type).saveFlags & (kInstName | kInstSerialNumber);
    if (flags != 0) {
      nameResult = GetInstInfo(protocol, flags);
      serialResult = nameResult;
      serial = protocol.instrument.serialNumber.view();
      name = protocol.instrument.name.view();
      // The settings read that follows starts from an empty block.
      protocol.instrument = InstrumentSettings{};
    }
  }
  InstrumentNames found;
  found.identity = !serial.empty() ? serial.c_str() : name.c_str();
  found.uninitialised = found.identity.empty() &&
                        (nameResult == kErrUninitialised || serialResult == kErrUninitialised);
  return found;
}

// The record this run keeps for its own copy.
UpdateRecord NewRecord(const UpdateRun& run, const std::string& identity) {
  const RunSetup& setup = run.setup;
  UpdateRecord record;
  record.path = AppUpdateRecordFileName(setup.dataFolder, setup.target.name.view(), identity);
  record.port = std::string(setup.commPort.view());
  record.typeCode = TargetCode(run);
  record.typeName = std::string(setup.target.name.view());
  record.identity = identity;
  record.copyPath = run.settingsFileName;
  return record;
}

// Writes the safety copy of the settings before the flash is touched, so a
// failed update can still restore them. Returns 1 to go on, or the run's
// result after the dialog.
int32_t SaveSettings(UpdateRun& run, const RunWords& w) {
  const int32_t result = VPSaveInfo(*run.objects->protocol, run.settingsFileName.c_str());
  if (result >= 0) {
    run.settingsWritten = true;
    return kResultOk;
  }
  // An update that failed after the new firmware started leaves the
  // instrument uninitialised and its settings only in the file: restore
  // from that file instead of losing them.
  if (result == kErrUninitialised && FileExists(run.settingsFileName)) {
    LogMessage(run.objects->log.get(), LOG_ERRORS, kRunLogSource,
               "UpdateInstrument found an uninitialized device; keeping the settings file %s of "
               "an unfinished update to restore from",
               run.settingsFileName.c_str());
    ResumeFromLeftover(run);
    return kResultOk;
  }
  if (run.setup.replacementMode) {
    if (!run.ui->Ask("Settings Retrieve Error",
                     "The " + w.caption + " could not retrieve the settings from your " + w.name +
                         ".\nThis can happen when an intrument is new or doesn't have " +
                         "a serial number set yet.\n\nClick OK to continue loading new firmware." +
                         "\nClick CANCEL to try retrieving the settings again.")) {
      return kErrCancelled;
    }
    run.settingsNotSaved = true;
    return kResultOk;
  }
  ErrorNotice(run, "Settings Error",
              "This " + w.caption + " could not retrieve the settings from your " + w.name +
                  ".\nPlease try again or contact Varnock for help." +
                  (result == kErrSettingsReadBack && !run.objects->protocol->saveProblem.empty()
                       ? "\n\n" + std::string(run.objects->protocol->saveProblem.view())
                       : ""));
  return result;
}

// Before the settings are read: completes an unfinished update of this
// instrument from its copy, else saves a fresh copy named after the
// instrument and starts its record. Returns 1 to go on, or the run's result
// after the dialog.
int32_t PrepareCopy(UpdateRun& run, const RunWords& w) {
  const RunSetup& setup = run.setup;
  run.ui->ShowStatus("Saving settings for this " + w.name + "...");
  const InstrumentNames names = ReadNames(run);
  const std::vector<UpdateRecord> records = UJList(setup.dataFolder);
  const std::string typeCode = TargetCode(run);
  if (names.uninitialised) {
    if (ResumeUnnamed(run, records)) return kResultOk;
    return SaveSettings(run, w);
  }
  const std::string port(setup.commPort.view());
  std::string identity = names.identity.empty() ? port : names.identity;
  const UpdateRecord* own = UJFindInstrument(records, typeCode, identity);
  if (own != nullptr && own->live) {
    // Another run is updating an instrument that goes by the same name
    // right now: this run's copy and record also carry the port, so
    // neither run touches the other's.
    identity += " " + port;
    own = UJFindInstrument(records, typeCode, identity);
  }
  if (own != nullptr && own->copyExists && own->reached >= UpdateStep::kFlashProgrammed) {
    Resume(run, *own);
    return kResultOk;
  }
  if (own != nullptr) {
    // That update stopped before the flash was changed (the instrument
    // still holds its settings), or its copy is gone: a fresh copy and
    // record replace them.
    LogMessage(run.objects->log.get(), LOG_STEPS, kRunLogSource,
               "UpdateInstrument replaces the record %s of an update that stopped at step %s",
               own->path.c_str(), UJStepName(own->step));
    std::remove(own->copyPath.c_str());
    UJRemove(*own);
  }
  run.settingsFileName =
      AppInstrumentSettingsFileName(setup.dataFolder, setup.target.name.view(), identity);
  ClaimRecord(run, AppUpdateRecordFileName(setup.dataFolder, setup.target.name.view(), identity));
  int32_t result = SaveSettings(run, w);
  if (result < 0 || !run.settingsWritten) return result;
  run.record = NewRecord(run, identity);
  result = UJWrite(run.record, UpdateStep::kSettingsSaved);
  if (result < 0) {
    LogMessage(run.objects->log.get(), LOG_ERRORS, kRunLogSource,
               "UpdateInstrument got error %d writing the update record %s", result,
               run.record.path.c_str());
    ErrorNotice(run, "Settings Error",
                "This " + w.caption + " could not retrieve the settings from your " + w.name +
                    ".\nPlease try again or contact Varnock for help.");
    return result;
  }
  return kResultOk;
}

// The copy an instrument that answers from its loader is restored from.
void FindCopyForLoader(UpdateRun& run) {
  if (!ResumeUnnamed(run, UJList(run.setup.dataFolder)) && FileExists(run.settingsFileName)) {
    ResumeFromLeftover(run);
  }
}

// The loader erases the information and main flash, uploads the image and
// writes the vectors last, which restarts the instrument into its new
// firmware; the journal marks each point a later run may resume from.
int32_t ProgramFlash(UpdateRun& run, const RunWords& w) {
  HostBSL& loader = *run.objects->loader;
  const InstrumentIdentity& id = run.identity;
  if (BSLCheckImageFits(loader, id) < 0) {
    ErrorNotice(run, "File Error",
                FileErrorText(w.caption, loader.firmwareLabel.view(), kErrInvalidTIText));
    return kErrInvalidTIText;
  }
  SetRunProgress(run, kProgressLoaderStart);
  run.ui->ShowStatus("Starting the firmware loader...");
  int32_t result =
      BSLConnect(loader, run.setup.commPort.c_str(), id.loaderBaud, true, kLoaderConnectTries);
  if (result == kErrNoLoader) {
    ErrorNotice(run, "Firmware Loader Error",
                "This " + w.name + " does not have a working firmware loader." +
                    "\n\nPlease contact Varnock for help.");
    return kErrNoLoader;
  }
  if (result < 0) {
    ErrorNotice(run, "Firmware Loader Error",
                "The " + w.caption + " is unable to connect to the firmware loader in your " +
                    w.name + ".\n\nPlease try again.");
    return kErrLoaderUnexpected;
  }
  Step(run);
  run.flashChanged = true;
  JournalStep(run, UpdateStep::kLoaderStarted);
  run.ui->ShowStatus("Erasing firmware memory...");
  result =
      BSLEraseINFO(loader, id.infoStart, id.infoSegments, id.infoSegmentSize, id.largeMemory != 0);
  if (result < 0) {
    ErrorNotice(run, "INFO Memory Erase Error", EncounteredErrorText(w, result));
    return result;
  }
  result = BSLEraseFlash(loader, id.flashStart, id.flashEnd, id.largeMemory != 0);
  if (result < 0) {
    ErrorNotice(run, "Firmware Erase Error", EncounteredErrorText(w, result));
    return result;
  }
  run.progressAccumulator = static_cast<float>(kProgressUploadStart);
  SetRunProgress(run, kProgressUploadStart);
  run.ui->ShowStatus("Uploading new firmware code...");
  result = BSLSendFirmware(loader, id.largeMemory != 0);
  if (result < 0) {
    ErrorNotice(run, "Firmware Upload Error", EncounteredErrorText(w, result));
    return result;
  }
  run.ui->ShowStatus("Restarting the " + w.name + ", please wait...");
  result = BSLSendVectors(loader);
  if (result < 0) {
    ErrorNotice(run, "Firmware Upload Error", EncounteredErrorText(w, result));
    return result;
  }
  JournalStep(run, UpdateStep::kFlashProgrammed);
  SetRunProgress(run, kProgressRestarted);
  run.ui->ProcessEvents();
  BSLDisconnect(loader);
  Pause(run, id.restartWaitMs);
  return kResultOk;
}

// Connects to the new firmware. It needs a moment after its restart, so a
// few tries with a pause between them.
int32_t Reconnect(UpdateRun& run, const RunWords& w) {
  int32_t result = kResultNone;
  for (uint32_t attempt = 0; attempt < kReconnectTries; ++attempt) {
    result = VPConnect(*run.objects->protocol, run.setup.commPort.c_str(), kUpdateBaudCode,
                       kUpdateConnectTries, &run.identity);
    if (result > 0) break;
    Pause(run, kReconnectPauseMs);
  }
  if (result < 0) {
    ErrorNotice(run, "Connection Error", EncounteredErrorText(w, result));
    return result;
  }
  return kResultOk;
}

// Puts the saved settings (and a new serial number, when one was typed)
// back into the instrument. A failed restore is reported but never ends the
// run: the firmware is already new and the copy stays for a later restore.
void RestoreSettings(UpdateRun& run, const RunWords& w) {
  VarnProtocol& protocol = *run.objects->protocol;
  const FixedText<kNewSerialNumberMax>& newNumber = run.setup.newSerialNumber;
  const bool newSerial = !newNumber.empty();
  if (run.settingsNotSaved && newSerial) {
    // Nothing was read from this instrument: a restore of the serial number
    // alone, without touching the settings file.
    run.settingsNotSaved = false;
    protocol.settingsHeld = true;
    protocol.logger.flags = kSettingSerialNumber;
    protocol.instrument.flags = kInstSerialNumber;
    protocol.instrument.reserved = 0;
  }
  if (run.identity.saveSettings == 0 || run.settingsNotSaved) return;
  const bool readsFile = !protocol.settingsHeld;
  const int32_t result = VPRestoreInfo(protocol, run.settingsFileName.c_str(),
                                       newSerial ? newNumber.c_str() : nullptr);
  run.restoreResult = result;
  run.restoredFromFile = readsFile && result >= 0;
  const std::string please = ".\n\nPlease try again or contact Varnock for help.";
  // A missing file gets two notices on purpose: this one names the cause,
  // and the general one below (the chain below does not exclude it) says
  // that the settings were not restored, with the error number the user
  // reports to us.
  if (result == kErrFileNotFound) {
    RestoreNotice(
        run, "Settings Error",
        "The " + w.caption + " couldn't find the settings file for your " + w.name + please);
  }
  if (result == kErrFileAccessDenied || result == kErrFileInvalidHandle) {
    RestoreNotice(run, "Settings Error",
                  "The " + w.caption + " failed to read the settings file for your " + w.name +
                      please + "\n\nError: " + std::to_string(result));
  } else if (result == kErrPartlyFailed) {
    RestoreNotice(run, "Settings Error",
                  "The " + w.caption + " failed to restore some of the settings for your " +
                      w.name + ".\n\nPlease check the settings after this updater is finished.");
  } else if (result < 0) {
    RestoreNotice(run, "Settings Error",
                  "The " + w.caption + " failed to restore the settings for your " + w.name +
                      ErrorTail(result));
  }
}

int32_t EraseData(UpdateRun& run, const RunWords& w) {
  run.ui->ShowStatus("Erasing old data...");
  const int32_t result = VPEraseData(*run.objects->protocol);
  if (result == kErrBrokenStorage) {
    ErrorNotice(run, "Data Erase Error",
                "The " + w.caption + " was unable to erase the data in your " + w.name +
                    " because the data storage chip is reporting errors.\n\n" +
                    "Please contact Varnock for help.");
  } else if (result < 0) {
    ErrorNotice(run, "Data Erase Error",
                "The " + w.caption + " was unable to erase the data in your " + w.name +
                    ".\nPlease try again.\n[Error: " + std::to_string(result) + "]");
  }
  return result;
}

// The type's own notice after a successful update, when its row has one.
void CalibrationNotice(UpdateRun& run) {
  const InstrumentTypeInfo& row = InstrumentTypeRow(run.identity.type);
  if (row.calibrationTitle == nullptr || row.calibrationText == nullptr) return;
  run.ui->Notice(row.calibrationTitle, row.calibrationText, NoticeKind::kWarning);
}

// The settings file (and its record) go only when they have done their
// work: this run wrote the file or restored from it, and the restore reached
// the instrument. A file from another run that this one never used stays
// for the run that needs it.
bool SettingsFileDone(const UpdateRun& run) {
  return (run.settingsWritten || run.restoredFromFile) && run.restoreResult >= 0;
}

void ReportSuccess(UpdateRun& run) {
  run.elapsedSeconds = (TickMs() - run.startTime) / kMsPerSecond;
  if (run.identity.calibrationNotice != 0) CalibrationNotice(run);
  SetRunProgress(run, kProgressMax);
  run.ui->ShowStatus("Successfully updated firmware in " + std::to_string(run.elapsedSeconds) +
                     " seconds.");
  run.ui->Beep(NoticeKind::kInformation);
  run.ui->ProcessEvents();
  LogMessage(run.objects->log.get(), LOG_VERBOSE, kRunLogSource,
             "Finished updating device in %d seconds", static_cast<int>(run.elapsedSeconds));
  if (SettingsFileDone(run)) {
    std::remove(run.settingsFileName.c_str());
    UJRemove(run.record);
  }
  run.ui->ShowConnectHint("You may disconnect your " + std::string(run.setup.target.name.view()) +
                          " now.");
}

void CleanUpFailure(UpdateRun& run) {
  if (run.flashChanged) {
    run.ui->ShowStatus(FailureStateStatus(run));
  } else {
    run.ui->HideStatus();
  }
  SetRunProgress(run, 0);
  BSLDisconnect(*run.objects->loader);
  ReleaseInstrument(run);
  run.ui->ShowConnectHint(ConnectHintText(run.setup.target.name.view()));
}

}  // namespace

RunSetup UpdateRunSetupFrom(const AppState& state) {
  RunSetup setup;
  setup.target = state.target;
  setup.caption = AppCaption(state);
  setup.commPort = state.commPort.view();
  setup.portDisplay = AppPortDisplay(state);
  setup.dataFolder = state.dataFolder;
  setup.replacementMode = state.replacementMode;
  setup.dontEraseData = state.dontEraseData;
  if (state.replaceSerialNumber) setup.newSerialNumber = state.newSerialNumber.view();
  return setup;
}

void UpdateRunBind(UpdateRun& run, AppObjects& objects, UpdateUI& ui) {
  run.objects = &objects;
  run.ui = &ui;
  if (objects.loader != nullptr) {
    objects.loader->progressHook = [&run](int32_t, int32_t, int32_t, char operation) {
      return UpdateRunProgress(run, operation);
    };
  }
}

bool UpdateRunProgress(UpdateRun& run, char operation) {
  if (operation == 'X') {
    SetRunProgress(run, run.progress + run.setup.target.eraseProgressStep);
  } else if (operation == 'W') {
    run.progressAccumulator += run.setup.target.uploadProgressIncrement;
    SetRunProgress(run, static_cast<int32_t>(run.progressAccumulator + 0.5f));
  }
  run.ui->ProcessEvents();
  return run.keepRunning;
}

int32_t UpdateInstrument(UpdateRun& run) {
  const RunWords w = WordsOf(run);
  VarnProtocol& protocol = *run.objects->protocol;
  int32_t latest = VPConnect(protocol, run.setup.commPort.c_str(), kUpdateBaudCode,
                             kUpdateConnectTries, &run.identity);
  if (latest < 0 && !LoaderListening(latest)) {
    ErrorNotice(run, "Connection Error", FirstConnectionText(run, w, latest));
    return kErrNoAnswer;
  }
  run.versionBefore = run.identity.version;
  Step(run);
  if (LoaderListening(latest)) {
    // An interrupted update: the loader is up, the old firmware is gone.
    // Program without checks and restore from the file that run left.
    SetInstrumentIdentity(run.identity, static_cast<int32_t>(run.objects->loader->firmwareType),
                          kVersionFromLoader);
    run.flashChanged = true;
    if (run.identity.saveSettings != 0) FindCopyForLoader(run);
  } else {
    int32_t result = CheckInstrument(run, w, &latest);
    if (result < 0) return result;
    Step(run);
    if (!LoaderListening(latest) && run.identity.saveSettings != 0) {
      result = PrepareCopy(run, w);
      if (result < 0) return result;
    }
  }
  ReleaseInstrument(run);
  int32_t result = ProgramFlash(run, w);
  if (result < 0) return result;
  result = Reconnect(run, w);
  if (result < 0) return result;
  Step(run);
  run.ui->ShowStatus("Checking new firmware...");
  result = VPCheckFirmware(protocol, run.identity.checkLogger != 0);
  if (result < 0) {
    ErrorNotice(run, "Firmware Error",
                "The new firmware for your " + w.name +
                    " is corrupt!\n\nPlease try again or contact Varnock.");
    return result;
  }
  run.firmwareRunning = true;
  JournalStep(run, UpdateStep::kFirmwareRunning);
  Step(run);
  run.ui->ShowStatus("Restoring settings...");
  RestoreSettings(run, w);
  if (run.restoreResult >= 0) JournalStep(run, UpdateStep::kSettingsRestored);
  if (run.identity.setClock != 0) VPSetTime(protocol);
  Step(run);
  if (run.identity.eraseData != 0 && !run.setup.dontEraseData) {
    result = EraseData(run, w);
    if (result < 0) return result;
    JournalStep(run, UpdateStep::kDataErased);
  }
  VPDisconnect(protocol);
  return kResultOk;
}

int32_t UpdateRunExecute(UpdateRun& run, const RunSetup& setup) {
  run.setup = setup;
  const LinkPumps pumping(run);
  run.ui->BeginRun();
  run.keepRunning = true;
  SetRunProgress(run, 0);
  const std::string name(setup.target.name.view());
  run.ui->ShowConnectHint("Do NOT disconnect " + name + " until finished.");
  run.settingsFileName = AppSettingsFileName(setup.dataFolder, name);
  VPClearSettings(*run.objects->protocol);
  run.identity = InstrumentIdentity{};
  run.versionBefore = 0;
  run.settingsNotSaved = false;
  run.settingsWritten = false;
  run.resuming = false;
  run.restoredFromFile = false;
  run.flashChanged = false;
  run.firmwareRunning = false;
  run.record = UpdateRecord{};
  run.restoreResult = kResultNone;
  run.ui->ShowStatus("Connecting to " + name + "...");
  run.startTime = TickMs();
  const int32_t result = UpdateInstrument(run);
  if (result < 0) {
    CleanUpFailure(run);
  } else {
    ReportSuccess(run);
  }
  UJRelease(run.claim);
  run.ui->EndRun();
  return result;
}

}  // namespace varn

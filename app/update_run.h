// The update run: from pressing Start to a reprogrammed instrument, or to
// one error notice that names the failed step. One copy of the sequence,
// shared by the window and the command line; what the user sees goes
// through UpdateUI only.
//
// Contract:
//  - UpdateRunExecute runs the whole update on the caller's thread and
//    returns UpdateInstrument's result. It blocks for the length of the
//    update (a minute or two for an FH at 9600 baud); a front end on the
//    same thread stays alive through the run's pump, which the run gives to
//    the links it works over for as long as it runs, and
//    UpdateUI::ProcessEvents.
//  - Results: 1 updated; kErrNoAnswer (-20) the first connection failed;
//    kErrCancelled (-40) the user chose Cancel in a question; kErrLoaderUnexpected
//    (-110) the loader did not answer; kErrNoLoader (-112) no working loader;
//    kErrUnsupportedFirmware (-120) firmware too old; kErrWrongDevice (-121);
//    kErrLowBattery (-130) battery below 10 %; any other negative value is the
//    error of the step that failed (settings read in normal mode, erase,
//    upload, vectors, reconnect, firmware check, data erase).
//  - Every failure but a Cancel shows exactly one error notice before the
//    run ends; the loader link and the instrument connection are closed
//    on every path, and UpdateUI::EndRun is always called.
//  - Safety copies: each instrument's settings go to its own file
//    (AppInstrumentSettingsFileName: type and serial number, else name, else
//    port), and the update journal (update_journal.h) keeps one record per
//    unfinished update, rewritten at each step that changes the instrument.
//    The copy and the record survive every failed run. A successful run
//    deletes its own copy and record when the restore from them succeeded;
//    copies and records of other instruments are never touched. A run
//    claims its record while it lasts (UJClaim), so runs on other ports
//    never resume from a record that is still in use; when another run is
//    updating an instrument with the same identity right now, this run's
//    copy and record also carry the port.
//  - Resume: before the settings are read, an instrument that answers from
//    its loader, or runs firmware without name and serial number (-36),
//    takes the record of this port, else the record of the target type;
//    when several fit, the user is asked about each in turn (latest first)
//    and, with none chosen, none is taken; an instrument whose identity matches a record that
//    reached "flash programmed" takes that record. Its copy is then the truth: the settings are not
//    read again, the copy is restored after programming, and one notice says so. A record of this
//    instrument that never reached "flash programmed" is stale (the instrument still holds its
//    settings): it and its copy are replaced by a fresh save. Without a record, the settings file
//    of earlier versions (AppSettingsFileName) is the copy.
//  - A run that fails after the flash was changed ends with a status text,
//    and one more line in its error notice, that say what state the
//    instrument is in and where its settings are kept.
//  - The run owns what belongs to one update: its setup (a copy of the
//    front end's target, port and options taken when it starts), the
//    safety-copy name, the journal record, the progress and its pauses. It
//    never writes to the front end's AppState, so each front end may keep
//    changing its own, and runs on different ports may go on at once, each
//    on its own thread with its own AppObjects.
// Ownership: the run points to the objects and the UI it was bound to; it
// owns none of them.
//
// Use, in any front end:
//   AppState state;  AppConfigApply(state, AppConfigRead());  (app_config.h)
//   state.dataFolder = AppDataFolder();  state.errorFileName = AppErrorFileName(state);
//   AppObjects objects;  AppObjectsCreate(objects, state.errorFileName, state.verboseLog);
//   AppSetBuiltInTarget(state, objects);  state.commPort = "COM3";
//   UpdateRun run;  UpdateRunBind(run, objects, ui);
//   UpdateRunExecute(run, UpdateRunSetupFrom(state));
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app_objects.h"
#include "app_state.h"
#include "device_link.h"
#include "update_journal.h"
#include "update_ui.h"

namespace varn {

inline constexpr int32_t kProgressStep = 2;
inline constexpr int32_t kProgressMax = 100;
inline constexpr uint32_t kReconnectTries = 3;
inline constexpr uint32_t kReconnectPauseMs = 1000;
inline constexpr int32_t kLowBatteryPercent = 10;
inline constexpr const char* kRunLogSource = "VarnBSL Host";

// A pause of ms milliseconds that keeps the front end alive.
using RunPause = int32_t (*)(uint32_t ms);

// What one update works on, taken from the front end's state when it
// starts.
struct RunSetup {
  AppTarget target;
  std::string caption;      // the window caption, part of the messages
  PortPath commPort;        // the port the instrument is on
  std::string portDisplay;  // that port as the port list shows it
  std::string dataFolder;   // safety copies and journal records live here
  bool replacementMode = false;
  bool dontEraseData = false;
  FixedText<kNewSerialNumberMax> newSerialNumber;  // empty: keep the instrument's
};

// The setup of a run started now with this state: a new serial number only
// when the user asked to replace it.
RunSetup UpdateRunSetupFrom(const AppState& state);

struct UpdateRun {
  RunSetup setup;
  AppObjects* objects = nullptr;
  UpdateUI* ui = nullptr;
  // The restart wait and the reconnect pauses; null: PumpedSleep with the
  // run's pump. Tests set it to see or shorten them.
  RunPause pause = nullptr;
  // Called during every longer pause of the run, in its own waits and in
  // those of the instrument's and the loader's links (their pump while
  // UpdateRunExecute runs); empty: none.
  PumpFunction pump;

  // Cleared (from any thread) to stop the run at the loader's next progress
  // report; UpdateRunExecute sets it when it starts.
  std::atomic<bool> keepRunning{true};

  std::string settingsFileName;   // the safety copy this run saves to and restores from
  InstrumentIdentity identity;    // filled by the first connection
  uint32_t versionBefore = 0;     // the firmware version found by the first connection
  bool settingsNotSaved = false;  // the user went on without a settings read
  bool settingsWritten = false;   // this run wrote the settings file
  bool resuming = false;          // completing an unfinished update from its copy
  bool restoredFromFile = false;  // the restore read the settings file and succeeded
  bool flashChanged = false;      // the loader began to erase: the old firmware is gone
  bool firmwareRunning = false;   // the new firmware answered after its restart
  UpdateRecord record;            // this run's journal record; path empty: none
  UpdateClaim claim;              // held on that record while the run lasts
  int32_t restoreResult = kResultNone;
  float progressAccumulator = 0.0f;
  int32_t progress = 0;
  uint32_t startTime = 0;
  uint32_t elapsedSeconds = 0;
};

// Points the run at what it works with and installs its progress hook in
// the loader. Call once before the first run;
// the hook refers to `run`, which must stay where it is while the loader
// lives.
void UpdateRunBind(UpdateRun& run, AppObjects& objects, UpdateUI& ui);

// The whole run on `setup`: the run's state reset, UpdateInstrument, the
// report of success or the clean-up after a failure, the controls given back.
int32_t UpdateRunExecute(UpdateRun& run, const RunSetup& setup);

// The sequence itself, from the first connection to the last logout.
int32_t UpdateInstrument(UpdateRun& run);

// The loader's progress report: 'X' advances the bar by the erase step, 'W'
// by the upload increment; then the UI processes events. Returns keepRunning.
bool UpdateRunProgress(UpdateRun& run, char operation);

}  // namespace varn

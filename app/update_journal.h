// The update journal: one small record per unfinished update, kept beside
// the instrument's safety copy in the data folder, so that the next run on
// any port can complete an update that was cut off and restore the
// instrument's settings from its copy.
//
// Contract:
//  - A record is the text file "<type name> <identity>.update.txt" (see
//    AppUpdateRecordFileName) of key=value lines. UJWrite replaces it as a
//    whole through SFWriteFileSafely (temporary file, flush, rename), so a
//    crash or a cut leaves the earlier record or the new one, never half of
//    one. It returns 1 or the negated system error.
//  - UJList reads every record of a folder and notes whether its copy is
//    still there; files that do not parse, or whose copy is not named as a
//    settings copy, are skipped (and left alone). The copy is always taken
//    from the record's own folder, whatever folder the record names.
//    UJRemove deletes one record file.
//  - A run claims the record it works on for as long as it lasts
//    (UJClaim): other runs, in this process or another, then see the record
//    as live (UJList) and neither resume from it nor replace it. The claim
//    is the lock on a file beside the record, "<type name>
//    <identity>.update.lock", which the holder deletes when it lets go; a
//    crashed program leaves the file but no lock.
//  - The finders choose among listed records and touch no file.
//  - Std only; records of other instruments are never written or removed
//    by these functions unless the caller passes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

inline constexpr const char* kUpdateRecordSuffix = ".update.txt";
inline constexpr const char* kSettingsCopySuffix = ".settings.txt";
inline constexpr const char* kUpdateClaimSuffix = ".update.lock";

// The steps of an update that change the instrument, in order.
enum class UpdateStep : int32_t {
  kNone = 0,
  kSettingsSaved = 1,
  kLoaderStarted = 2,
  kFlashProgrammed = 3,
  kFirmwareRunning = 4,
  kSettingsRestored = 5,
  kDataErased = 6,
};

struct UpdateRecord {
  std::string path;      // the record file; empty: this run keeps no record
  std::string port;      // the port of the run that wrote it last
  std::string typeCode;  // "FH"
  std::string typeName;  // "FieldHarbor"
  std::string identity;  // serial number, else name, else port
  std::string copyPath;  // the safety copy of the instrument's settings
  UpdateStep step = UpdateStep::kNone;
  // The furthest step any run of this update reached: from kFlashProgrammed
  // on, the instrument's own settings are gone or half restored and only the
  // copy holds them, even when a later run starts over.
  UpdateStep reached = UpdateStep::kNone;
  int64_t time = 0;         // seconds since 1970 of the last write
  bool copyExists = false;  // set by UJList
  bool live = false;        // set by UJList: a run holds its claim now
};

// A run's claim on one record; neither copied nor moved, let go on
// destruction.
struct UpdateClaim {
  std::string path;     // the lock file; empty: nothing held
  intptr_t handle = 0;  // the platform's handle of the open lock file

  UpdateClaim() = default;
  ~UpdateClaim();
  UpdateClaim(const UpdateClaim&) = delete;
  UpdateClaim& operator=(const UpdateClaim&) = delete;
};

// The lock file of the record at recordPath.
std::string UJClaimPath(const std::string& recordPath);

// Claims the record at recordPath (it need not exist yet), letting go of
// what `claim` held before. 1; kErrInUse when another run holds it; or the
// negated system error (nothing is held then).
int32_t UJClaim(UpdateClaim& claim, const std::string& recordPath);

// Lets go of the claim and deletes its lock file; nothing held: nothing done.
void UJRelease(UpdateClaim& claim);

// Whether a run holds the record at recordPath now; a claim of the caller's
// own counts too.
bool UJLive(const std::string& recordPath);

// "step reached" texts as stored ("settings saved" ... "data erased").
const char* UJStepName(UpdateStep step);

// The record as stored, and back. UJParse returns false for a text that
// lacks the port, type, copy or step.
std::string UJText(const UpdateRecord& record);
bool UJParse(std::string_view text, UpdateRecord* record);

// Sets step (and reached when further) and the time, then replaces the
// record file. 1, kErrMissingArgument for a record without path, or the
// negated system error.
int32_t UJWrite(UpdateRecord& record, UpdateStep step);

std::vector<UpdateRecord> UJList(const std::string& folder);
void UJRemove(const UpdateRecord& record);

// The records an instrument that has lost its firmware or its settings may
// resume from, latest first: those of this type written on `port`, else all
// of this type; only records whose copy is there and that no run holds.
std::vector<const UpdateRecord*> UJCandidatesForPort(const std::vector<UpdateRecord>& records,
                                                     std::string_view port,
                                                     std::string_view typeCode);

// The record of the instrument with this type and identity, live or not.
// Null when none.
const UpdateRecord* UJFindInstrument(const std::vector<UpdateRecord>& records,
                                     std::string_view typeCode, std::string_view identity);

}  // namespace varn

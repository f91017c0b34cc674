/*
 * Update records are text files with one key=value pair per line, written by UJWrite through
 * SFWriteFileSafely and read back by UJParse. UJWrite stamps the current step and the time, and
 * only ever raises the furthest step reached. UJList loads every record in a folder, moves each
 * settings copy path into that folder, and marks whether the copy exists and whether another run
 * holds the record's claim. UJCandidatesForPort and UJFindInstrument then choose from that list.
 */
#include "update_journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "settings_store.h"
#include "varn_results.h"

namespace varn {
namespace {

// The index of each name is its UpdateStep value, and the names are the text stored in the files,
// so renaming one makes the step of existing records unreadable.
constexpr const char* kStepNames[] = {"none",
                                      "settings saved",
                                      "loader started",
                                      "flash programmed",
                                      "new firmware running",
                                      "settings restored",
                                      "data erased"};
constexpr int32_t kStepCount = static_cast<int32_t>(std::size(kStepNames));

bool StepFromName(std::string_view name, UpdateStep* step) {
  for (int32_t i = 0; i < kStepCount; ++i) {
    if (name == kStepNames[i]) {
      *step = static_cast<UpdateStep>(i);
      return true;
    }
  }
  return false;
}

void AppendLine(std::string& out, const char* key, std::string_view value) {
  out += key;
  out += '=';
  out += value;
  out += '\n';
}

// Whether record a was written after record b.
bool Later(const UpdateRecord& a, const UpdateRecord& b) { return a.time > b.time; }

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

// A value out of range is written as "none".
const char* UJStepName(UpdateStep step) {
  int32_t i = static_cast<int32_t>(step);
  return i >= 0 && i < kStepCount ? kStepNames[i] : kStepNames[0];
}

std::string UJText(const UpdateRecord& r) {
  std::string out;
  AppendLine(out, "port", r.port);
  AppendLine(out, "type", r.typeCode);
  AppendLine(out, "name", r.typeName);
  AppendLine(out, "identity", r.identity);
  AppendLine(out, "copy", r.copyPath);
  AppendLine(out, "step", UJStepName(r.step));
  AppendLine(out, "reached", UJStepName(r.reached));
  AppendLine(out, "time", std::to_string(r.time));
  return out;
}

// Lines without '=' and unknown keys are skipped, and a key that appears twice keeps its later
// value. The value runs from the first '=', so it may itself contain '='. Fields that are absent
// keep what r already held.
bool UJParse(std::string_view text, UpdateRecord* r) {
  bool havePort = false;
  bool haveType = false;
  bool haveCopy = false;
  bool haveStep = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    if (key == "port") {
      r->port = value;
      havePort = !value.empty();
    } else if (key == "type") {
      r->typeCode = value;
      haveType = !value.empty();
    } else if (key == "name") {
      r->typeName = value;
    } else if (key == "identity") {
      r->identity = value;
    } else if (key == "copy") {
      r->copyPath = value;
      haveCopy = !value.empty();
    } else if (key == "step") {
      // An unknown step name leaves r->step unchanged and the record counts as invalid.
      haveStep = StepFromName(value, &r->step);
    } else if (key == "reached") {
      StepFromName(value, &r->reached);
    } else if (key == "time") {
      // A time that fails to parse leaves r->time as it was.
      std::from_chars(value.data(), value.data() + value.size(), r->time);
    }
  }
  // Reached is never below step: a stored step of "flash programmed" with reached "loader started"
  // gives a reached of "flash programmed".
  if (r->reached < r->step) r->reached = r->step;
  return havePort && haveType && haveCopy && haveStep;
}

int32_t UJWrite(UpdateRecord& record, UpdateStep step) {
  if (record.path.empty()) return kErrMissingArgument;
  record.step = step;
  // Reached only rises, so writing "loader started" after "settings restored" keeps "settings
  // restored" as reached.
  if (record.reached < step) record.reached = step;
  record.time = static_cast<int64_t>(std::time(nullptr));
  return SFWriteFileSafely(record.path.c_str(), UJText(record));
}

std::vector<UpdateRecord> UJList(const std::string& folder) {
  std::vector<UpdateRecord> records;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string path = entry.path().string();
    if (!EndsWith(path, kUpdateRecordSuffix) || !entry.is_regular_file(error)) continue;
    std::string text;
    UpdateRecord record;
    // Unreadable or incomplete records are left out without any error.
    if (SFReadFile(path.c_str(), &text) < 0 || !UJParse(text, &record)) continue;
    // The folder may have moved since the record was written, and a record
    // must never lead a run to restore from or delete a file elsewhere.
    const std::filesystem::path copyName = std::filesystem::path(record.copyPath).filename();
    if (!EndsWith(copyName.string(), kSettingsCopySuffix)) continue;
    // Only the copy's file name is kept, joined to the folder the record was found in.
    record.copyPath = (entry.path().parent_path() / copyName).string();
    record.path = path;
    record.copyExists = std::filesystem::is_regular_file(record.copyPath, error);
    record.live = UJLive(path);
    records.push_back(std::move(record));
  }
  return records;
}

std::string UJClaimPath(const std::string& recordPath) {
  std::string path = recordPath;
  // A path without the record suffix simply gets the claim suffix appended.
  if (EndsWith(path, kUpdateRecordSuffix)) {
    path.resize(path.size() - std::string_view(kUpdateRecordSuffix).size());
  }
  return path + kUpdateClaimSuffix;
}

UpdateClaim::~UpdateClaim() { UJRelease(*this); }

void UJRemove(const UpdateRecord& record) {
  // Only the record file is removed, never the settings copy or the claim file.
  if (!record.path.empty()) std::remove(record.path.c_str());
}

// Only records of this type whose copy exists and whose claim is not held qualify. If any of them
// is on this port, only those are kept, and otherwise all of them are, newest first. For example,
// with A on COM3 at time 100, B on COM4 at 200 and C on COM3 at 300, COM3 gives C then A, and COM5
// gives C, B, A.
std::vector<const UpdateRecord*> UJCandidatesForPort(const std::vector<UpdateRecord>& records,
                                                     std::string_view port,
                                                     std::string_view typeCode) {
  std::vector<const UpdateRecord*> onPort;
  std::vector<const UpdateRecord*> ofType;
  for (const UpdateRecord& r : records) {
    if (r.typeCode != typeCode || !r.copyExists || r.live) continue;
    if (r.port == port) onPort.push_back(&r);
    ofType.push_back(&r);
  }
  std::vector<const UpdateRecord*> found = onPort.empty() ? std::move(ofType) : std::move(onPort);
  std::stable_sort(found.begin(), found.end(),
                   [](const UpdateRecord* a, const UpdateRecord* b) { return Later(*a, *b); });
  return found;
}

// Returns the first match in list order, whether or not its copy exists or its claim is held, and
// the pointer stays valid only while the records vector is unchanged.
const UpdateRecord* UJFindInstrument(const std::vector<UpdateRecord>& records,
                                     std::string_view typeCode, std::string_view identity) {
  for (const UpdateRecord& r : records) {
    if (r.typeCode == typeCode && r.identity == identity) return &r;
  }
  return nullptr;
}

}  // namespace varn

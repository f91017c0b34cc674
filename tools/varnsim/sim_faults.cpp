/*
 * Parses fault specifications of the form "name" or "name@N", looks up faults set on an
 * instrument, and applies them to answers and to the bytes crossing the simulated line. Active
 * faults live in inst.faults: FaultSet only reads them, while FaultTakeAnswer counts a fault down
 * and removes it once used up. Drop, flip and garbage patterns follow running counters on the
 * instrument (bytesSent, answersSent), so they carry on across calls rather than restarting with
 * each answer. Line noise draws from inst.noise(), so a seeded run repeats exactly.
 */
#include <algorithm>

#include "sim_core.h"

namespace varn::sim {
namespace {

constexpr uint32_t kDefaultByteFaultPeriod = 50;  // drop/flip without @N: one byte in 50
constexpr uint8_t kFlipMask = 0x10;
constexpr uint32_t kBitsPerByte = 8;

struct FaultName {
  const char* name;
  SimFaultKind kind;
};

// Searched linearly by ParseSimFault; every name is distinct, so the order of entries does not
// change which kind a name maps to.
const FaultName kFaultNames[] = {
    {"silence", SimFaultKind::kSilenceFromByte},
    {"cable", SimFaultKind::kCablePulled},
    {"restart-silence", SimFaultKind::kSilenceAfterRestart},
    {"echo", SimFaultKind::kEcho},
    {"garbage", SimFaultKind::kGarbage},
    {"drop", SimFaultKind::kDropBytes},
    {"flip", SimFaultKind::kFlipBytes},
    {"error", SimFaultKind::kErrorAnswers},
    {"unsupported", SimFaultKind::kUnsupportedAnswers},
    {"battery", SimFaultKind::kBattery},
    {"dataflash-fail", SimFaultKind::kDataFlashFail},
    {"uninitialised", SimFaultKind::kUninitialised},
    {"no-radio", SimFaultKind::kNoRadio},
    {"code-corrupt", SimFaultKind::kCodeCorrupt},
    {"loader-refuses", SimFaultKind::kLoaderRefuses},
    {"no-loader", SimFaultKind::kNoLoader},
    {"noise", SimFaultKind::kNoise},
    {"reply-noise", SimFaultKind::kReplyNoise},
};

// Bytes a receiver makes of a burst of line noise: no prompt, no carriage return.
const char kGarbageBurst[] = "\xF0\x8E\xB3\x9C\xE1\xA7\xFF\x80\xC5\x91";

// A fault given without "@N" has n == 0, so "drop" alone drops every 50th byte while "drop@7"
// drops every 7th.
uint32_t Period(uint32_t n) { return n == 0 ? kDefaultByteFaultPeriod : n; }

// One byte through a noisy line: with a chance of one in `period`, one of
// its bits, picked at random, flips. Raw generator output keeps a seeded run
// the same on every standard library.
char Noise(SimInstrument& inst, uint32_t period, char c) {
  if (inst.noise() % Period(period) != 0) return c;
  inst.noisyBytes++;
  return static_cast<char>(c ^ (1u << (inst.noise() % kBitsPerByte)));
}

}  // namespace

// "drop@7" gives kind kDropBytes and n 7, and "drop" gives n 0. "drop@", "drop@x1", an unknown
// name and a number of ten or more digits all return false and leave *fault untouched.
bool ParseSimFault(const std::string& text, SimFault* fault) {
  std::string name = text;
  uint32_t n = 0;
  size_t at = text.find('@');
  if (at != std::string::npos) {
    name = text.substr(0, at);
    std::string number = text.substr(at + 1);
    // Nine digits at most keep the value below 1,000,000,000, which fits in uint32_t, so the cast
    // after stoul cannot truncate.
    if (number.empty() || number.size() > 9 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    n = static_cast<uint32_t>(std::stoul(number));
  }
  for (const FaultName& entry : kFaultNames) {
    if (name == entry.name) {
      fault->kind = entry.kind;
      fault->n = n;
      return true;
    }
  }
  return false;
}

// Reports only the first fault of `kind` in the list; `n` may be null when only presence matters.
bool FaultSet(const SimInstrument& inst, SimFaultKind kind, uint32_t* n) {
  for (const SimFault& fault : inst.faults) {
    if (fault.kind != kind) continue;
    if (n != nullptr) *n = fault.n;
    return true;
  }
  return false;
}

bool FaultTakeAnswer(SimInstrument& inst, SimFaultKind kind) {
  for (auto it = inst.faults.begin(); it != inst.faults.end(); ++it) {
    if (it->kind != kind) continue;
    // n == 0: every answer; otherwise the next n answers.
    if (it->n == 0) return true;
    // With "error@2" the first two answers are errors, and then the fault is erased. The iterator
    // is not used after erase because the function returns at once.
    if (--it->n == 0) inst.faults.erase(it);
    return true;
  }
  return false;
}

// bytesSent counts every byte, including those then dropped. With drop@3, the 3rd, 6th, 9th byte
// of the whole session vanish, whatever answer they belong to.
std::string FaultMangleOutgoing(SimInstrument& inst, std::string_view bytes) {
  uint32_t drop = 0;
  uint32_t flip = 0;
  bool dropping = FaultSet(inst, SimFaultKind::kDropBytes, &drop);
  bool flipping = FaultSet(inst, SimFaultKind::kFlipBytes, &flip);
  uint32_t noise = 0;
  // When both noise kinds are set, the period comes from kNoise; reply-noise alone corrupts only
  // this outgoing direction.
  bool noisy = FaultSet(inst, SimFaultKind::kNoise, &noise) ||
               FaultSet(inst, SimFaultKind::kReplyNoise, &noise);
  std::string out;
  for (char c : bytes) {
    inst.bytesSent++;
    if (dropping && inst.bytesSent % Period(drop) == 0) continue;
    if (flipping && inst.bytesSent % Period(flip) == 0) c = static_cast<char>(c ^ kFlipMask);
    if (noisy) c = Noise(inst, noise, c);
    out.push_back(c);
  }
  return out;
}

// Only kNoise reaches incoming bytes; reply-noise leaves what the host sends untouched.
uint8_t FaultMangleIncoming(SimInstrument& inst, uint8_t byte) {
  uint32_t noise = 0;
  if (!FaultSet(inst, SimFaultKind::kNoise, &noise)) return byte;
  return static_cast<uint8_t>(Noise(inst, noise, static_cast<char>(byte)));
}

std::string FaultGarbageBurst(SimInstrument& inst) {
  // Counted on every call, even with no garbage fault set, so a fault added later still counts
  // from the session's first answer.
  inst.answersSent++;
  uint32_t every = 0;
  if (!FaultSet(inst, SimFaultKind::kGarbage, &every)) return {};
  // "garbage" alone (n 0) bursts before every answer; with "garbage@3" only the 3rd, 6th, 9th
  // answer gets one.
  if (every == 0) every = 1;
  return inst.answersSent % every == 0 ? std::string(kGarbageBurst) : std::string();
}

}  // namespace varn::sim

// The bootstrap loader: "$" prompt, "P" connect, then framed commands
// "letter payload . CCCC \r" with the byte sum of letter, payload and period
// modulo 65535 as the check sum.
#include <cstdio>

#include "sim_core.h"

namespace varn::sim {
namespace {

constexpr uint32_t kChecksumModulus = 0xFFFF;
constexpr size_t kChecksumDigits = 4;
constexpr size_t kMaxPayloadDigits = 512;
constexpr size_t kFrameMax = 600;
constexpr size_t kDigitsPerWord = 4;
constexpr uint32_t kVectorSegment = 0xFE00;
constexpr double kUsPerMs = 1000.0;

const char kAck[] = "+\r";
const char kRefuse[] = "-\r";
const char kUnknown[] = "?\r";

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool ParseHex(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (!IsUpperHex(c)) return false;
    v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  *value = v;
  return true;
}

uint32_t FrameChecksum(std::string_view letterPayloadPeriod) {
  uint32_t sum = 0;
  for (char c : letterPayloadPeriod) sum += static_cast<uint8_t>(c);
  return sum % kChecksumModulus;
}

// Splits "LpayloadCCCC" after checking the trailer; false for a bad frame.
bool CheckFrame(std::string_view line, std::string_view* payload) {
  if (line.size() < 2 + kChecksumDigits) return false;
  size_t dot = line.size() - kChecksumDigits - 1;
  if (line[dot] != '.') return false;
  uint32_t sent = 0;
  if (!ParseHex(line.substr(dot + 1), &sent)) return false;
  if (sent != FrameChecksum(line.substr(0, dot + 1))) return false;
  *payload = line.substr(1, dot - 1);
  return true;
}

// Addresses travel as four digits, five on the large-memory model.
bool ParseAddress(const SimInstrument& inst, std::string_view payload, uint32_t* address) {
  size_t digits = inst.flash.layout.largeMemory ? 5 : 4;
  return payload.size() == digits && ParseHex(payload, address);
}

bool ParseWords(std::string_view payload, std::vector<uint16_t>* words) {
  if (payload.empty() || payload.size() % kDigitsPerWord != 0) return false;
  for (size_t i = 0; i < payload.size(); i += kDigitsPerWord) {
    uint32_t word = 0;
    if (!ParseHex(payload.substr(i, kDigitsPerWord), &word)) return false;
    words->push_back(static_cast<uint16_t>(word));
  }
  return true;
}

void Erase(SimInstrument& inst, std::string_view payload) {
  uint32_t address = 0;
  if (!ParseAddress(inst, payload, &address)) {
    SimSend(inst, kRefuse);
    return;
  }
  int64_t segment = FlashEraseSegment(inst.flash, address);
  if (segment < 0) {
    SimSend(inst, kRefuse);
    return;
  }
  inst.erasedSegments.push_back(static_cast<uint32_t>(segment));
  bool mainFlash = address >= inst.flash.layout.mainStart;
  if (mainFlash && !inst.vectorSegmentErased) {
    // The old vectors go with the first main segment: they must never point
    // into code that is being replaced.
    FlashEraseSegment(inst.flash, kVectorSegment);
    inst.vectorSegmentErased = true;
  }
  SimSend(inst, kAck, inst.options.eraseMsPerSegment);
}

void SetAddress(SimInstrument& inst, std::string_view payload) {
  uint32_t address = 0;
  if (!ParseAddress(inst, payload, &address) || address % 2 != 0) {
    SimSend(inst, kRefuse);
    return;
  }
  inst.loaderAddress = address;
  inst.loaderAddressSet = true;
  SimSend(inst, kAck);
}

void Write(SimInstrument& inst, std::string_view payload) {
  std::vector<uint16_t> words;
  if (!inst.loaderAddressSet || payload.size() > kMaxPayloadDigits ||
      !ParseWords(payload, &words) || !FlashWriteWords(inst.flash, inst.loaderAddress, words)) {
    SimSend(inst, kRefuse);
    return;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    inst.programmed[inst.loaderAddress + static_cast<uint32_t>(2 * i)] = words[i];
  }
  // Words in the vector segment make it worth clearing again: an update cut
  // after its upload erases the main flash again in the same loader session.
  if (inst.loaderAddress >= kVectorSegment) inst.vectorSegmentErased = false;
  inst.loaderAddress += static_cast<uint32_t>(2 * words.size());
  SimSend(inst, kAck, inst.options.writeUsPerWord * words.size() / kUsPerMs);
}

void WriteVectors(SimInstrument& inst, std::string_view payload) {
  std::vector<uint16_t> words;
  if (!ParseWords(payload, &words) || words.size() != kVectorWords ||
      !FlashWriteWords(inst.flash, kVectorStart, words)) {
    SimSend(inst, kRefuse);
    return;
  }
  // The acknowledgement still goes out at the loader's rate; the new
  // firmware then starts at 9600.
  SimSendThenChangeRate(inst, "+", kSimStartBaud);
  InstrumentScheduleRestart(inst);
}

void HandleFrame(SimInstrument& inst, std::string_view line) {
  if (line.empty()) {
    SimSend(inst, kUnknown);  // a bare carriage return: the loader is active
    return;
  }
  char letter = line[0];
  if (line == "get -ver") {
    // The firmware's identity query reaches a running loader as a "g" with
    // an unchecked tail: the loader treats it as its harmless version query.
    // Any other "g" without its check sum is refused like every bad frame.
    SimSend(inst, Join({"+", std::to_string(inst.options.loaderVersion), "+\r"}));
    return;
  }
  std::string_view payload;
  if (!CheckFrame(line, &payload) || FaultSet(inst, SimFaultKind::kLoaderRefuses)) {
    SimSend(inst, letter == 'g' || letter == 'X' || letter == '@' || letter == 'W' || letter == 'V'
                      ? kRefuse
                      : kUnknown);
    return;
  }
  switch (letter) {
    case 'g':
      if (!payload.empty()) {
        SimSend(inst, kRefuse);
      } else {
        SimSend(inst, Join({"+", std::to_string(inst.options.loaderVersion), "+\r"}));
      }
      return;
    case 'X':
      Erase(inst, payload);
      return;
    case '@':
      SetAddress(inst, payload);
      return;
    case 'W':
      Write(inst, payload);
      return;
    case 'V':
      WriteVectors(inst, payload);
      return;
    default:
      SimSend(inst, kUnknown);
      return;
  }
}

}  // namespace

void LoaderStart(SimInstrument& inst) {
  inst.mode = SimMode::kLoaderWaiting;
  inst.line.clear();
  inst.loaderAddressSet = false;
}

void LoaderHear(SimInstrument& inst, uint8_t byte) {
  if (inst.mode == SimMode::kLoaderWaiting) {
    if (byte == '\r') {
      inst.line.clear();
      SimSend(inst, "$");
    } else if (byte == 'P' && inst.line.empty()) {
      inst.mode = SimMode::kLoaderConnected;
      SimSend(inst, "#");
    } else if (inst.line.size() < kFrameMax) {
      inst.line.push_back(static_cast<char>(byte));
    }
    return;
  }
  if (byte != '\r') {
    // Garbled bytes stay in the frame, so its check sum fails as on a real line.
    if (inst.line.size() < kFrameMax) inst.line.push_back(static_cast<char>(byte));
    return;
  }
  std::string line = inst.line;
  inst.line.clear();
  inst.steps++;
  uint32_t step = 0;
  if (FaultSet(inst, SimFaultKind::kCablePulled, &step) && inst.steps >= step) {
    inst.silenced = true;
    return;
  }
  HandleFrame(inst, line);
}

}  // namespace varn::sim

/*
 * Models the flash array behind the loader: it sorts addresses into information memory, main flash
 * and the protected loader area, erases segments, writes words and checks the result. Every
 * function works on SimFlash.bytes, a vector of kFlashBytes bytes that starts erased at 0xFF, and
 * reads or writes 16-bit words low byte first. The layout gives the area bounds, and a word may
 * only be written over 0xFFFF, so the loader must erase before it programs.
 */
#include "sim_flash.h"

#include <cstdio>

namespace varn::sim {
namespace {

// The reset vector is the last word of the vector table; FlashCodeLooksGood follows it into main
// flash.
constexpr uint32_t kResetVector = 0xFFFE;

bool InInfo(const SimFlashLayout& l, uint32_t a) {
  return a >= l.infoStart && a < l.infoStart + l.infoSegments * l.infoSegmentSize;
}

bool InLoader(const SimFlashLayout& l, uint32_t a) { return a >= l.loaderStart && a < l.loaderEnd; }

// Main flash without the loader area, so erase and write never touch the loader.
bool InMain(const SimFlashLayout& l, uint32_t a) {
  return a >= l.mainStart && a < l.mainEnd && !InLoader(l, a);
}

// A byte pattern that is never an erased word, so old code is recognisable.
uint8_t OldFirmwareByte(uint32_t address) { return static_cast<uint8_t>((address * 7 + 3) & 0x7F); }

}  // namespace

void FlashInitOldFirmware(SimFlash& flash) {
  const SimFlashLayout& l = flash.layout;
  for (uint32_t a = 0; a < kFlashBytes; ++a) {
    // This tests the raw main range, not InMain, so the loader area is filled as well.
    if (InInfo(l, a) || (a >= l.mainStart && a < l.mainEnd)) flash.bytes[a] = OldFirmwareByte(a);
  }
  // The old reset vector points at the old code's start.
  flash.bytes[kResetVector] = static_cast<uint8_t>(l.mainStart & 0xFF);
  flash.bytes[kResetVector + 1] = static_cast<uint8_t>(l.mainStart >> 8);
}

int64_t FlashEraseSegment(SimFlash& flash, uint32_t address) {
  const SimFlashLayout& l = flash.layout;
  uint32_t start = 0;
  uint32_t end = 0;
  if (InInfo(l, address)) {
    // With an information start of 0x1000 and 0x80-byte segments, address 0x1085 erases 0x1080 up
    // to 0x10FF.
    start = l.infoStart + (address - l.infoStart) / l.infoSegmentSize * l.infoSegmentSize;
    end = start + l.infoSegmentSize;
  } else if (InMain(l, address)) {
    // Main segments are 512-byte aligned; the first one is cut short where
    // the information memory ends.
    start = address & ~(kMainSegmentBytes - 1);
    end = start + kMainSegmentBytes;
    if (start < l.mainStart) start = l.mainStart;
  } else {
    return -1;
  }
  for (uint32_t a = start; a < end; ++a) flash.bytes[a] = 0xFF;
  return start;
}

bool FlashWriteWords(SimFlash& flash, uint32_t address, const std::vector<uint16_t>& words) {
  const SimFlashLayout& l = flash.layout;
  if (address % 2 != 0) return false;
  for (size_t i = 0; i < words.size(); ++i) {
    uint32_t a = address + static_cast<uint32_t>(i * 2);
    bool writable = InInfo(l, a) || InMain(l, a);
    // Every word is checked before any byte is changed, so a refused write leaves the flash as it
    // was.
    if (!writable || FlashWord(flash, a) != kErasedWord) return false;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    uint32_t a = address + static_cast<uint32_t>(i * 2);
    flash.bytes[a] = static_cast<uint8_t>(words[i] & 0xFF);
    flash.bytes[a + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  return true;
}

uint16_t FlashWord(const SimFlash& flash, uint32_t address) {
  // A word that would run past the end of the array reads as erased.
  if (address + 1 >= kFlashBytes) return kErasedWord;
  return static_cast<uint16_t>(flash.bytes[address] | flash.bytes[address + 1] << 8);
}

std::string FlashDigest(const SimFlash& flash) {
  // The FNV-1a 64-bit offset basis and prime, applied to every byte in address order.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (uint8_t b : flash.bytes) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

bool FlashCodeLooksGood(const SimFlash& flash) {
  uint16_t reset = FlashWord(flash, kResetVector);
  // The vector must be programmed, must point into main flash outside the loader, and the word it
  // points at must be programmed too.
  return reset != kErasedWord && InMain(flash.layout, reset) &&
         FlashWord(flash, reset) != kErasedWord;
}

}  // namespace varn::sim

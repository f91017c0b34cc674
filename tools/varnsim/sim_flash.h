// The flash model behind the simulated loader: information memory, main
// flash, the protected loader area and the vector table. Private to
// tools/varnsim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_types.h"

namespace varn::sim {

inline constexpr uint32_t kFlashBytes = 0x20000;
inline constexpr uint32_t kMainSegmentBytes = 0x200;
inline constexpr uint32_t kVectorStart = 0xFFE0;
inline constexpr uint32_t kVectorWords = 16;
inline constexpr uint16_t kErasedWord = 0xFFFF;

struct SimFlash {
  SimFlashLayout layout;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kFlashBytes, 0xFF);
};

// Fills every flash area with an old firmware's contents, so that nothing can
// be written before it has been erased.
void FlashInitOldFirmware(SimFlash& flash);

// Erases the segment that holds `address`. Returns the segment's start, or
// -1 when the address is outside the erasable flash (loader area included).
int64_t FlashEraseSegment(SimFlash& flash, uint32_t address);

// Writes 16-bit words (stored low byte first) from an even `address`. All or
// nothing: false when a word lies outside writable flash or over a word that
// is not erased.
bool FlashWriteWords(SimFlash& flash, uint32_t address, const std::vector<uint16_t>& words);

uint16_t FlashWord(const SimFlash& flash, uint32_t address);

// FNV-1a 64 of the whole flash, 16 lower-case hexadecimal digits.
std::string FlashDigest(const SimFlash& flash);

// The firmware's self test: the reset vector points at programmed code.
bool FlashCodeLooksGood(const SimFlash& flash);

}  // namespace varn::sim

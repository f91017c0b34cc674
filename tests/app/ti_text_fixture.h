// Writes small TI-Text firmware files for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace varn::test {

struct TIBlock {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

inline std::string TIText(const std::vector<TIBlock>& blocks) {
  std::string text;
  char field[16];
  for (const TIBlock& block : blocks) {
    std::snprintf(field, sizeof field, "@%X\n", block.address);
    text += field;
    for (std::size_t i = 0; i < block.bytes.size(); ++i) {
      std::snprintf(field, sizeof field, "%02X", block.bytes[i]);
      text += field;
      text += (i % 16 == 15 || i + 1 == block.bytes.size()) ? "\n" : " ";
    }
  }
  return text + "q\n";
}

// A code block of `words` words from `address`, and a vector table whose
// every vector (the reset vector too) points at that code.
inline std::vector<TIBlock> SmallFirmware(uint32_t address, uint32_t words) {
  TIBlock code{address, {}};
  for (uint32_t i = 0; i < words * 2; ++i) code.bytes.push_back(static_cast<uint8_t>(i * 7 + 1));
  TIBlock vectors{0xFFE0, {}};
  for (uint32_t i = 0; i < 16; ++i) {
    vectors.bytes.push_back(static_cast<uint8_t>(address & 0xFF));
    vectors.bytes.push_back(static_cast<uint8_t>((address >> 8) & 0xFF));
  }
  return {code, vectors};
}

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace varn::test

// Helpers shared by the loader tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware_image.h"

namespace varn::test {

// The flash an image programs: 0xFF everywhere, the image's words (high byte
// first in the text, stored low byte first) at their addresses and the vector
// words at 0xFFE0. `size` bytes from address 0.
std::vector<uint8_t> FlashFromImage(const FirmwareImage& image, uint32_t size);

// A fresh, empty folder under the system's temporary folder, removed with the
// object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to the named file in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace varn::test

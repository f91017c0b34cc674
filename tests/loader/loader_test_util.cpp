/*
 * Tests use these helpers to rebuild the flash bytes a parsed firmware image would program, and to
 * keep test files in a throwaway folder. FlashFromImage reads the image text as "@" plus five hex
 * digits setting the address, then four-digit words, and finally overlays the vector words.
 * TempFolder makes a unique folder on construction and deletes it, with its contents, on
 * destruction.
 */
#include "loader_test_util.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace varn::test {

namespace {

uint32_t Hex(const std::string& text, size_t pos, size_t digits) {
  return static_cast<uint32_t>(std::stoul(text.substr(pos, digits), nullptr, 16));
}

}  // namespace

std::vector<uint8_t> FlashFromImage(const FirmwareImage& image, uint32_t size) {
  std::vector<uint8_t> flash(size, 0xFF);
  const std::string& text = image.text;
  uint32_t address = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (text[pos] == '@') {
      address = Hex(text, pos + 1, 5);
      pos += 6;
      continue;
    }
    uint32_t word = Hex(text, pos, 4);
    // Word text "0201" gives 0x0201: 0x01 goes to `address` and 0x02 to the next byte. at() throws
    // if a word falls outside `size`.
    flash.at(address) = static_cast<uint8_t>(word & 0xFF);
    flash.at(address + 1) = static_cast<uint8_t>(word >> 8);
    address += 2;
    pos += 4;
  }
  // The bound skips vector words that would fall past a flash smaller than the table.
  for (uint32_t i = 0; i < kVectorWordCount && kVectorTableStart + 2 * i + 1 < size; ++i) {
    flash[kVectorTableStart + 2 * i] = static_cast<uint8_t>(image.vectors[i] & 0xFF);
    flash[kVectorTableStart + 2 * i + 1] = static_cast<uint8_t>(image.vectors[i] >> 8);
  }
  return flash;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varn_loader_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes) const {
  std::filesystem::path file = path_ / name;
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  return file.string();
}

}  // namespace varn::test

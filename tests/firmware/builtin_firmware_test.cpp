// The built-in firmware data: its published shape, and that the committed
// files are exactly what the generator makes.
#include "builtin_firmware.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace varn {
namespace {

// "@" and five address digits start each block.
constexpr size_t kHeaderChars = 6;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened gives an empty string, so the
  // comparison fails.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BuiltInFirmwareTest, HasItsPublishedShape) {
  std::string text(kBuiltInImageText, kBuiltInImageTextChars);
  ASSERT_EQ(text.size(), kBuiltInImageLength);
  uint32_t sum = 0;
  // Bytes are summed as unsigned values.
  for (char c : text) sum += static_cast<unsigned char>(c);
  EXPECT_EQ(sum, kBuiltInImageByteSum);
  EXPECT_EQ(std::string(kBuiltInFirmwareLabel), "FieldHarbor 1.10");

  // Two blocks: 7869 words from 0x1200, 11 words from 0xFE00.
  const size_t second = kHeaderChars + 7869 * 4;
  EXPECT_EQ(text.substr(0, kHeaderChars), "@01200");
  EXPECT_EQ(text.substr(second, kHeaderChars), "@0FE00");
  EXPECT_EQ(text.size(), second + kHeaderChars + 11 * 4);
  EXPECT_EQ(text.find('@', 1), second);
  // Only hex digits lie between the two headers.
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", kHeaderChars), second);

  // It looks like a program, and it starts where the reset vector points.
  std::set<std::string> words;
  for (size_t i = kHeaderChars; i < second; i += 4) words.insert(text.substr(i, 4));
  // More than 1000 distinct words rules out a fill pattern.
  EXPECT_GT(words.size(), 1000u);
  EXPECT_EQ(kBuiltInVectors[kBuiltInVectorCount - 1], 0x1200);
  for (uint32_t i = 0; i < kBuiltInVectorCount; ++i) {
    EXPECT_GE(kBuiltInVectors[i], 0x1200) << i;
    // 0x1200 + 7869 * 2 = 0x4F7A, so every vector lies inside the first block and on an even
    // address.
    EXPECT_LT(kBuiltInVectors[i], 0x1200 + 7869 * 2) << i;
    EXPECT_EQ(kBuiltInVectors[i] % 2, 0) << i;
  }
}

TEST(BuiltInFirmwareTest, CommittedFilesAreWhatTheGeneratorMakes) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  std::string pattern = (std::filesystem::temp_directory_path() / "varn_fw_XXXXXX").string();
  // mkdtemp creates the folder and writes its name over the XXXXXX in place.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path out = pattern;
  const std::filesystem::path source = VARN_FIRMWARE_DIR;
  std::string command =
      "python3 '" + (source / "make_firmware.py").string() + "' '" + out.string() + "'";
  // The generator writes into the temporary folder, and both outputs are compared byte for byte
  // with the committed files.
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name : {"builtin_firmware_data.cpp", kBuiltInTIFileName}) {
    EXPECT_EQ(ReadFile(out / name), ReadFile(source / name)) << name;
  }
  std::filesystem::remove_all(out);
}

}  // namespace
}  // namespace varn

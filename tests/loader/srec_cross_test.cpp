// Cross-check of the TI-Text reader against srec_cat (Debian srecord) on
// generated memory layouts with gaps, odd lengths and five-digit addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "loader_test_util.h"
#include "varn_results.h"

namespace varn {
namespace {

constexpr uint32_t kFlashBytes = 0x20000;
constexpr int kLayouts = 12;

struct Block {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t Below(uint32_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ % n;
  }

 private:
  uint32_t state_;
};

// Code blocks in rising order at even addresses, each at least two bytes
// after the last, kept out of the loader area and the vectors; some above
// 0xFFFF. Then a vector block of 1 to 16 words.
std::vector<Block> MakeLayout(Random& random) {
  std::vector<Block> blocks;
  uint32_t address = 0x1100 + 2 * random.Below(0x100);
  while (address < kFlashBytes - 0x400) {
    Block block{address, {}};
    uint32_t length = 1 + random.Below(700);
    for (uint32_t i = 0; i < length; ++i)
      block.bytes.push_back(static_cast<uint8_t>(random.Below(256)));
    uint32_t end = address + length;
    if (end > 0xF9F0 && address < 0x10000) {
      address = 0x10000 + 2 * random.Below(0x200);
      continue;
    }
    blocks.push_back(block);
    address = (end + 2 + random.Below(0x2000)) & ~1u;
  }
  uint32_t first = random.Below(16);
  Block vectors{0xFFE0 + 2 * first, {}};
  uint32_t words = 1 + random.Below(16 - first);
  for (uint32_t i = 0; i < 2 * words; ++i)
    vectors.bytes.push_back(static_cast<uint8_t>(random.Below(256)));
  blocks.push_back(vectors);
  std::sort(blocks.begin(), blocks.end(),
            [](const Block& a, const Block& b) { return a.address < b.address; });
  return blocks;
}

std::vector<uint8_t> FlashFromLayout(const std::vector<Block>& blocks) {
  std::vector<uint8_t> flash(kFlashBytes, 0xFF);
  for (const Block& block : blocks) {
    std::copy(block.bytes.begin(), block.bytes.end(), flash.begin() + block.address);
  }
  return flash;
}

// TI-Text as a careless tool might write it: lower case, CR LF, tabs,
// lines of any length.
std::string LooseTIText(const std::vector<Block>& blocks, Random& random) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const Block& block : blocks) {
    char header[16];
    std::snprintf(header, sizeof header, "@%x\r\n", block.address);
    text += header;
    for (size_t i = 0; i < block.bytes.size(); ++i) {
      text += kHex[block.bytes[i] >> 4];
      text += kHex[block.bytes[i] & 0xF];
      text += random.Below(9) == 0 ? "\r\n" : (random.Below(2) == 0 ? "\t" : " ");
    }
    text += "\r\n";
  }
  return text + "q\r\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

FirmwareImage Convert(const std::string& text) {
  FirmwareImage image;
  EXPECT_EQ(BSLConvertTIText(image, text), kResultOk);
  return image;
}

TEST(SrecCrossTest, ReaderAgreesWithSrecCat) {
  if (!Shell("command -v srec_cat >/dev/null 2>&1")) GTEST_SKIP() << "srec_cat is not installed";
  test::TempFolder folder;
  Random random(0x5EC0CA7);
  for (int layout = 0; layout < kLayouts; ++layout) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    std::vector<Block> blocks = MakeLayout(random);
    const std::vector<uint8_t> expected = FlashFromLayout(blocks);

    // srec_cat writes the layout as TI-Text; our reader must give it back.
    std::string command = "srec_cat";
    for (size_t i = 0; i < blocks.size(); ++i) {
      std::string part = folder.Write("part" + std::to_string(i) + ".bin",
                                      std::string(blocks[i].bytes.begin(), blocks[i].bytes.end()));
      command += " " + Quoted(part) + " -binary -offset " + std::to_string(blocks[i].address);
    }
    std::string written = (folder.path() / "written.txt").string();
    ASSERT_TRUE(Shell(command + " -o " + Quoted(written) + " -ti_txt"));
    EXPECT_EQ(test::FlashFromImage(Convert(ReadFile(written)), kFlashBytes), expected);

    // And both read a loosely written file the same way.
    std::string loose = folder.Write("loose.txt", LooseTIText(blocks, random));
    std::string binary = (folder.path() / "loose.bin").string();
    ASSERT_TRUE(Shell("srec_cat " + Quoted(loose) + " -ti_txt -fill 0xFF 0 " +
                      std::to_string(kFlashBytes) + " -o " + Quoted(binary) + " -binary"));
    std::string srec = ReadFile(binary);
    FirmwareImage image = Convert(ReadFile(loose));
    EXPECT_EQ(test::FlashFromImage(image, kFlashBytes),
              std::vector<uint8_t>(srec.begin(), srec.end()));
  }
}

}  // namespace
}  // namespace varn

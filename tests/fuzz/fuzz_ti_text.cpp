// The TI-Text converter: any file either converts to a well-formed image or
// is refused; a converted image written back as TI-Text converts to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firmware_image.h"
#include "fuzz_check.h"
#include "ti_text_fixture.h"

namespace {

using varn::fuzz::Require;

// Only digits and upper-case A to F count, so lower-case hex in the image text fails the form
// checks.
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Expects digits that already passed IsUpperHex: "1100" gives ((1*16+1)*16+0)*16+0 = 0x1100; at
// most five digits are read, which fits in 32 bits.
uint32_t HexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits)
    value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  return value;
}

// Splits the image text into TI-Text blocks (words stored low byte first)
// and checks its form on the way.
std::vector<varn::test::TIBlock> ImageBlocks(const varn::FirmwareImage& image) {
  std::vector<varn::test::TIBlock> blocks;
  std::string_view text = image.text;
  size_t pos = 0;
  while (pos < text.size()) {
    // Each block starts with '@' and five address digits, so at least six characters must remain.
    Require(text[pos] == '@' && text.size() - pos >= 6, "image block header");
    std::string_view header = text.substr(pos + 1, 5);
    for (char c : header) Require(IsUpperHex(c), "image address digits");
    uint32_t address = HexValue(header);
    Require(address % 2 == 0, "even block address");
    Require(address < varn::kLoaderAreaStart || address >= varn::kLoaderAreaSkipEnd,
            "no block in the loader area");
    pos += 6;
    varn::test::TIBlock block{address, {}};
    // A block's words run until the next '@' or the end of the text.
    size_t end = text.find('@', pos);
    if (end == std::string_view::npos) end = text.size();
    // Each word is four hex characters: "@01200ABCD1234" leaves 8 characters, two words.
    Require((end - pos) % 4 == 0, "whole words");
    for (; pos < end; pos += 4) {
      for (char c : text.substr(pos, 4)) Require(IsUpperHex(c), "word digits");
      uint32_t word = HexValue(text.substr(pos, 4));
      // A word's address is the block start plus the bytes pushed so far, so the second word of a
      // block at 0x1200 is at 0x1202.
      uint32_t at = address + static_cast<uint32_t>(block.bytes.size());
      Require(at < varn::kVectorTableStart || at > varn::kVectorTableLast,
              "no vector word in the image text");
      // A word takes the bytes at and at + 1, so its upper byte must also lie within the range.
      Require(at + 1 <= varn::kMaxImageAddress, "block within the address range");
      // Low byte first: the word "ABCD" gives the bytes 0xCD then 0xAB.
      block.bytes.push_back(static_cast<uint8_t>(word & 0xFF));
      block.bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    blocks.push_back(block);
  }
  // The vectors become a last block at the vector table start, so the written TI-Text carries them
  // and the second conversion must rebuild image.vectors.
  varn::test::TIBlock vectors{varn::kVectorTableStart, {}};
  for (uint32_t word : image.vectors) {
    Require(word <= 0xFFFF, "vector is one word");
    vectors.bytes.push_back(static_cast<uint8_t>(word & 0xFF));
    vectors.bytes.push_back(static_cast<uint8_t>(word >> 8));
  }
  blocks.push_back(vectors);
  return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  varn::FirmwareImage image;
  // A non-empty starting image lets the refusal check see whether a failed conversion changed it.
  image.text = "@01100FFFF";
  const varn::FirmwareImage before = image;
  int32_t rc = varn::BSLConvertTIText(image, file);
  if (rc < 0) {
    Require(image.text == before.text && image.vectors == before.vectors,
            "a refused file leaves the image");
    return 0;
  }
  Require(rc == 1, "success is 1");
  // ImageBlocks checks the converted image's form while splitting it; the fixture writes the
  // blocks as TI-Text, which must convert to the same text and vectors.
  std::string written = varn::test::TIText(ImageBlocks(image));
  varn::FirmwareImage again;
  Require(varn::BSLConvertTIText(again, written) == 1, "written image converts");
  Require(again.text == image.text && again.vectors == image.vectors, "image round-trips");
  return 0;
}

// TI-Text conversion, names from file paths, and loading files into the
// loader's image (including the built-in firmware's own TI-Text file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "builtin_firmware.h"
#include "device_link.h"
#include "firmware_image.h"
#include "host_bsl.h"
#include "loader_test_util.h"

namespace varn {
namespace {

// The smallest vector block is one word at 0xFFE0. Code-block cases append it because a file with
// no vector block is refused, as the "no vector block" case shows.
constexpr const char* kVectors = "@FFE0\n00 11\n";

// The image is returned even when conversion fails, so callers can check both `result` and what
// was left in the image.
FirmwareImage Converted(const std::string& text, int32_t* result) {
  FirmwareImage image;
  *result = BSLConvertTIText(image, text);
  return image;
}

TEST(TITextTest, ConvertsBlocksAsTheImageFormatWants) {
  struct Case {
    const char* name;
    std::string file;
    std::string image;
  };
  // Expected image text is "@" plus a five-digit address, then each word written high byte first;
  // vector words never appear in it. For example, bytes 01 02 03 at 0x1200 make words 0x0201 and
  // 0xFF03, hence "@012000201FF03". In the loader-area case, blocks at 0xFA00 and 0xFDFE vanish
  // while 0xF9FE and 0xFE00 remain, so both edges of the skipped range are pinned.
  const Case cases[] = {
      {"odd byte count pairs the last byte with 0xFF",
       std::string("@1200\n01 02 03\n") + kVectors + "q\n", "@012000201FF03"},
      {"five-digit address", std::string("@10000\n0B 12\n") + kVectors + "q", "@10000120B"},
      {"long address field", std::string("@0001200\n0B 12\n") + kVectors + "q", "@01200120B"},
      {"lower case, CR LF, tabs, lines of any length",
       "@1200 \r\n0b\t12 cd\r\n ab\r\n@ffe0\r\n00 11\r\nq\r\n", "@01200120BABCD"},
      {"two blocks with a gap", std::string("@1200\n01 02\n@2000\n03 04 05 06\n") + kVectors + "q",
       "@012000201@0200004030605"},
      {"loader area skipped, its edges kept",
       std::string("@F9FE\n01 02\n@FA00\n03 04\n@FDFE\n05 06\n@FE00\n07 08\n") + kVectors + "q",
       "@0F9FE0201@0FE000807"},
      {"only loader area and vectors: empty image", std::string("@FA00\n01 02\n") + kVectors + "q",
       ""},
      {"data after q is not read", std::string("@1200\n01 02\n") + kVectors + "q\n@2000\n03 04\n",
       "@012000201"},
  };
  for (const Case& c : cases) {
    int32_t result = 0;
    FirmwareImage image = Converted(c.file, &result);
    EXPECT_EQ(result, kResultOk) << c.name;
    EXPECT_EQ(image.text, c.image) << c.name;
  }
}

// Vector words are stored low byte first: "00 11" at 0xFFFE sets word 15 to 0x1100. A block inside
// the table produces no image text.
TEST(TITextTest, VectorBlocksFillOnlyTheirWords) {
  int32_t result = 0;
  FirmwareImage image = Converted("@FFFE\n00 11\nq\n", &result);
  ASSERT_EQ(result, kResultOk);
  EXPECT_EQ(image.text, "");
  // The condition i + 1 < 16 covers words 0 to 14, the ones this file never writes.
  for (uint32_t i = 0; i + 1 < kVectorWordCount; ++i) EXPECT_EQ(image.vectors[i], 0xFFFFu) << i;
  EXPECT_EQ(image.vectors[15], 0x1100u);

  // 0xFFFC is word 14, so "AA BB" there gives 0xBBAA. Word 15 is absent from this file and reads
  // 0xFFFF.
  image = Converted("@FFE0\n00 12 34 56\n@FFFC\nAA BB\nq", &result);
  ASSERT_EQ(result, kResultOk);
  EXPECT_EQ(image.vectors[0], 0x1200u);
  EXPECT_EQ(image.vectors[1], 0x5634u);
  EXPECT_EQ(image.vectors[14], 0xBBAAu);
  EXPECT_EQ(image.vectors[15], 0xFFFFu);
}

TEST(TITextTest, RefusesMalformedFilesAndKeepsTheImage) {
  struct Case {
    const char* name;
    std::string file;
  };
  const std::string v = kVectors;
  // The "binary" case gives an explicit length of 12 because its bytes contain a NUL, which would
  // otherwise end the literal early.
  const Case cases[] = {
      {"empty", ""},
      {"binary", std::string("\x7F"
                             "ELF\x02\x01\x01\0\0@q",
                             12)},
      {"text before the first block", " @1200\n01 02\n" + v + "q"},
      {"truncated: no q", "@1200\n01 02\n" + v},
      {"@ without an address", "@\n01 02\n" + v + "q"},
      {"address not hexadecimal", "@G200\n01 02\n" + v + "q"},
      {"address line without a line end", "@1200 01 02 " + v + "q"},
      {"junk after the address", "@1200 x\n01 02\n" + v + "q"},
      {"last block without a line end", "@1200\n01 02\n@FFE0q"},
      {"odd digits in a vector block", "@FFE0\n00 112\nq"},
      {"vector block past 0xFFFE", "@FFFC\n00 11 22 33 44 55\nq"},
      {"address above 0xFFFFF", "@100000\n01 02\n" + v + "q"},
      {"address overflowing 32 bits", "@1000000001200\n01 02\n" + v + "q"},
      {"block running past 0xFFFFF", "@FFFFE\n01 02 03 04\n" + v + "q"},
      {"half a byte", "@1200\n01 0\n" + v + "q"},
      {"odd block address", "@1201\n01 02\n" + v + "q"},
      {"no vector block", "@1200\n01 02\nq"},
      {"code block running into the loader", "@F9FE\n01 02 03 04\n" + v + "q"},
      {"code block running into the vectors", "@FFDE\n01 02 03 04\n" + v + "q"},
  };
  for (const Case& c : cases) {
    FirmwareImage image;
    // The image starts with recognizable text, and its vectors are set to 0x1234, so any partial
    // write by a refused conversion shows up in the checks below.
    image.text = "@01200ABCD";
    image.vectors.fill(0x1234);
    EXPECT_EQ(BSLConvertTIText(image, c.file), kErrInvalidTIText) << c.name;
    EXPECT_EQ(image.text, "@01200ABCD") << c.name;
    EXPECT_EQ(image.vectors[15], 0x1234u) << c.name;
  }
}

// Every accepted file gives a well-formed image: "@" and five digits, then
// whole words in upper-case digits.
bool WellFormed(const std::string& text) {
  // It walks block by block. After "@" it skips five address characters, then counts characters up
  // to the next "@". Each counted character must be an upper-case hex digit, and the count must be
  // a multiple of four. Empty text passes, matching the accepted empty image, while "@01200ABC"
  // fails with three digits.
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '@' || text.size() - pos < 6) return false;
    pos += 6;
    size_t digits = 0;
    for (; pos < text.size() && text[pos] != '@'; ++pos, ++digits) {
      if (!std::isxdigit(static_cast<unsigned char>(text[pos])) ||
          std::islower(static_cast<unsigned char>(text[pos]))) {
        return false;
      }
    }
    if (digits % 4 != 0) return false;
  }
  return true;
}

TEST(TITextTest, SurvivesDamagedFiles) {
  const std::string original =
      "@1200\n31 40 00 0A B0 12 34 12\n0B 12 30 41\n@FE00\n01 02 03\n@FFE0\n00 12 00 12\nq\n";
  // sizeof kDamage also counts the terminating NUL, so the picks range over the format's own
  // characters, a non-hex letter, and NUL.
  const char kDamage[] = "@q\n\r 0F9xZ\0";
  // The fixed seed makes every run apply the same damage, so any failure reproduces.
  uint32_t state = 12345;
  // Each call is a linear congruential step. The result drops the low eight bits, which repeat
  // with short periods in such generators.
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string file = original;
    for (uint32_t edits = 1 + next(4); edits > 0; --edits) {
      // Each round damages a fresh copy of the original with at most four edits, so the file never
      // becomes empty and next never divides by zero.
      size_t at = next(static_cast<uint32_t>(file.size()));
      char c = kDamage[next(sizeof kDamage)];
      // Choice 0 overwrites the character at `at`, 1 inserts one before it, and 2 deletes it.
      switch (next(3)) {
        case 0:
          file[at] = c;
          break;
        case 1:
          file.insert(at, 1, c);
          break;
        default:
          file.erase(at, 1);
          break;
      }
    }
    FirmwareImage image;
    int32_t result = BSLConvertTIText(image, file);
    // A damaged file may still be valid. The test only requires one of the two known results, and
    // an image text that WellFormed accepts whatever the result.
    ASSERT_TRUE(result == kResultOk || result == kErrInvalidTIText) << file;
    EXPECT_TRUE(WellFormed(image.text)) << file;
  }
}

// A file with a block the instrument has no flash for used to load, erase
// the flash, and only then be refused by the upload: the whole image is
// checked against the instrument before the loader starts.
TEST(ImageFitsTest, WholeImageAgainstTheInstrument) {
  struct Case {
    const char* name;
    const char* type;
    std::string text;
    uint32_t reset;
    int32_t result;
  };
  // For FH, a word at 0xF9FE fits but one at 0xFA00 does not, and 0x10000 only fits a type such as
  // W4X. For W4X, 0x1200 lies below the main flash. The reset vector must name a word the image
  // holds, so 0x1300 and the erased 0xFFFF are refused.
  const Case cases[] = {
      {"main flash and vector segment", "FH", "@01200ABCD@0FE001234", 0x1200, kResultOk},
      {"information memory", "FH", "@01000ABCD@01200ABCD", 0x1200, kResultOk},
      {"block at 0x10000 for a small memory", "FH", "@01200ABCD@100001234", 0x1200,
       kErrInvalidTIText},
      {"block at 0x10000 for a large memory", "W4X", "@02100ABCD@100001234", 0x2100, kResultOk},
      {"below the main flash", "W4X", "@01200ABCD@02100ABCD", 0x2100, kErrInvalidTIText},
      {"last word of the main flash", "FH", "@01200ABCD@0F9FE1234", 0x1200, kResultOk},
      {"past the main flash", "FH", "@01200ABCD@0F9FE12345678", 0x1200, kErrInvalidTIText},
      {"loader area", "FH", "@01200ABCD@0FA001234", 0x1200, kErrInvalidTIText},
      {"vector table", "FH", "@01200ABCD@0FFE01234", 0x1200, kErrInvalidTIText},
      {"reset vector at no word of the image", "FH", "@01200ABCD", 0x1300, kErrInvalidTIText},
      {"erased reset vector", "FH", "@01200ABCD", 0xFFFF, kErrInvalidTIText},
      {"malformed block", "FH", "@01200ABC", 0x1200, kErrInvalidTIText},
  };
  // Each case sets the image directly, with every vector erased except the last, which holds the
  // reset vector. It is checked against the instrument built from the type code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostBSL bsl(nullptr);
    bsl.image.text = c.text;
    bsl.image.vectors.fill(kErasedWord);
    bsl.image.vectors.back() = c.reset;
    InstrumentIdentity id;
    SetInstrumentIdentity(id, static_cast<int32_t>(InstrumentTypeFromCode(c.type)), 100);
    EXPECT_EQ(BSLCheckImageFits(bsl, id), c.result);
  }
  // The built-in image fits its own instrument.
  HostBSL bsl(nullptr);
  InstrumentIdentity id;
  SetInstrumentIdentity(id, kBuiltInFirmwareType, 110);
  EXPECT_EQ(BSLCheckImageFits(bsl, id), kResultOk);
}

TEST(TITextTest, NamesFollowFromTheFileName) {
  struct Case {
    const char* path;
    const char* label;
    uint8_t type;
    int32_t version;
  };
  // Directories are stripped at either '/' or '\\', and ".txt" is dropped from the label while
  // other endings stay. A dash before the last version part becomes a dot ("2-05" gives "2.05",
  // "2-0-7" gives "2-0.7"). The type follows the prefix regardless of case, so "fh" gives 4 like
  // "FH". "QV3R_3.01" and "FH firmware.bin" get version 0, and a fourteen-digit run gives
  // 1234567890 while eleven nines give 0.
  const Case cases[] = {
      {"QV30 2-05.txt", "QV30 2.05", 3, 205},
      {"HUMUX-DE 1.02.txt", "HUMUX-DE 1.02", 0, 102},
      {"/home/user/firmware/FH 1.10.txt", "FH 1.10", 4, 110},
      {"C:\\Firmware\\W4X 4.20.txt", "W4X 4.20", 15, 420},
      {"fh-1.10.txt", "fh-1.10", 4, 110},
      {"QV3R_3.01.txt", "QV3R_3.01", 2, 0},
      {"Unknown 1.00.txt", "Unknown 1.00", 0, 100},
      {"FM 2-0-7.txt", "FM 2-0.7", 14, 207},
      {"FM 12345678901234.txt", "FM 12345678901234", 14, 1234567890},
      {"FM 99999999999.txt", "FM 99999999999", 14, 0},
      {"FH firmware.bin", "FH firmware.bin", 4, 0},
  };
  for (const Case& c : cases) {
    FirmwareName name;
    BSLNameFromPath(name, c.path);
    EXPECT_EQ(name.label, c.label) << c.path;
    EXPECT_EQ(name.type, c.type) << c.path;
    EXPECT_EQ(name.version, c.version) << c.path;
  }
  FirmwareName name;
  // A 70-character name is cut to kFirmwareLabelChars.
  BSLNameFromPath(name, "/x/" + std::string(70, 'A') + ".txt");
  EXPECT_EQ(name.label.size(), kFirmwareLabelChars);
}

// Reads the whole log file in binary mode for the substring checks.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a HostBSL with no message log and its own temporary folder, which is removed when
// the test ends.
class LoadTIFileTest : public ::testing::Test {
 protected:
  HostBSL bsl{nullptr};
  test::TempFolder folder;

  // Compares the text and every vector word with the compiled-in built-in image.
  void ExpectBuiltInImage() const {
    EXPECT_EQ(bsl.image.text, std::string(kBuiltInImageText, kBuiltInImageTextChars));
    for (uint32_t i = 0; i < kVectorWordCount; ++i) {
      EXPECT_EQ(bsl.image.vectors[i], kBuiltInVectors[i]) << i;
    }
  }
};

// Loading the firmware's own TI-Text file must reproduce the compiled-in image word for word and
// mark the image as coming from a file.
TEST_F(LoadTIFileTest, TheFirmwareFileGivesExactlyTheBuiltInImage) {
  std::string path = std::string(VARN_FIRMWARE_DIR) + "/" + kBuiltInTIFileName;
  ASSERT_EQ(BSLLoadTIFile(bsl, path.c_str()), kResultOk);
  ExpectBuiltInImage();
  EXPECT_TRUE(bsl.imageFromFile);
  EXPECT_EQ(bsl.firmwareType, kBuiltInFirmwareType);
  EXPECT_EQ(bsl.firmwareVersion, kBuiltInFirmwareVersion);
}

TEST_F(LoadTIFileTest, AFailedLoadChangesNothing) {
  // A good load comes first, so the state afterwards differs from the built-in one. A failed load
  // that reverted or half-wrote that state would then be caught.
  std::string good = folder.Write("QV30 2-05.txt", "@1200\n01 02\n@FFFE\n00 11\nq\n");
  ASSERT_EQ(BSLLoadTIFile(bsl, good.c_str()), kResultOk);
  EXPECT_EQ(bsl.image.text, "@012000201");
  EXPECT_EQ(bsl.firmwareLabel, "QV30 2.05");

  // Each failing path carries a well-formed name such as "W4X 9.99", so a name taken from a
  // refused file would change the label, type or version.
  std::string fifo = (folder.path() / "W4X 9.99.txt").string();
  // No writer ever opens this pipe; the case expects a refusal, not a wait.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string huge = folder.Write("FM 8.88.txt", "@1200\n");
  // Extends the file with zero bytes to one byte past the accepted maximum.
  std::filesystem::resize_file(huge, kMaxTITextFileBytes + 1);
  struct Case {
    const char* name;
    std::string path;
    int32_t result;
  };
  // A missing file reports the negated system code rather than kErrInvalidTIText.
  const Case cases[] = {
      {"missing file", (folder.path() / "FH 1.11.txt").string(), -kSysNotFound},
      {"folder", folder.path().string(), kErrInvalidTIText},
      {"named pipe", fifo, kErrInvalidTIText},
      {"enormous file", huge, kErrInvalidTIText},
      // Its size says 0 but it has content: as if it grew while being read.
      {"file larger than its size", "/proc/self/status", kErrInvalidTIText},
      {"empty file", folder.Write("FH 1.12.txt", ""), kErrInvalidTIText},
      {"vector block past the table", folder.Write("FH 1.13.txt", "@FFFE\n00 11 22 33\nq\n"),
       kErrInvalidTIText},
      {"truncated", folder.Write("FH 1.14.txt", "@1200\n01 02 03 04\n@FF"), kErrInvalidTIText},
  };
  // After every refusal, the image of "QV30 2-05.txt" must remain, including word 15 at 0x1100
  // from "00 11" at 0xFFFE. Its label, type 3 and version 205 must remain too.
  for (const Case& c : cases) {
    EXPECT_EQ(BSLLoadTIFile(bsl, c.path.c_str()), c.result) << c.name;
    EXPECT_EQ(bsl.image.text, "@012000201") << c.name;
    EXPECT_EQ(bsl.image.vectors[15], 0x1100u) << c.name;
    EXPECT_EQ(bsl.firmwareLabel, "QV30 2.05") << c.name;
    EXPECT_EQ(bsl.firmwareType, 3) << c.name;
    EXPECT_EQ(bsl.firmwareVersion, 205) << c.name;
  }
}

TEST_F(LoadTIFileTest, RefusedFilesLeaveTheBuiltInImage) {
  // This file is refused because it has no vector block. The fixture's initial built-in image must
  // survive, with imageFromFile still false.
  std::string bad = folder.Write("QV30 2-05.txt", "@1200\n01 02\nq\n");
  EXPECT_EQ(BSLLoadTIFile(bsl, bad.c_str()), kErrInvalidTIText);
  ExpectBuiltInImage();
  EXPECT_FALSE(bsl.imageFromFile);
  EXPECT_EQ(bsl.firmwareLabel, "FieldHarbor 1.10");
  EXPECT_EQ(bsl.firmwareType, kBuiltInFirmwareType);
}

TEST_F(LoadTIFileTest, LogsTheOutcome) {
  std::string logFile = (folder.path() / "log.txt").string();
  // The log uses LOG_STEPS with the erase flag, so the file holds only the lines from these three
  // loads.
  MessageLog log(logFile.c_str(), LOG_STEPS, true);
  HostBSL logged(&log);
  std::string good = folder.Write("FH 1.20.txt", "@1200\n01 02\n@FFFE\n00 11\nq\n");
  std::string bad = folder.Write("FH 1.21.txt", "@1200\n01 02\nq\n");
  std::string missing = (folder.path() / "none.txt").string();
  // The return values are not checked here; only the log lines are.
  BSLLoadTIFile(logged, good.c_str());
  BSLLoadTIFile(logged, bad.c_str());
  BSLLoadTIFile(logged, missing.c_str());
  std::string text = ReadText(logFile);
  // Only the fixed start of each line is matched, up to the opening parenthesis.
  EXPECT_NE(text.find("VarnBSL: BSLLoadTIFile loaded file " + good + " ("), std::string::npos);
  EXPECT_NE(text.find("VarnBSL: BSLLoadTIFile: file " + bad + " is not a valid TI-Text file ("),
            std::string::npos);
  EXPECT_NE(text.find("VarnBSL: BSLLoadTIFile got error 2 trying to open datafile " + missing),
            std::string::npos);
}

}  // namespace
}  // namespace varn

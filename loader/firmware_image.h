// The firmware image that the loader host programs, and TI-Text firmware files.
//
// Image text: blocks back to back, no separators: "@" and the block's start
// address as five upper-case hexadecimal digits ("@%05X"), then the block's
// 16-bit words as four upper-case digits each, high byte first. Words for the
// interrupt vectors (0xFFE0 .. 0xFFFE) never go into the text; they live in
// the 16-word vector table, 0xFFE0's word first.
//
// TI-Text files are untrusted input. A file is read whole, converted in one
// pass, and installed only when all of it is valid: a failed load leaves the
// previous image, vectors, label, type and version exactly as they were.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fixed_text.h"

namespace varn {

struct HostBSL;
struct InstrumentIdentity;

inline constexpr uint32_t kVectorWordCount = 16;
inline constexpr uint32_t kVectorTableStart = 0xFFE0;
inline constexpr uint32_t kVectorTableLast = 0xFFFE;
inline constexpr uint32_t kErasedWord = 0xFFFF;
// Blocks starting in [kLoaderAreaStart, kLoaderAreaSkipEnd) are the
// instrument's own loader and are never programmed from a file.
inline constexpr uint32_t kLoaderAreaStart = 0xFA00;
inline constexpr uint32_t kLoaderAreaSkipEnd = 0xFDFF;
// The image format has five address digits.
inline constexpr uint32_t kMaxImageAddress = 0xFFFFF;
// Larger files cannot be firmware for these instruments (1 MB of flash would
// take about 3.2 MB of TI-Text) and are refused before they are read.
inline constexpr uint32_t kMaxTITextFileBytes = 8u * 1024u * 1024u;

inline constexpr uint32_t kFirmwareLabelChars = 64;

using VectorTable = std::array<uint32_t, kVectorWordCount>;  // one 16-bit word each

struct FirmwareImage {
  std::string text;  // the image text; its size is the image length
  VectorTable vectors{};
};

// What a firmware file's name says about it.
struct FirmwareName {
  FixedText<kFirmwareLabelChars> label;
  uint8_t type = 0;  // instrument type number, 0 (UNKNOWN) when the name gives none
  int32_t version = 0;
};

// Checks the built-in image text against its published length and byte-value
// sum. Returns 0, or kErrImageCorrupt (-101).
int32_t BSLCheckBuiltInImage(std::string_view text);

// Converts the text of a TI-Text file (no I/O). Returns 1 and fills `image`,
// or kErrInvalidTIText (-100) and leaves `image` untouched. Rules:
//  - the text starts with "@" and holds a "q", which ends the data;
//  - each block is "@", a hexadecimal address (at most 0xFFFFF, even), only
//    blanks up to the line end, then data bytes as digit pairs, lowest address
//    first; characters other than hexadecimal digits between them are ignored;
//  - blocks at 0xFFE0 .. 0xFFFE fill the vector table (others stay 0xFFFF); a
//    leftover digit, or words past 0xFFFE, make the file invalid;
//  - blocks from 0xFA00 up to (not including) 0xFDFF are skipped;
//  - other blocks become image blocks; an odd byte count ends with 0xFF as the
//    high byte of the last word; a block may not run past 0xFFFFF;
//  - a file without a vector block is invalid.
// May throw std::bad_alloc.
int32_t BSLConvertTIText(FirmwareImage& image, std::string_view fileText);

// Label, instrument type and version from a file path (no I/O): the label is
// the name after the last "/" or "\", at most 64 characters, cut at ".txt";
// the type is the label's first token (up to a space, "-", "_" or the end, in
// upper case) matched against the instrument codes QV3 .. W4X (types 1 .. 15);
// the version is the decimal digits after the first space or "-" (at most 10
// digits, 0 when there are none or they do not fit); finally a last "-"
// between two digits becomes "." ("QV30 2-05.txt" gives "QV30 2.05", 3, 205).
void BSLNameFromPath(FirmwareName& name, std::string_view path);

// Loads a TI-Text firmware file into the loader's image. Returns 1 on success
// (image, vectors, length, label, type and version replaced; image-from-file
// set), kErrInvalidTIText (-100) for a file that is not valid TI-Text (also an
// empty, oversized, non-regular file, or one whose size changed while read),
// kErrOutOfMemory (-60), or the negated system error number when the file
// cannot be opened or read (-2 not found, -5 access denied). On any failure
// the loader's image and names are untouched.
int32_t BSLLoadTIFile(HostBSL& bsl, const char* path);

// Checks the loader's whole image against the instrument's memory before
// anything is erased: every word lies in its information memory, in the
// main flash from flashStart up to (not including) flashEnd, or in the vector
// segment below the table (0xFE00 .. 0xFFDF); none in the loader area
// 0xFA00 .. 0xFDFF or the vector table 0xFFE0 .. 0xFFFF; the blocks are well formed,
// and the reset vector (the table's last word) points at a word the image
// programs. Returns 1, or kErrInvalidTIText (the file does not fit this
// instrument; the reason is logged).
int32_t BSLCheckImageFits(HostBSL& bsl, const InstrumentIdentity& instrument);

}  // namespace varn

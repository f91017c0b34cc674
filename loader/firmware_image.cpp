// Firmware images: the built-in image check, TI-Text conversion, names from
// file paths, and loading a file.
#include "firmware_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "builtin_firmware.h"
#include "device_link.h"
#include "file_read.h"
#include "host_bsl.h"
#include "varn_results.h"

namespace varn {

namespace {

constexpr const char* kSource = "VarnBSL";
constexpr uint32_t kWordDigits = 4;
constexpr uint32_t kMaxVersionDigits = 10;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char UpperHex(char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; }

bool LooksLikeTIText(std::string_view text) {
  return !text.empty() && text[0] == '@' && text.find('q') != std::string_view::npos;
}

// One block of the file: its address and its data characters.
struct TIBlock {
  uint32_t address = 0;
  std::string_view data;
};

// Reads "@", the address and the rest of its line (only blanks allowed).
bool ParseBlock(std::string_view block, TIBlock* out) {
  size_t pos = 1;
  while (pos < block.size() && (block[pos] == ' ' || block[pos] == '\t')) ++pos;
  size_t digits = 0;
  uint32_t address = 0;
  for (; pos < block.size() && HexValue(block[pos]) >= 0; ++pos, ++digits) {
    address = address * 16 + static_cast<uint32_t>(HexValue(block[pos]));
    if (address > kMaxImageAddress) return false;
  }
  if (digits == 0) return false;
  while (pos < block.size() && (block[pos] == ' ' || block[pos] == '\t' || block[pos] == '\r')) {
    ++pos;
  }
  if (pos >= block.size() || block[pos] != '\n') return false;
  out->address = address;
  out->data = block.substr(pos + 1);
  return true;
}

// The hexadecimal digits of a block's data, upper case; everything else
// (blanks, line breaks, stray characters) is ignored.
std::string HexDigits(std::string_view data) {
  std::string digits;
  digits.reserve(data.size());
  for (char c : data) {
    if (HexValue(c) >= 0) digits.push_back(UpperHex(c));
  }
  return digits;
}

// A group d1 d2 d3 d4 holds the bytes d1d2 (low) and d3d4 (high).
uint32_t GroupValue(std::string_view g) {
  return static_cast<uint32_t>((HexValue(g[2]) << 12) | (HexValue(g[3]) << 8) |
                               (HexValue(g[0]) << 4) | HexValue(g[1]));
}

bool ConvertCodeBlock(const TIBlock& block, std::string* text) {
  std::string digits = HexDigits(block.data);
  // Half a byte means a damaged file: nothing to guess at.
  if (digits.size() % 2 != 0) return false;
  // An odd byte count: the last byte is paired with an erased high byte.
  if (digits.size() % kWordDigits != 0) digits.append("FF");
  const uint64_t bytes = digits.size() / 2;
  if (block.address + bytes > uint64_t{kMaxImageAddress} + 1) return false;
  char header[8];
  std::snprintf(header, sizeof header, "@%05X", block.address);
  text->append(header);
  for (size_t i = 0; i < digits.size(); i += kWordDigits) {
    text->append(digits, i + 2, 2);
    text->append(digits, i, 2);
  }
  return true;
}

// Vector words must fill whole words inside the 16-word table.
bool ConvertVectorBlock(const TIBlock& block, VectorTable* vectors) {
  std::string digits = HexDigits(block.data);
  if (digits.size() % kWordDigits != 0) return false;
  const size_t first = (block.address - kVectorTableStart) / 2;
  const size_t words = digits.size() / kWordDigits;
  if (first + words > kVectorWordCount) return false;
  for (size_t i = 0; i < words; ++i) {
    (*vectors)[first + i] = GroupValue(std::string_view(digits).substr(i * kWordDigits));
  }
  return true;
}

bool IsVectorBlock(uint32_t address) {
  return address >= kVectorTableStart && address <= kVectorTableLast;
}

bool IsLoaderArea(uint32_t address) {
  return address >= kLoaderAreaStart && address < kLoaderAreaSkipEnd;
}

// A code block may not run into the instrument's own loader or its vector
// table: it would overwrite the loader, or fail half-way on flash that the
// erase leaves alone, and leave an instrument that does not start.
bool RunsIntoProtectedArea(const TIBlock& block) {
  const size_t bytes = (HexDigits(block.data).size() + 1) / 2;
  const uint64_t end = static_cast<uint64_t>(block.address) + bytes;  // one past the last byte
  const bool intoLoader = block.address < kLoaderAreaStart && end > kLoaderAreaStart;
  const bool intoVectors = block.address < kVectorTableStart && end > kVectorTableStart;
  return intoLoader || intoVectors;
}

uint8_t TypeFromToken(std::string_view label) {
  std::string token(label.substr(0, label.find_first_of(" -_")));
  for (char& c : token) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return static_cast<uint8_t>(InstrumentTypeFromCode(token.c_str()));
}

int32_t VersionFromDigits(std::string_view label) {
  size_t from = label.find_first_of(" -");
  if (from == std::string_view::npos) return 0;
  int64_t value = 0;
  uint32_t digits = 0;
  for (size_t i = from + 1; i < label.size() && digits < kMaxVersionDigits; ++i) {
    if (!IsDigit(label[i])) continue;
    value = value * 10 + (label[i] - '0');
    ++digits;
  }
  return value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

void LogInvalid(HostBSL& bsl, const char* path, uint32_t start) {
  LogMessage(bsl.loaderLog, LOG_STEPS, kSource,
             "BSLLoadTIFile: file %s is not a valid TI-Text file (%d ms)", path,
             static_cast<int>(TickMs() - start));
}

// Above the loader's own area the vector segment holds code up to the vector
// table; the flash goes on at 0x10000 on instruments that have more.
constexpr uint32_t kVectorSegmentStart = 0xFE00;
constexpr size_t kImageHeaderChars = 6;  // "@" and five digits
constexpr size_t kImageWordChars = 4;

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool ParseImageHex(std::string_view digits, uint32_t* value) {
  uint32_t v = 0;
  for (char c : digits) {
    if (!IsUpperHexDigit(c)) return false;
    v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  *value = v;
  return true;
}

bool WordFits(const InstrumentIdentity& id, uint32_t address) {
  const uint32_t infoEnd = id.infoStart + id.infoSegments * id.infoSegmentSize;
  if (address >= id.infoStart && address + 1 < infoEnd) return true;
  if (address >= kLoaderAreaStart && address < kVectorSegmentStart) return false;
  if (address >= kVectorTableStart && address <= kVectorTableLast) return false;
  if (address >= kVectorSegmentStart && address < kVectorTableStart) return true;
  return address >= id.flashStart && address < id.flashEnd;
}

// The first reason the image does not fit, or null. *resetFound tells
// whether the reset vector's target is one of the image's words.
const char* ImageMisfit(std::string_view text, const InstrumentIdentity& id, uint32_t reset,
                        bool* resetFound) {
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t address = 0;
    if (text[pos] != '@' || text.size() - pos < kImageHeaderChars ||
        !ParseImageHex(text.substr(pos + 1, kImageHeaderChars - 1), &address) || address % 2 != 0) {
      return "a malformed block";
    }
    pos += kImageHeaderChars;
    for (; pos < text.size() && text[pos] != '@'; pos += kImageWordChars, address += 2) {
      uint32_t word = 0;
      if (text.size() - pos < kImageWordChars ||
          !ParseImageHex(text.substr(pos, kImageWordChars), &word)) {
        return "a malformed block";
      }
      if (!WordFits(id, address)) return "a word outside the instrument's flash";
      if (address == reset) *resetFound = true;
    }
  }
  return nullptr;
}

}  // namespace

int32_t BSLCheckImageFits(HostBSL& bsl, const InstrumentIdentity& instrument) {
  const uint32_t reset = bsl.image.vectors[kVectorWordCount - 1];
  bool resetFound = false;
  const char* misfit = ImageMisfit(bsl.image.text, instrument, reset, &resetFound);
  if (misfit == nullptr && !resetFound) misfit = "a reset vector that points at no word of it";
  if (misfit == nullptr) return kResultOk;
  LogMessage(bsl.loaderLog, LOG_ERRORS, kSource,
             "BSLCheckImageFits refused the image for %s (%s): it has %s",
             instrument.displayName.c_str(), bsl.firmwareLabel.c_str(), misfit);
  return kErrInvalidTIText;
}

int32_t BSLCheckBuiltInImage(std::string_view text) {
  uint32_t sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  bool intact = text.size() == kBuiltInImageLength && sum == kBuiltInImageByteSum;
  return intact ? kResultNone : kErrImageCorrupt;
}

int32_t BSLConvertTIText(FirmwareImage& image, std::string_view fileText) {
  if (!LooksLikeTIText(fileText)) return kErrInvalidTIText;
  const size_t end = fileText.find('q');
  FirmwareImage fresh;
  fresh.vectors.fill(kErasedWord);
  bool sawVectors = false;
  // Each block runs from its "@" to the next "@" or the "q".
  for (size_t at = 0; at < end;) {
    const size_t blockEnd = std::min(fileText.find('@', at + 1), end);
    TIBlock block;
    if (!ParseBlock(fileText.substr(at, blockEnd - at), &block)) return kErrInvalidTIText;
    // Words live at even addresses; an odd start cannot be programmed as words.
    if (block.address % 2 != 0) return kErrInvalidTIText;
    bool converted = true;
    if (IsVectorBlock(block.address)) {
      converted = ConvertVectorBlock(block, &fresh.vectors);
      sawVectors = true;
    } else if (!IsLoaderArea(block.address)) {
      converted = !RunsIntoProtectedArea(block) && ConvertCodeBlock(block, &fresh.text);
    }
    if (!converted) return kErrInvalidTIText;
    at = blockEnd;
  }
  if (!sawVectors) return kErrInvalidTIText;
  image = std::move(fresh);
  return kResultOk;
}

void BSLNameFromPath(FirmwareName& name, std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string label(file.substr(0, kFirmwareLabelChars));
  size_t txt = label.find(".txt");
  if (txt != std::string::npos) label.resize(txt);
  name.type = TypeFromToken(label);
  name.version = VersionFromDigits(label);
  size_t dash = label.rfind('-');
  if (dash != std::string::npos && dash > 0 && dash + 1 < label.size() &&
      IsDigit(label[dash - 1]) && IsDigit(label[dash + 1])) {
    label[dash] = '.';
  }
  name.label = label;
}

int32_t BSLLoadTIFile(HostBSL& bsl, const char* path) {
  const uint32_t start = TickMs();
  if (path == nullptr) return kErrMissingArgument;
  std::string fileText;
  int32_t sysError = 0;
  switch (ReadWholeFile(path, kMaxTITextFileBytes, &fileText, &sysError)) {
    case FileRead::kOk:
      break;
    case FileRead::kFailed:
      LogMessage(bsl.loaderLog, LOG_ERRORS, kSource,
                 "BSLLoadTIFile got error %d trying to open datafile %s", sysError, path);
      return -sysError;
    case FileRead::kUnacceptable:
      LogInvalid(bsl, path, start);
      return kErrInvalidTIText;
    case FileRead::kNoMemory:
      return kErrOutOfMemory;
  }
  if (!LooksLikeTIText(fileText)) return kErrInvalidTIText;
  FirmwareImage fresh;
  int32_t result = kErrInvalidTIText;
  try {
    result = BSLConvertTIText(fresh, fileText);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  if (result < 0) {
    LogInvalid(bsl, path, start);
    return result;
  }
  FirmwareName name;
  BSLNameFromPath(name, path);
  bsl.image = std::move(fresh);
  bsl.imageFromFile = true;
  bsl.firmwareLabel = name.label.view();
  bsl.firmwareType = name.type;
  bsl.firmwareVersion = name.version;
  LogMessage(bsl.loaderLog, LOG_STEPS, kSource, "BSLLoadTIFile loaded file %s (%d ms)", path,
             static_cast<int>(TickMs() - start));
  return kResultOk;
}

}  // namespace varn

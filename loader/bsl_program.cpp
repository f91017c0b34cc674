// Erasing and programming the instrument's flash through its loader.
#include <string_view>

#include "host_bsl.h"

namespace varn {

namespace {

constexpr const char* kSource = "VarnBSL";
constexpr uint32_t kSegmentsPerProgressCall = 10;
constexpr uint32_t kImageCharsPerProgressCall = 512;
constexpr uint32_t kVectorPauseMs = 50;
constexpr uint32_t kMsPerSecond = 1000;
constexpr uint32_t kAddressHeaderChars = 6;  // "@" and five digits
constexpr uint32_t kWordChars = 4;
// The loader's own area and the vectors above it are never erased; the flash
// goes on at 0x10000 on instruments that have more.
constexpr uint32_t kProtectedStart = 0xFA00;
constexpr uint32_t kProtectedLast = 0xFFFF;
constexpr uint32_t kUpperFlashStart = 0x10000;
constexpr uint32_t kAddressLimit = 0x100000;

bool IsProtected(uint32_t address) {
  return address >= kProtectedStart && address <= kProtectedLast;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Asks the application whether to go on; without a hook the answer is yes.
bool GoOn(HostBSL& bsl, uint32_t total, uint32_t done, int32_t phase, char operation) {
  if (!bsl.showProgress || !bsl.progressHook) return true;
  return bsl.progressHook(static_cast<int32_t>(total), static_cast<int32_t>(done), phase,
                          operation);
}

int32_t RepeatWords(HostBSL& bsl, char letter, const uint32_t* values, uint32_t count, char awaited,
                    bool fiveDigits) {
  int32_t result = kErrNoAnswerLastTry;
  BSLReply reply;
  for (uint32_t attempt = 0; attempt < bsl.tries && result <= 0; ++attempt) {
    result = BSLCommand(bsl, letter, values, count, awaited, &reply, fiveDigits);
  }
  return result;
}

int32_t RepeatText(HostBSL& bsl, char letter, std::string_view payload) {
  int32_t result = kErrNoAnswerLastTry;
  BSLReply reply;
  for (uint32_t attempt = 0; attempt < bsl.tries && result <= 0; ++attempt) {
    result = BSLCommand(bsl, letter, payload.data(), static_cast<uint32_t>(payload.size()), '\r',
                        &reply);
  }
  return result;
}

int32_t EraseSegment(HostBSL& bsl, uint32_t address, bool fiveDigits) {
  return RepeatWords(bsl, 'X', &address, 1, '\r', fiveDigits);
}

// The image must be whole blocks: an "@" header with five digits, then whole
// words. A block above 0xFFFF cannot be addressed by a four-digit loader:
// dropping its leading digit would program it at the wrong place.
int32_t CheckImage(std::string_view text, bool fiveDigits) {
  if (!text.empty() && text[0] != '@') return kErrImageCorrupt;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text.size() - pos < kAddressHeaderChars) return kErrImageCorrupt;
    std::string_view header = text.substr(pos + 1, kAddressHeaderChars - 1);
    for (char c : header) {
      if (!IsHexDigit(c)) return kErrImageCorrupt;
    }
    if (!fiveDigits && header[0] != '0') return kErrInvalidArgument;
    pos += kAddressHeaderChars;
    size_t digits = 0;
    for (; pos < text.size() && text[pos] != '@'; ++pos, ++digits) {
      if (!IsHexDigit(text[pos])) return kErrImageCorrupt;
    }
    if (digits % kWordChars != 0) return kErrImageCorrupt;
  }
  return kResultOk;
}

// The walk over the image: "@" headers become address commands, the words
// between them go out in "W" commands of at most 512 digits.
int32_t WalkImage(HostBSL& bsl, bool fiveDigits) {
  std::string_view text = bsl.image.text;
  const uint32_t length = static_cast<uint32_t>(text.size());
  int32_t result = kResultOk;
  uint32_t gathered = 0;
  uint32_t pos = 0;
  while (pos < length && result >= 0) {
    if (pos % kImageCharsPerProgressCall == 0 && !GoOn(bsl, length, pos, kProgressPhaseStep, 'W')) {
      return kErrCancelled;
    }
    if (text[pos] == '@') {
      if (gathered > 0) {
        result = RepeatText(bsl, 'W', {bsl.payloadBuffer, gathered});
        gathered = 0;
        if (result < 0) break;
      }
      std::string_view address = fiveDigits ? text.substr(pos + 1, 5) : text.substr(pos + 2, 4);
      pos += kAddressHeaderChars;
      result = RepeatText(bsl, '@', address);
    } else {
      bsl.payloadBuffer[gathered++] = text[pos++];
      if (gathered == kBSLMaxPayloadChars) {
        result = RepeatText(bsl, 'W', {bsl.payloadBuffer, gathered});
        gathered = 0;
      }
    }
  }
  if (result > 0 && gathered > 0) result = RepeatText(bsl, 'W', {bsl.payloadBuffer, gathered});
  return result;
}

}  // namespace

int32_t BSLEraseINFO(HostBSL& bsl, uint32_t address, uint32_t count, uint32_t step,
                     bool fiveDigits) {
  uint32_t start = TickMs();
  if (count == 0) return kErrInvalidArgument;
  int32_t result = kResultOk;
  uint32_t current = address;
  for (uint32_t segment = 0; segment < count && result >= 0; ++segment) {
    result = EraseSegment(bsl, current, fiveDigits);
    current += step;
  }
  long elapsedMs = static_cast<long>(TickMs() - start);
  if (result < 0) {
    LogMessage(bsl.loaderLog, LOG_ERRORS, kSource, "BSLEraseINFO failed with error %d (%ld ms)",
               result, elapsedMs);
  } else {
    LogMessage(bsl.loaderLog, LOG_STEPS, kSource,
               "BSLEraseINFO successful: %d segments @ %X (%ld ms)", static_cast<int>(count),
               address + count * step, elapsedMs);
  }
  return result;
}

int32_t BSLEraseFlash(HostBSL& bsl, uint32_t start, uint32_t end, bool fiveDigits) {
  uint32_t startMs = TickMs();
  if (IsProtected(start) || start >= end || end > kAddressLimit) return kErrInvalidArgument;
  const uint32_t total = (end - start) / kBSLSegmentBytes;
  int32_t result = kResultOk;
  uint32_t address = start;
  for (uint32_t segment = 0; address < end; ++segment) {
    if (segment % kSegmentsPerProgressCall == 0 &&
        !GoOn(bsl, total, (address - start) / kBSLSegmentBytes, kProgressPhaseStep, 'X')) {
      result = kErrCancelled;
      break;
    }
    result = EraseSegment(bsl, address, fiveDigits);
    if (result < 0) break;
    address += kBSLSegmentBytes;
    if (IsProtected(address)) address = kUpperFlashStart;
  }
  GoOn(bsl, total, total, kProgressPhaseEnd, 'X');
  long seconds = static_cast<long>((TickMs() - startMs) / kMsPerSecond);
  if (result < 0) {
    LogMessage(bsl.loaderLog, LOG_ERRORS, kSource, "BSLEraseFlash failed with error %d (%ld s)",
               result, seconds);
  } else {
    LogMessage(bsl.loaderLog, LOG_STEPS, kSource,
               "BSLEraseFlash successful: segment %X to %X (%ld s)", start, end, seconds);
  }
  return result;
}

int32_t BSLSendFirmware(HostBSL& bsl, bool fiveDigits) {
  uint32_t start = TickMs();
  int32_t result = CheckImage(bsl.image.text, fiveDigits);
  if (result > 0) {
    result = WalkImage(bsl, fiveDigits);
    const uint32_t length = static_cast<uint32_t>(bsl.image.text.size());
    GoOn(bsl, length, length, kProgressPhaseEnd, 'W');
  }
  int seconds = static_cast<int>((TickMs() - start) / kMsPerSecond);
  if (result < 0) {
    LogMessage(bsl.loaderLog, LOG_ERRORS, kSource, "BSLSendFirmware failed with error %d (%d s)",
               result, seconds);
  } else {
    LogMessage(bsl.loaderLog, LOG_STEPS, kSource, "BSLSendFirmware successful (%d s)", seconds);
  }
  return result;
}

int32_t BSLSendVectors(HostBSL& bsl) {
  PumpedSleep(kVectorPauseMs);
  int32_t result = RepeatWords(bsl, 'V', bsl.image.vectors.data(), kVectorWordCount, '+', false);
  if (result < 0) {
    LogMessage(bsl.loaderLog, LOG_ERRORS, kSource, "BSLSendVectors failed with error %d", result);
  } else {
    LogMessage(bsl.loaderLog, LOG_STEPS, kSource, "BSLSendVectors successful");
  }
  return result;
}

}  // namespace varn

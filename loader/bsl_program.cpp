// Erasing and programming the instrument's flash through its loader.
#include <cstdio>
#include <string_view>

#include "device_answers.h"
#include "host_bsl.h"

namespace varn {

namespace {

constexpr const char* kSource = "VarnBSL";
constexpr uint32_t kSegmentsPerProgressCall = 10;
constexpr uint32_t kImageCharsPerProgressCall = 512;
constexpr uint32_t kVectorPauseMs = 50;
constexpr uint32_t kFirmwareBaud = 9600;  // the firmware's own rate after a restart
constexpr uint32_t kIdentityTimeoutMs = 500;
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

// Before a command goes out again: late or damaged bytes of the last reply
// have time to arrive and are dropped, so they can't answer the next try.
void PrepareRetry(HostBSL& bsl) {
  VSPause(bsl, kBSLRetryPauseMs);
  VSPurge(bsl, 1);
}

// Commands that may simply be repeated: "X" (erasing twice is harmless) and
// "@" (it only sets the address).
int32_t RepeatWords(HostBSL& bsl, char letter, const uint32_t* values, uint32_t count, char awaited,
                    bool fiveDigits) {
  int32_t result = kErrNoAnswerLastTry;
  BSLReply reply;
  for (uint32_t attempt = 0; attempt < kBSLFrameTries && result <= 0; ++attempt) {
    if (attempt > 0) PrepareRetry(bsl);
    result = BSLCommand(bsl, letter, values, count, awaited, &reply, fiveDigits);
  }
  return result;
}

int32_t RepeatText(HostBSL& bsl, char letter, std::string_view payload) {
  int32_t result = kErrNoAnswerLastTry;
  BSLReply reply;
  for (uint32_t attempt = 0; attempt < kBSLFrameTries && result <= 0; ++attempt) {
    if (attempt > 0) PrepareRetry(bsl);
    result = BSLCommand(bsl, letter, payload.data(), static_cast<uint32_t>(payload.size()), '\r',
                        &reply);
  }
  return result;
}

int32_t EraseSegment(HostBSL& bsl, uint32_t address, bool fiveDigits) {
  return RepeatWords(bsl, 'X', &address, 1, '\r', fiveDigits);
}

// "@" with the address as the image text gives it (five digits, or the last
// four for a four-digit loader).
int32_t SetAddress(HostBSL& bsl, uint32_t address, bool fiveDigits) {
  char digits[8];
  std::snprintf(digits, sizeof digits, fiveDigits ? "%05X" : "%04X", address);
  return RepeatText(bsl, '@', digits);
}

// A clean refusal tells that the loader read the frame and did not program
// it; a damaged or missing reply leaves that open.
bool CleanRefusal(const BSLReply& reply) {
  return reply.length > 0 && (reply.text[0] == '-' || reply.text[0] == '?');
}

// One "W" frame whose first word belongs at `address`. The loader moves its
// write address on with every frame it programs, and a reply that is not
// "+" does not tell whether it did: each retry first sets the frame's own
// address again, so no word can land anywhere else. A loader that keeps
// refusing fails the frame; *mayBeWritten then tells whether a try got a
// reply that leaves open whether the words went in (and are now refused as
// already programmed).
int32_t SendFrame(HostBSL& bsl, uint32_t address, std::string_view words, bool fiveDigits,
                  bool* mayBeWritten) {
  int32_t result = kErrNoAnswerLastTry;
  BSLReply reply;
  for (uint32_t attempt = 0; attempt < kBSLFrameTries && result <= 0; ++attempt) {
    if (attempt > 0) {
      PrepareRetry(bsl);
      result = SetAddress(bsl, address, fiveDigits);
      if (result < 0) return result;
    }
    result = BSLCommand(bsl, 'W', words.data(), static_cast<uint32_t>(words.size()), '\r', &reply);
    if (result <= 0) {
      if (!CleanRefusal(reply)) *mayBeWritten = true;
      LogMessage(bsl.loaderLog, LOG_VERBOSE, kSource,
                 "BSLSendFirmware got no acknowledgement for the words at %X (try %u)", address,
                 attempt + 1);
    }
  }
  return result;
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

uint32_t HexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  return value;
}

// The walk over the image: "@" headers become address commands, the words
// between them go out in "W" commands of at most 512 digits. *mayBeWritten
// as for SendFrame, for the frame that failed.
int32_t WalkImage(HostBSL& bsl, bool fiveDigits, bool* mayBeWritten) {
  std::string_view text = bsl.image.text;
  const uint32_t length = static_cast<uint32_t>(text.size());
  int32_t result = kResultOk;
  uint32_t gathered = 0;
  uint32_t frameAddress = 0;  // where the gathered words belong
  uint32_t pos = 0;
  auto flush = [&]() {
    std::string_view words{bsl.payloadBuffer, gathered};
    *mayBeWritten = false;
    result = SendFrame(bsl, frameAddress, words, fiveDigits, mayBeWritten);
    frameAddress += gathered / kWordChars * 2;
    gathered = 0;
  };
  while (pos < length && result >= 0) {
    if (pos % kImageCharsPerProgressCall == 0 && !GoOn(bsl, length, pos, kProgressPhaseStep, 'W')) {
      return kErrCancelled;
    }
    if (text[pos] == '@') {
      if (gathered > 0) {
        flush();
        if (result < 0) break;
      }
      frameAddress = HexValue(text.substr(pos + 1, kAddressHeaderChars - 1));
      pos += kAddressHeaderChars;
      result = SetAddress(bsl, frameAddress, fiveDigits);
    } else {
      bsl.payloadBuffer[gathered++] = text[pos++];
      if (gathered == kBSLMaxPayloadChars) flush();
    }
  }
  if (result > 0 && gathered > 0) flush();
  return result;
}

// Erases the main flash segments from `start` while below `end`, skipping
// the loader's area; with `progress` the application hears of every tenth.
int32_t EraseMain(HostBSL& bsl, uint32_t start, uint32_t end, bool fiveDigits, bool progress) {
  const uint32_t total = (end - start) / kBSLSegmentBytes;
  uint32_t address = start;
  for (uint32_t segment = 0; address < end; ++segment) {
    if (progress && segment % kSegmentsPerProgressCall == 0 &&
        !GoOn(bsl, total, (address - start) / kBSLSegmentBytes, kProgressPhaseStep, 'X')) {
      return kErrCancelled;
    }
    int32_t result = EraseSegment(bsl, address, fiveDigits);
    if (result < 0) return result;
    address += kBSLSegmentBytes;
    if (IsProtected(address)) address = kUpperFlashStart;
  }
  return kResultOk;
}

// Erases again what the last erase calls cleared, before an upload starts
// over. False when no main flash erase was recorded.
bool CanEraseAgain(const HostBSL& bsl) { return bsl.flashEraseEnd > bsl.flashEraseStart; }

int32_t EraseAgain(HostBSL& bsl, bool fiveDigits) {
  int32_t result = kResultOk;
  for (uint32_t segment = 0; segment < bsl.infoEraseCount && result >= 0; ++segment) {
    result = EraseSegment(bsl, bsl.infoEraseStart + segment * bsl.infoEraseStep, fiveDigits);
  }
  if (result < 0) return result;
  return EraseMain(bsl, bsl.flashEraseStart, bsl.flashEraseEnd, fiveDigits, false);
}

// Uploads the image, erasing again and starting over when a frame may have
// been programmed before the loader refused it.
int32_t UploadImage(HostBSL& bsl, bool fiveDigits) {
  int32_t result = kResultOk;
  for (uint32_t restart = 0;; ++restart) {
    bool mayBeWritten = false;
    result = WalkImage(bsl, fiveDigits, &mayBeWritten);
    if (result >= 0 || result == kErrCancelled || !mayBeWritten || !CanEraseAgain(bsl) ||
        restart == kBSLUploadRestarts) {
      return result;
    }
    LogMessage(bsl.loaderLog, LOG_STEPS, kSource,
               "BSLSendFirmware erases again and starts over (restart %u)", restart + 1);
    result = EraseAgain(bsl, fiveDigits);
    if (result < 0) return result;
  }
}

enum class RestartCheck { kNewFirmware, kNoIdentity, kSilence };

// Asks the firmware's identity query at the firmware's rate, a few times
// while the instrument may still be restarting. kNewFirmware when an identity
// line ("FH 1.10") came back; kSilence when not one byte came.
RestartCheck CheckNewFirmware(HostBSL& bsl) {
  constexpr std::string_view kIdentityQuery = "get -ver\r";
  constexpr uint32_t kIdentityAnswerChars = 40;
  bool heard = false;
  for (uint32_t check = 0; check < kBSLRestartChecks; ++check) {
    VSPause(bsl, kBSLRestartCheckMs);
    if (VSHostBaud(bsl, kFirmwareBaud) < 0) break;
    VSPurge(bsl, 1);
    uint32_t written = 0;
    if (VSWrite(bsl, kIdentityQuery.data(), static_cast<uint32_t>(kIdentityQuery.size()),
                &written) < 0) {
      break;
    }
    char answer[kIdentityAnswerChars + 1] = {};
    uint32_t length = 0;
    VSWait(bsl, kIdentityTimeoutMs, '>');
    if (VSRead(bsl, answer, kIdentityAnswerChars, &length) < 0) length = 0;
    answer[length] = '\0';
    heard = heard || length > 0;
    FixedText<20> code;
    int32_t version = 0;
    const char* line = AfterFirstCR(answer);
    if (line != answer && ParseIdentityLine(line, &code, &version) >= 3) {
      return RestartCheck::kNewFirmware;
    }
  }
  return heard ? RestartCheck::kNoIdentity : RestartCheck::kSilence;
}

// Back at the loader's rate after the identity query; a carriage return
// ends whatever the loader made of the query, so the next frame starts clean.
void ReturnToLoader(HostBSL& bsl) {
  VSHostBaud(bsl, bsl.loaderBaud != 0 ? bsl.loaderBaud : kFirmwareBaud);
  uint32_t written = 0;
  VSWrite(bsl, "\r", 1, &written);
  PrepareRetry(bsl);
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
  if (result >= 0) {
    bsl.infoEraseStart = address;
    bsl.infoEraseCount = count;
    bsl.infoEraseStep = step;
  }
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
  int32_t result = EraseMain(bsl, start, end, fiveDigits, true);
  if (result >= 0) {
    bsl.flashEraseStart = start;
    bsl.flashEraseEnd = end;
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
    result = UploadImage(bsl, fiveDigits);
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
  VSPause(bsl, kVectorPauseMs);
  int32_t result = kErrNoAnswerLastTry;
  BSLReply reply;
  uint32_t silentRounds = 0;
  for (uint32_t attempt = 0; attempt < kBSLFrameTries && result <= 0; ++attempt) {
    if (attempt > 0) {
      // A damaged "+" may hide a loader that took the vectors and restarted.
      RestartCheck check = CheckNewFirmware(bsl);
      if (check == RestartCheck::kNewFirmware) {
        LogMessage(bsl.loaderLog, LOG_STEPS, kSource,
                   "BSLSendVectors found the new firmware running");
        result = kResultOk;
        break;
      }
      silentRounds = check == RestartCheck::kSilence && reply.length == 0 ? silentRounds + 1 : 0;
      if (silentRounds == kBSLSilentVectorRounds) {
        LogMessage(bsl.loaderLog, LOG_ERRORS, kSource,
                   "BSLSendVectors heard nothing from the instrument %u times", silentRounds);
        break;
      }
      ReturnToLoader(bsl);
    }
    result = BSLCommand(bsl, 'V', bsl.image.vectors.data(), kVectorWordCount, '+', &reply, false);
  }
  if (result < 0) {
    LogMessage(bsl.loaderLog, LOG_ERRORS, kSource, "BSLSendVectors failed with error %d", result);
  } else {
    LogMessage(bsl.loaderLog, LOG_STEPS, kSource, "BSLSendVectors successful");
  }
  return result;
}

}  // namespace varn

// The loader link: construction, command framing and exchange, starting the
// loader through the firmware, and connecting to it.
#include "host_bsl.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string_view>

#include "bsl_frame.h"
#include "builtin_firmware.h"

namespace varn {

namespace {

// Source name given with every log line this file writes, so the loader's messages can be picked
// out of a shared log.
constexpr const char* kSource = "VarnBSL";

// The firmware only understands its boot command at its own rate.
constexpr uint32_t kBootBaud = 9600;
constexpr const char* kBootWord = "ZUPH";
constexpr uint32_t kBootPauseMs = 750;  // the firmware hands over to the loader
constexpr uint32_t kPromptPauseMs = 100;
constexpr uint32_t kConnectPauseMs = 100;
constexpr uint32_t kOpenSettleMs = 1000;
constexpr uint32_t kCheckSettleMs = 1000;
constexpr uint32_t kDisconnectPauseMs = 100;
// SendAndListen reads at most this many characters, which leaves room in Handshake::text for the
// terminator it writes after the read.
constexpr uint32_t kHandshakeChars = 31;  // read at most, per handshake step

// Holds one handshake answer; view() covers only the characters read, so Contains never matches
// leftovers from an earlier answer, because SendAndListen resets the record first.
struct Handshake {
  char text[kHandshakeChars + 1] = {};
  uint32_t length = 0;

  std::string_view view() const { return {text, length}; }
  bool Contains(std::string_view what) const { return view().find(what) != std::string_view::npos; }
};

// An attempt's result and whether further attempts are pointless.
struct Attempt {
  int32_t result;
  // True for outcomes that another try cannot change (transport failures, a missing loader, a
  // loader already running, success); false for answers worth another try.
  bool stop;
};

// Sends all of `text`; a short write counts as a failed one.
int32_t SendText(HostBSL& bsl, std::string_view text) {
  uint32_t written = 0;
  int32_t result = VSWrite(bsl, text.data(), static_cast<uint32_t>(text.size()), &written);
  if (result < 0) return result;
  // A partial write is reported as kErrPortClosed, the same as a closed port, so callers see one
  // failure code for both.
  return written == text.size() ? kResultOk : kErrPortClosed;
}

// Discards stale input, sends `text`, waits `pauseMs` and reads what came.
int32_t SendAndListen(HostBSL& bsl, std::string_view text, uint32_t pauseMs, Handshake* answer) {
  // Stale input is purged first so an echo or a late answer from the previous step cannot satisfy
  // the next Contains check.
  VSPurge(bsl, 1);
  *answer = Handshake{};
  int32_t result = SendText(bsl, text);
  if (result < 0) return result;
  VSPause(bsl, pauseMs);
  result = VSRead(bsl, answer->text, kHandshakeChars, &answer->length);
  if (result < 0) {
    // On a failed read the length is cleared so the answer reads as empty rather than holding
    // whatever the driver left.
    answer->length = 0;
    return result;
  }
  answer->text[answer->length] = '\0';
  return kResultOk;
}

int32_t SetRate(HostBSL& bsl, uint32_t baud) {
  int32_t result = VSHostBaud(bsl, baud);
  // Any non-negative driver result is folded into kResultOk.
  return result < 0 ? result : kResultOk;
}

Attempt InvocationAttempt(HostBSL& bsl, uint32_t loaderBaud) {
  // When the loader rate is 9600 the whole handshake stays at one rate, so no switch is made here
  // or before the prompt.
  if (loaderBaud != kBootBaud) {
    int32_t rate = SetRate(bsl, kBootBaud);
    if (rate < 0) return {rate, true};
  }
  char boot[16];
  std::snprintf(boot, sizeof boot, "boot %s\r", kBootWord);
  Handshake answer;
  int32_t result = SendAndListen(bsl, boot, kBootPauseMs, &answer);
  if (result < 0) return {result, true};
  // The order of these checks decides the outcome: "ERROR" may be retried, "VarnBSL MISSING" ends
  // all attempts, and "?\r" means the loader already runs, which BSLInvocation turns into success;
  // only a silent line is retried as kErrNoLoader.
  if (answer.Contains("ERROR")) return {kErrLoaderUnexpected, false};
  if (answer.Contains("VarnBSL MISSING")) return {kErrNoLoader, true};
  if (answer.Contains("?\r")) return {kErrLoaderActive, true};
  if (answer.length == 0) return {kErrNoLoader, false};

  if (loaderBaud != kBootBaud) {
    int32_t rate = SetRate(bsl, loaderBaud);
    if (rate < 0) return {rate, true};
  }
  result = SendAndListen(bsl, "\r", kPromptPauseMs, &answer);
  if (result < 0) return {result, true};
  // The "$" prompt must be the very first character read; anything else counts as no loader and
  // may be retried.
  if (answer.length == 0 || answer.text[0] != '$') return {kErrNoLoader, false};

  result = SendAndListen(bsl, "P", kConnectPauseMs, &answer);
  if (result < 0) return {result, true};
  if (answer.Contains("#")) return {kResultOk, true};
  return {kErrLoaderUnexpected, false};
}

// One exchange of the framed command in the command buffer. Returns the
// transport result: 1, or the first failure; -21 when nothing came back.
int32_t Exchange(HostBSL& bsl, uint32_t frameLength, char awaited, BSLReply* reply) {
  *reply = BSLReply{};
  // Timing starts before the purge, so elapsedMs covers purge, write, wait and read.
  uint32_t start = TickMs();
  VSPurge(bsl, 1);
  int32_t transport = kResultOk;
  uint32_t written = 0;
  int32_t result = VSWrite(bsl, bsl.commandBuffer, frameLength, &written);
  if (result < 0 || written != frameLength) {
    transport = result < 0 ? result : kErrPortClosed;
    LogMessage(bsl.loaderLog, LOG_ERRORS, kSource,
               "BSLCommand got unexpected response (%d) from DCommWrite", result);
  } else if ((result = VSWait(bsl, kBSLReplyTimeoutMs, awaited)) < 0) {
    transport = result;
    LogMessage(bsl.loaderLog, LOG_ERRORS, kSource,
               "BSLCommand got unexpected response (%d) from DCommWait", result);
  } else if ((result = VSRead(bsl, reply->text, kBSLReplyChars, &reply->length)) < 0) {
    transport = result;
    reply->length = 0;
    LogMessage(bsl.loaderLog, LOG_ERRORS, kSource,
               "BSLCommand got unexpected response (%d) from DCommRead", result);
  }
  reply->text[reply->length] = '\0';
  // Whatever happened before, an exchange that yields no characters reports kErrPortClosed, and a
  // failed write always ends here because nothing is read.
  if (reply->length == 0) transport = kErrPortClosed;
  reply->elapsedMs = TickMs() - start;
  return transport;
}

// Answer to a "g" from the current pass, or its error.
int32_t QueryVersion(HostBSL& bsl) {
  BSLReply reply;
  // The text form accepts a null payload only for "g"; the reply is awaited up to a carriage
  // return, and a positive reply length is then parsed, so the result is a positive version or an
  // error.
  int32_t result = BSLCommand(bsl, 'g', nullptr, 0, '\r', &reply);
  if (result < 0) return result;
  return BSLParseVersion({reply.text, reply.length});
}

}  // namespace

HostBSL::HostBSL(MessageLog* messageLog) : SerialPort(messageLog), loaderLog(messageLog) {
  firmwareLabel = kBuiltInFirmwareLabel;
  firmwareType = kBuiltInFirmwareType;
  firmwareVersion = kBuiltInFirmwareVersion;
  std::copy(kBuiltInVectors, kBuiltInVectors + kBuiltInVectorCount, image.vectors.begin());
  // Assigning the text can throw std::bad_alloc; catching it keeps the constructor from throwing,
  // and status -60 then skips the length and sum check.
  try {
    image.text.assign(kBuiltInImageText, kBuiltInImageTextChars);
  } catch (const std::bad_alloc&) {
    status = kErrOutOfMemory;
    return;
  }
  status = BSLCheckBuiltInImage(image.text);
}

// BSLDisconnect does nothing when no port is open, so destroying an unconnected object is
// harmless.
HostBSL::~HostBSL() { BSLDisconnect(*this); }

// The sum covers the letter, the payload and the period and is taken modulo 0xFFFF, not 0x10000.
// Example: "g" with no payload gives 0x67 + 0x2E = 0x95, framed as "g.0095\r".
uint16_t BSLChecksum(char letter, std::string_view payload) {
  constexpr uint32_t kChecksumModulus = 0xFFFF;
  uint32_t sum = static_cast<unsigned char>(letter) + static_cast<unsigned char>('.');
  for (char c : payload) sum += static_cast<unsigned char>(c);
  return static_cast<uint16_t>(sum % kChecksumModulus);
}

int32_t BSLFrame(char letter, std::string_view payload, char* out, uint32_t capacity) {
  constexpr uint32_t kTrailerChars = 6;  // ".", four digits, carriage return
  // Counts the letter, payload, six trailer characters and the terminator snprintf writes; the
  // 64-bit sum cannot wrap. A 512-character payload needs 520 of the 544 bytes and returns a
  // 519-character frame.
  uint64_t needed = 1 + payload.size() + kTrailerChars + 1;
  if (needed > capacity) return kErrInvalidArgument;
  out[0] = letter;
  std::copy(payload.begin(), payload.end(), out + 1);
  int written = std::snprintf(out + 1 + payload.size(), kTrailerChars + 1, "%c%04X\r", '.',
                              BSLChecksum(letter, payload));
  return static_cast<int32_t>(1 + payload.size() + written);
}

int32_t BSLFormatWords(const uint32_t* values, uint32_t count, bool fiveDigits, char* out,
                       uint32_t capacity) {
  uint32_t length = 0;
  // An empty string results for a count of 0, with length 0; capacity must be at least 1.
  out[0] = '\0';
  for (uint32_t i = 0; i < count; ++i) {
    char* at = out + length;
    size_t room = capacity - length;
    int written = fiveDigits ? std::snprintf(at, room, "%05X", values[i])
                             : std::snprintf(at, room, "%04X", values[i]);
    // A result at or above the remaining room means snprintf truncated. The widths are minimums,
    // so a value above 0xFFFF prints five or more digits even in four-digit form.
    if (written < 0 || static_cast<uint32_t>(written) >= capacity - length) {
      return kErrInvalidArgument;
    }
    length += static_cast<uint32_t>(written);
  }
  return static_cast<int32_t>(length);
}

int32_t BSLClassifyReply(const BSLReply& reply, int32_t transport, bool wordForm) {
  // Only the first character classifies the reply.
  char first = reply.length > 0 ? reply.text[0] : '\0';
  if (first == '+') return static_cast<int32_t>(reply.length);
  // The word form reports -1 for every reply not starting with "+", transport failures included;
  // the text form passes a transport error through unless the loader clearly refused.
  if (wordForm || first == '-' || first == '?') return kErrRefused;
  return transport < 0 ? transport : kErrRefused;
}

int32_t BSLParseVersion(std::string_view answer) {
  // Nine digits keep version * 10 within int32_t (999999999 fits). Example: "+112\r" gives 112,
  // while "+", "+0" or ten digits give kErrNotRecognised.
  constexpr size_t kMaxVersionDigits = 9;
  // "ERROR" anywhere in the answer wins over a leading "+".
  if (answer.find("ERROR") != std::string_view::npos) return kErrLoaderUnexpected;
  if (answer.empty() || answer[0] != '+') return kErrNotRecognised;
  int32_t version = 0;
  size_t digits = 0;
  for (size_t i = 1; i < answer.size() && answer[i] >= '0' && answer[i] <= '9'; ++i) {
    if (++digits > kMaxVersionDigits) return kErrNotRecognised;
    version = version * 10 + (answer[i] - '0');
  }
  return version > 0 ? version : kErrNotRecognised;
}

int32_t BSLCommand(HostBSL& bsl, char letter, const uint32_t* values, uint32_t count, char awaited,
                   BSLReply* reply, bool fiveDigits) {
  if (!bsl.portOpen) return kErrPortClosed;
  if (count > kBSLMaxWordValues) return kErrInvalidArgument;
  if (reply == nullptr || (values == nullptr && count > 0)) return kErrMissingArgument;
  char payload[kBSLBufferBytes];
  // The payload must leave room for the frame: 1 + payload + 7 must not exceed 544, so at most 536
  // characters. Example: 128 four-digit words take 512 and fit, 107 five-digit words take 535 and
  // fit, and 108 take 540, which BSLFrame rejects with -11.
  int32_t length = BSLFormatWords(values, count, fiveDigits, payload, sizeof payload);
  if (length < 0) return length;
  int32_t frame =
      BSLFrame(letter, {payload, static_cast<size_t>(length)}, bsl.commandBuffer, kBSLBufferBytes);
  if (frame < 0) return frame;
  int32_t transport = Exchange(bsl, static_cast<uint32_t>(frame), awaited, reply);
  return BSLClassifyReply(*reply, transport, true);
}

int32_t BSLCommand(HostBSL& bsl, char letter, const char* payload, uint32_t length, char awaited,
                   BSLReply* reply) {
  if (!bsl.portOpen) return kErrPortClosed;
  if (length > kBSLMaxPayloadChars) return kErrInvalidArgument;
  // A null payload is accepted only for "g" with length 0.
  if (reply == nullptr || (payload == nullptr && (letter != 'g' || length > 0))) {
    return kErrMissingArgument;
  }
  std::string_view text =
      payload == nullptr ? std::string_view{} : std::string_view{payload, length};
  int32_t frame = BSLFrame(letter, text, bsl.commandBuffer, kBSLBufferBytes);
  if (frame < 0) return frame;
  int32_t transport = Exchange(bsl, static_cast<uint32_t>(frame), awaited, reply);
  return BSLClassifyReply(*reply, transport, false);
}

int32_t BSLInvocation(HostBSL& bsl, uint32_t loaderBaud) {
  // Starting at kErrNoAnswerLastTry makes a tries value of 0 return -22 without sending anything.
  int32_t result = kErrNoAnswerLastTry;
  uint32_t attempts = 0;
  while (attempts < bsl.tries) {
    ++attempts;
    Attempt attempt = InvocationAttempt(bsl, loaderBaud);
    result = attempt.result;
    if (attempt.stop) break;
  }
  // A loader found already running counts as a successful invocation.
  if (result == kErrLoaderActive) {
    LogMessage(bsl.loaderLog, LOG_STEPS, kSource, "BSLInvocation found the VarnBSL already active");
    return kResultOk;
  }
  if (result > 0) {
    LogMessage(bsl.loaderLog, LOG_STEPS, kSource, "BSLInvocation successful (%d tries)",
               static_cast<int>(attempts));
  } else {
    LogMessage(bsl.loaderLog, LOG_ERRORS, kSource, "BSLInvocation failed with error %d", result);
  }
  return result;
}

int32_t BSLCheck(HostBSL& bsl, const char* portName, uint32_t loaderBaud) {
  // A closed port is opened directly at the loader rate; an open one is switched to it.
  if (!bsl.portOpen) {
    int32_t opened = VSOpen(bsl, portName, loaderBaud);
    if (opened < 0) {
      LogMessage(bsl.loaderLog, LOG_ERRORS, kSource,
                 "BSLCheck received error while opening serial port (%d)", opened);
      return opened;
    }
    bsl.portOpen = true;
  } else {
    int32_t rate = SetRate(bsl, loaderBaud);
    if (rate < 0) return rate;
  }
  VSPause(bsl, kCheckSettleMs);
  Handshake answer;
  int32_t result = SendAndListen(bsl, "\r", kPromptPauseMs, &answer);
  if (result < 0) return result;
  // "?\r" (loader active) is tested before "$" (waiting), so an answer holding both reports
  // active.
  if (answer.Contains("?\r")) {
    LogMessage(bsl.loaderLog, LOG_STEPS, kSource, "BSLCheck found the VarnBSL already active");
    return kErrLoaderActive;
  }
  if (answer.Contains("$")) {
    LogMessage(bsl.loaderLog, LOG_STEPS, kSource,
               "BSLCheck found the VarnBSL waiting for a connection");
    return kErrLoaderWaiting;
  }
  LogMessage(bsl.loaderLog, LOG_VERBOSE, kSource,
             "BSLCheck didn't get a response from the VarnBSL");
  return kErrPortClosed;
}

int32_t BSLConnect(HostBSL& bsl, const char* portName, uint32_t loaderBaud, bool showProgress,
                   uint32_t tries) {
  if (portName == nullptr || portName[0] == '\0') return kErrMissingArgument;
  bsl.showProgress = showProgress;
  bsl.tries = tries;
  bsl.loaderBaud = loaderBaud;
  // Clearing the erase counts marks no erase as recorded for this connection.
  bsl.infoEraseCount = 0;
  bsl.flashEraseEnd = 0;
  int32_t result = VSOpen(bsl, portName, kBootBaud);
  if (result < 0) {
    LogMessage(bsl.loaderLog, LOG_ERRORS, kSource,
               "BSLConnect received error while opening serial port (%d)", result);
    return result;
  }
  bsl.portOpen = true;
  VSPause(bsl, kOpenSettleMs);

  result = kErrNoAnswerLastTry;
  // Each pass runs BSLInvocation, which itself makes up to tries attempts, so tries 3 allows up to
  // nine invocation attempts.
  for (uint32_t pass = 0; pass < tries; ++pass) {
    result = BSLInvocation(bsl, loaderBaud);
    // The loader may already run (an interrupted update): then talk to it.
    if (result < 0 && BSLCheck(bsl, portName, loaderBaud) != kErrLoaderActive) break;
    // A failed version query leads to another pass; the last pass's error is what is returned.
    result = QueryVersion(bsl);
    if (result > 0) {
      bsl.loaderVersion = result;
      break;
    }
  }
  if (result < 0) {
    // Every failure closes the port again, including tries 0 (result -22).
    BSLDisconnect(bsl);
    LogMessage(bsl.loaderLog, LOG_ERRORS, kSource,
               "BSLConnect failed to connect to device (error %d)", result);
  } else {
    LogMessage(bsl.loaderLog, LOG_STEPS, kSource,
               "BSLConnect connected to device running VarnBSL version %d", result);
  }
  return result;
}

int32_t BSLDisconnect(HostBSL& bsl) {
  if (!bsl.portOpen) return kResultNone;
  int32_t result = VSClose(bsl);
  // portOpen is cleared even when VSClose fails, so the destructor does not try to close again.
  bsl.portOpen = false;
  VSPause(bsl, kDisconnectPauseMs);
  return result;
}

}  // namespace varn

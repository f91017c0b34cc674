// Loader command pieces on byte strings: framing, check sum, reply
// classification, version answers; and the object's state without a port.
#include "bsl_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "builtin_firmware.h"
#include "host_bsl.h"

namespace varn {
namespace {

// An error from BSLFrame (a negative length) gives an empty string, so a refused frame compares
// equal to "".
std::string Frame(char letter, std::string_view payload) {
  char out[kBSLBufferBytes * 2];
  int32_t length = BSLFrame(letter, payload, out, sizeof out);
  return length < 0 ? std::string() : std::string(out, static_cast<size_t>(length));
}

// Formats the values as hex words, then frames that payload; a formatting error gives an empty
// string, not a frame.
std::string WordFrame(char letter, std::vector<uint32_t> values, bool fiveDigits) {
  char payload[kBSLBufferBytes];
  int32_t length = BSLFormatWords(values.data(), static_cast<uint32_t>(values.size()), fiveDigits,
                                  payload, sizeof payload);
  if (length < 0) return {};
  return Frame(letter, {payload, static_cast<size_t>(length)});
}

TEST(BSLFrameTest, FramesMatchTheLoaderExamples) {
  // A frame is the letter, the payload, '.', four hex check-sum digits and a CR; the sum covers
  // the letter, the payload and the '.': 'g' 103 + '.' 46 = 149 = 0x0095.
  EXPECT_EQ(Frame('g', ""), "g.0095\r");
  // 'X' 88 + '1' 49 + three '0' 144 + '.' 46 = 327 = 0x0147.
  EXPECT_EQ(WordFrame('X', {0x1000}, false), "X1000.0147\r");
  EXPECT_EQ(Frame('@', "1200"), "@1200.0131\r");
  // The width is a minimum: a five-digit value is never cut to four.
  EXPECT_EQ(WordFrame('X', {0x10000}, false), WordFrame('X', {0x10000}, true));
  EXPECT_EQ(WordFrame('X', {0x10000}, false).substr(0, 6), "X10000");
  // In the five-digit form a four-digit value is padded with a leading zero.
  EXPECT_EQ(WordFrame('X', {0x2100}, true).substr(0, 6), "X02100");
  // Several values follow each other with no separator.
  EXPECT_EQ(WordFrame('V', {0x1200, 0xFFFF}, false).substr(0, 9), "V1200FFFF");
}

TEST(BSLFrameTest, CheckSumIsTakenModulo65535) {
  // 'W' + 911 'F' + 34 '0' + '.' add up to exactly 65535.
  std::string payload = std::string(911, 'F') + std::string(34, '0');
  // The sum 65535 gives 0, so the check sum is taken modulo 65535, not 65536.
  EXPECT_EQ(BSLChecksum('W', payload), 0);
  EXPECT_EQ(BSLChecksum('W', payload + "\x01"), 1);
  // The check sum comes right after the payload, so the rest of the frame from there is ".0000\r".
  EXPECT_EQ(Frame('W', payload).substr(1 + payload.size()), ".0000\r");
}

TEST(BSLFrameTest, RefusesWhatDoesNotFitTheBuffer) {
  char out[16];
  // Nine payload characters make 1 + 9 + 1 + 4 + 1 = 16 frame characters, which with the
  // terminator overflow 16 bytes; eight make 15.
  EXPECT_EQ(BSLFrame('W', "012345678", out, sizeof out), kErrInvalidArgument);
  EXPECT_EQ(BSLFrame('W', "01234567", out, sizeof out), 15);  // and a terminator
  std::vector<uint32_t> values(kBSLMaxWordValues, 0x10000);
  char payload[kBSLBufferBytes];
  // At five digits each, the maximum number of values does not fit the payload buffer and is
  // refused.
  EXPECT_EQ(BSLFormatWords(values.data(), kBSLMaxWordValues, true, payload, sizeof payload),
            kErrInvalidArgument);
}

TEST(BSLFrameTest, ClassifiesReplies) {
  struct Case {
    const char* name;
    std::string reply;
    int32_t transport;
    int32_t wordResult;
    int32_t textResult;
  };
  // Success gives the reply length ("+110+\r" gives 6); the word form turns every other outcome
  // into kErrRefused, while the text form passes a transport error through when no refusal came.
  const Case cases[] = {
      {"ack", "+\r", kResultOk, 2, 2},
      {"version", "+110+\r", kResultOk, 6, 6},
      {"refused", "-\r", kResultOk, kErrRefused, kErrRefused},
      {"unknown letter", "?\r", kResultOk, kErrRefused, kErrRefused},
      {"other answer", "$", kResultOk, kErrRefused, kErrRefused},
      {"nothing came", "", kErrPortClosed, kErrRefused, kErrPortClosed},
      {"read failed", "", kErrInUse, kErrRefused, kErrInUse},
      {"refusal beats a transport error", "-", kErrPortClosed, kErrRefused, kErrRefused},
  };
  for (const Case& c : cases) {
    BSLReply reply;
    // copy writes at most kBSLReplyChars characters and adds no terminator; the length is set
    // separately from the string.
    c.reply.copy(reply.text, kBSLReplyChars);
    reply.length = static_cast<uint32_t>(c.reply.size());
    EXPECT_EQ(BSLClassifyReply(reply, c.transport, true), c.wordResult) << c.name;
    EXPECT_EQ(BSLClassifyReply(reply, c.transport, false), c.textResult) << c.name;
  }
}

TEST(BSLFrameTest, ReadsTheLoaderVersion) {
  struct Case {
    std::string answer;
    int32_t result;
  };
  // A version must follow a leading '+' and be a positive number that fits; an answer without '+'
  // is not recognised, and "ERROR" is unexpected.
  const Case cases[] = {
      {"+110+\r", 110},
      {"+7", 7},
      {"ERROR\r", kErrLoaderUnexpected},
      {"+\r", kErrNotRecognised},
      {"+-5+\r", kErrNotRecognised},
      {"+0+\r", kErrNotRecognised},
      {"110\r", kErrNotRecognised},
      {"+99999999999+", kErrNotRecognised},
  };
  for (const Case& c : cases) EXPECT_EQ(BSLParseVersion(c.answer), c.result) << c.answer;
}

TEST(HostBSLTest, StartsWithTheIntactBuiltInImage) {
  // A HostBSL made with nullptr still carries the built-in image; its 31532 text characters are
  // the total the simulator test's programming progress reports.
  HostBSL bsl(nullptr);
  EXPECT_EQ(bsl.status, 0);
  EXPECT_EQ(bsl.firmwareLabel, "FieldHarbor 1.10");
  EXPECT_EQ(bsl.firmwareType, 4);
  EXPECT_EQ(bsl.firmwareVersion, 110);
  EXPECT_FALSE(bsl.imageFromFile);
  EXPECT_EQ(bsl.image.text.size(), 31532u);
  for (uint32_t i = 0; i < kVectorWordCount; ++i) {
    EXPECT_EQ(bsl.image.vectors[i], kBuiltInVectors[i]) << i;
  }
}

TEST(HostBSLTest, BuiltInCheckCatchesDamage) {
  std::string text(kBuiltInImageText, kBuiltInImageTextChars);
  EXPECT_EQ(BSLCheckBuiltInImage(text), kResultNone);
  std::string changed = text;
  // Swapping '0' and '1' always changes exactly one character.
  changed[100] = changed[100] == '0' ? '1' : '0';
  EXPECT_EQ(BSLCheckBuiltInImage(changed), kErrImageCorrupt);
  // One character short or one extra are both refused, so the check covers the length as well as
  // the content.
  EXPECT_EQ(BSLCheckBuiltInImage(text.substr(0, text.size() - 1)), kErrImageCorrupt);
  EXPECT_EQ(BSLCheckBuiltInImage(text + "0"), kErrImageCorrupt);
}

TEST(HostBSLTest, RefusesBeforeSendingAnything) {
  HostBSL bsl(nullptr);
  BSLReply reply;
  uint32_t value = 0x1000;
  // With portOpen false, commands fail with kErrPortClosed before anything is sent.
  EXPECT_EQ(BSLCommand(bsl, 'X', &value, 1, '\r', &reply, false), kErrPortClosed);
  EXPECT_EQ(BSLCommand(bsl, 'g', nullptr, 0, '\r', &reply), kErrPortClosed);
  // An empty or null port name counts as missing.
  EXPECT_EQ(BSLConnect(bsl, "", 9600, false, 3), kErrMissingArgument);
  EXPECT_EQ(BSLConnect(bsl, nullptr, 9600, false, 3), kErrMissingArgument);
  EXPECT_EQ(BSLDisconnect(bsl), kResultNone);
  EXPECT_EQ(BSLEraseFlash(bsl, 0xFA00, 0xFFFF, false), kErrInvalidArgument);
  EXPECT_EQ(BSLEraseFlash(bsl, 0xFFFF, 0x1FF00, true), kErrInvalidArgument);
  // An erase whose start equals its end is refused as well.
  EXPECT_EQ(BSLEraseFlash(bsl, 0x2000, 0x2000, false), kErrInvalidArgument);
  // A segment count of zero is refused.
  EXPECT_EQ(BSLEraseINFO(bsl, 0x1000, 0, 0x80, false), kErrInvalidArgument);

  // The argument checks come before any use of the port.
  bsl.portOpen = true;
  // One value more than kBSLMaxWordValues is refused before framing.
  std::vector<uint32_t> values(kBSLMaxWordValues + 1, 0);
  EXPECT_EQ(BSLCommand(bsl, 'V', values.data(), kBSLMaxWordValues + 1, '+', &reply, false),
            kErrInvalidArgument);
  // A null reply pointer is missing even though the port counts as open.
  EXPECT_EQ(BSLCommand(bsl, 'X', &value, 1, '\r', nullptr, false), kErrMissingArgument);
  std::string payload(kBSLMaxPayloadChars + 1, '0');
  EXPECT_EQ(BSLCommand(bsl, 'W', payload.data(), kBSLMaxPayloadChars + 1, '\r', &reply),
            kErrInvalidArgument);
  // A null payload with a non-zero length counts as missing.
  EXPECT_EQ(BSLCommand(bsl, 'W', nullptr, 4, '\r', &reply), kErrMissingArgument);
  EXPECT_EQ(BSLCommand(bsl, 'g', nullptr, 0, '\r', nullptr), kErrMissingArgument);
  bsl.portOpen = false;
}

TEST(HostBSLTest, SendFirmwareRefusesAnImageTheLoaderCannotAddress) {
  HostBSL bsl(nullptr);
  bsl.tries = 3;
  struct Case {
    const char* text;
    bool fiveDigits;
    int32_t result;
  };
  // An address above 0xFFFF in the four-digit form is an invalid argument; a short header, text
  // before '@', a partial word or a non-hex character make the image corrupt.
  const Case cases[] = {
      {"@10000ABCD", false, kErrInvalidArgument},  // the leading digit would be dropped
      {"@0120", true, kErrImageCorrupt},          {"1234@01200", true, kErrImageCorrupt},
      {"@01200ABC", true, kErrImageCorrupt},      {"@01200AB-D", true, kErrImageCorrupt},
  };
  for (const Case& c : cases) {
    bsl.image.text = c.text;
    // These results come although no port is open, so the image is checked before the port is
    // used.
    EXPECT_EQ(BSLSendFirmware(bsl, c.fiveDigits), c.result) << c.text;
  }
}

}  // namespace
}  // namespace varn

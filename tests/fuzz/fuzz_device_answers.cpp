// The instrument answer parsers: bounded, no overflow, and values that are
// sent back to an instrument (serial number, build) never keep a line break.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device_answers.h"
#include "device_link.h"
#include "fuzz_check.h"

namespace {

using varn::fuzz::Require;

// True when the text holds a carriage return or a line feed anywhere in it, not only at its end.
bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Answers arrive as terminated texts.
  std::string answer(reinterpret_cast<const char*>(data), size);
  // The copy adds a terminator after the fuzz bytes, so the parsers that read a C string stop at
  // the input's end; a zero byte inside the input ends the text earlier.
  const char* text = answer.c_str();

  // The same SecondLine parse runs into two field widths, 15 and 16, so a value cut at either
  // width is checked for a kept line break.
  varn::FixedText<15> serialNumber;
  varn::SecondLine(text, serialNumber);
  Require(!HasLineBreak(serialNumber.view()), "serial number keeps no line break");
  varn::FixedText<16> build;
  varn::SecondLine(text, build);
  Require(!HasLineBreak(build.view()), "build keeps no line break");

  varn::FixedText<20> code;
  int32_t version = -12345;
  int32_t fields = varn::ParseIdentityLine(text, &code, &version);
  // ParseIdentityLine reports how many fields it filled, from 0 to 4; only when at least three
  // were filled must the code be set and free of line breaks.
  Require(fields >= 0 && fields <= 4, "identity field count");
  if (fields >= 3) Require(!code.empty() && !HasLineBreak(code.view()), "identity code");

  version = 0;
  fields = varn::ParseVersionNumber(text, &version);
  Require(fields >= 0 && fields <= 3, "version field count");

  int32_t number = 0;
  // The results of ParseInt and ParseHex are not checked; they run so that any overflow or
  // out-of-bounds read in them shows up under the fuzzer.
  varn::ParseInt(text, &number);
  uint32_t hex = 0;
  varn::ParseHex(text, &hex);
  uint32_t values[8] = {};
  // The capacity passed is the array's own size, 8, so a count above 8 would mean writes past
  // values.
  int32_t count = varn::ParseUnsignedList(text, values, 8);
  Require(count >= 0 && count <= 8, "list count");
  varn::FixedText<8> word;
  if (varn::ParseWord(text, word)) Require(!word.empty() && !HasLineBreak(word.view()), "word");
  const char* value = varn::LabelledValue(text, "Batt", 5);
  // A found label gives a pointer into the copied text, anywhere from its start up to its
  // terminator at text + answer.size().
  if (value != nullptr) Require(value >= text && value <= text + answer.size(), "label offset");

  varn::InstrumentIdentity identity;
  if (varn::IdentifyInstrument(identity, text) > 0) {
    // Only a positive result from IdentifyInstrument fills identity, so the type is checked only
    // then.
    Require(static_cast<int>(identity.type) <= 15, "identified type in the table");
  }
  return 0;
}

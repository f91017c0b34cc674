// Private to the loader host (not API): the pieces of one loader command,
// kept apart from the port so they can be tested on byte strings.
#pragma once

#include <cstdint>
#include <string_view>

#include "host_bsl.h"

namespace varn {

// Byte sum of the letter, the payload and the period, modulo 65535 (not
// 65536: the loader computes it so, and a sum of exactly 65535 gives 0).
uint16_t BSLChecksum(char letter, std::string_view payload);

// Writes letter, payload, "." and the check sum as "%04X", then a carriage
// return, terminated. Returns the frame length, or kErrInvalidArgument when it
// does not fit `capacity` (terminator included).
int32_t BSLFrame(char letter, std::string_view payload, char* out, uint32_t capacity);

// Writes each value as "%04X" (or "%05X"): the width is a minimum, so 0x10000
// in four-digit form is still "10000". Returns the characters written
// (terminated), or kErrInvalidArgument when they do not fit `capacity`.
int32_t BSLFormatWords(const uint32_t* values, uint32_t count, bool fiveDigits, char* out,
                       uint32_t capacity);

// The result of one exchange from its reply: the reply length on "+";
// otherwise kErrRefused, except that the text form passes a transport error
// (`transport` negative) up unless the loader answered "-" or "?".
int32_t BSLClassifyReply(const BSLReply& reply, int32_t transport, bool wordForm);

// The loader version in a "g" answer ("+110+"): the number, kErrLoaderUnexpected
// for an answer holding "ERROR", kErrNotRecognised for anything else.
int32_t BSLParseVersion(std::string_view answer);

}  // namespace varn

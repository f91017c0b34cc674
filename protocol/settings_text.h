// Private to the protocol module: the key="value" line format of the
// settings file, as pure text functions (no I/O), shared by its section
// writers and readers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fixed_text.h"

namespace varn {

// Appends `key="value"` and CR LF.
void AppendInfoLine(std::string& out, std::string_view key, std::string_view value);
void AppendInfoLine(std::string& out, std::string_view key, int64_t value);
// Five numbers separated by blanks, as "%u %u %u %u %u".
void AppendInfoLine(std::string& out, std::string_view key, const std::array<uint8_t, 5>& values);

// Finds the line that begins with `key` directly followed by `="` (the first
// such line wins) and returns the offset just past that quote, or npos.
// Matching only at a line start keeps a value that happens to contain a
// key's letters (a logger named "sn1") from being taken for that key.
std::size_t FindInfoKey(std::string_view text, std::string_view key);

// True when some line is exactly `type="code"` up to its closing quote.
bool HasInfoTypeLine(std::string_view text, std::string_view code);

// The text value of `key`: up to the closing quote or the end of the line,
// cut to `capacity` characters. Found only when not empty. A value never
// runs on into the next line: restore commands are built from it and a line
// break inside one would send a second command to the instrument. A value
// with any other control character (after a zero byte, which ends it) is
// not found either.
bool ReadInfoText(std::string_view text, std::string_view key, std::size_t capacity,
                  std::string* value);

template <std::size_t N>
bool ReadInfoText(std::string_view text, std::string_view key, FixedText<N>& field) {
  std::string value;
  if (!ReadInfoText(text, key, N, &value)) return false;
  field = value;
  return true;
}

// A decimal number right after the opening quote (an optional sign, then
// digits; no digits reads as 0). Found when the key occurs and the number
// lies within [minValue, maxValue]; an out-of-range number is not restored.
bool ReadInfoNumber(std::string_view text, std::string_view key, int64_t minValue, int64_t maxValue,
                    int64_t* value);

// Five blank-separated numbers of 0..255. Found only when all five read.
bool ReadInfoBytes(std::string_view text, std::string_view key, std::array<uint8_t, 5>& values);

}  // namespace varn

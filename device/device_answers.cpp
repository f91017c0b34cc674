/*
 * Turns raw instrument answer text into values without any I/O. Small whitespace helpers stop
 * every scan at the terminator, and the number readers clamp to 32-bit range. ParseIdentityLine
 * combines WordSpan with ParseVersionNumber to split "CODE M.mp" into an upper-cased code and an
 * x100 version. The header's template helpers call the answers_detail span functions defined here.
 */
#include "device_answers.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace varn {

namespace {

// The largest major number whose "M.99" still fits the x100 form.
constexpr long kMaxVersionMajor = (INT32_MAX - 99) / 100;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }

const char* SkipSpace(const char* text) {
  while (*text != '\0' && IsSpace(*text)) ++text;
  return text;
}

// strtol/strtoul accept a sign and leading blanks of their own; a number must
// begin with a digit (after an optional minus) to count here.
bool StartsNumber(const char* text) {
  // A sign is allowed only when a digit follows it, so "-" or "+x" is not a number.
  if (*text == '-' || *text == '+') ++text;
  return std::isdigit(static_cast<unsigned char>(*text)) != 0;
}

}  // namespace

namespace answers_detail {

// For null text, 0 is returned and *start is left unset. For blank-only text, *start points at the
// terminator and the span is 0, so callers must test the count before using start.
std::size_t WordSpan(const char* text, const char** start) {
  if (text == nullptr) return 0;
  const char* p = SkipSpace(text);
  std::size_t n = 0;
  while (p[n] != '\0' && !IsSpace(p[n])) ++n;
  *start = p;
  return n;
}

// Stops at the first CR or LF, so "12\r\n" gives 2 and an empty string gives 0.
std::size_t LineSpan(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0' && text[n] != '\r' && text[n] != '\n') ++n;
  return n;
}

const char* SkipLineFeeds(const char* text) {
  while (*text == '\n') ++text;
  return text;
}

}  // namespace answers_detail

const char* AfterFirstCR(const char* answer) {
  const char* cr = std::strchr(answer, '\r');
  return cr != nullptr ? cr + 1 : answer;
}

bool ParseInt(const char* text, int32_t* value) {
  if (text == nullptr) return false;
  const char* p = SkipSpace(text);
  if (!StartsNumber(p)) return false;
  long long v = std::strtoll(p, nullptr, 10);
  // strtoll already saturates at the long long limits; this narrows further, so "9999999999"
  // yields INT32_MAX.
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *value = static_cast<int32_t>(v);
  return true;
}

bool ParseHex(const char* text, uint32_t* value) {
  if (text == nullptr) return false;
  const char* p = SkipSpace(text);
  // No sign is accepted. Because strtoull with base 16 also takes a "0x" prefix, "0x1A" reads as
  // 26.
  if (std::isxdigit(static_cast<unsigned char>(*p)) == 0) return false;
  unsigned long long v = std::strtoull(p, nullptr, 16);
  *value = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
  return true;
}

// Stops at the first token that does not start with a digit, so "1 2 x 3" with count 4 yields 2. A
// count of 0 or less reads nothing, and values must hold count entries.
int32_t ParseUnsignedList(const char* text, uint32_t* values, int32_t count) {
  int32_t found = 0;
  const char* p = text;
  while (found < count) {
    p = SkipSpace(p);
    if (std::isdigit(static_cast<unsigned char>(*p)) == 0) break;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    values[found++] = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    p = end;
  }
  return found;
}

// Minor and patch are one digit each: "1.18" gives 118, "1.2" gives 120 with 2 fields, and "1.234"
// gives 123 and ignores the 4. A bare "7" returns 1 and leaves *version untouched.
int32_t ParseVersionNumber(const char* text, int32_t* version) {
  int32_t major = 0;
  const char* p = SkipSpace(text);
  if (!StartsNumber(p)) return 0;
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  // Versions are small; a huge major would overflow the x100 form once the
  // minor and patch digits are added.
  if (v > kMaxVersionMajor || v < -kMaxVersionMajor) return 0;
  major = static_cast<int32_t>(v);
  int32_t fields = 1;
  int32_t minor = 0;
  int32_t patch = 0;
  if (*end == '.' && std::isdigit(static_cast<unsigned char>(end[1])) != 0) {
    minor = end[1] - '0';
    ++fields;
    if (std::isdigit(static_cast<unsigned char>(end[2])) != 0) {
      patch = end[2] - '0';
      ++fields;
    }
  }
  if (fields >= 2) *version = major * 100 + minor * 10 + patch;
  return fields;
}

// "QV30 1.18" returns 4 with code "QV30" and version 118. Any result below 3 leaves both outputs
// untouched.
int32_t ParseIdentityLine(const char* line, FixedText<20>* code, int32_t* version) {
  FixedText<20> word;
  const char* start = nullptr;
  std::size_t n = answers_detail::WordSpan(line, &start);
  if (n == 0) return 0;
  word.Assign(std::string_view(start, n));
  int32_t number = 0;
  int32_t fields = 1 + ParseVersionNumber(start + n, &number);
  if (fields < 3) return fields;
  // Not terminated; it is handed on with an explicit length, and word never exceeds its capacity.
  char upper[FixedText<20>::capacity()];
  for (std::size_t i = 0; i < word.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(word.c_str()[i])));
  }
  code->Assign(std::string_view(upper, word.size()));
  *version = number;
  return fields;
}

// The offset counts from the start of the label, so it must include the label's own length. An
// offset equal to the remaining length returns a pointer to the terminator, which reads as an
// empty value.
const char* LabelledValue(const char* answer, const char* label, std::size_t offset) {
  const char* at = std::strstr(answer, label);
  if (at == nullptr) return nullptr;
  if (std::strlen(at) < offset) return nullptr;
  return at + offset;
}

}  // namespace varn

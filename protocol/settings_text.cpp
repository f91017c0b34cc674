/*
 * Builds and parses the settings file's key="value" lines. The writers append one CR LF line per
 * value. Each reader finds its key with FindInfoKey and takes the raw value with ValueAt. It then
 * bounds what it keeps: text by capacity and control characters, numbers by overflow and range,
 * byte lists by count and 0..255. A reader that fails leaves its output untouched.
 */
#include "settings_text.h"

namespace varn {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kValueStart = "=\"";
constexpr uint8_t kByteMax = 255;

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsControl(char c) {
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kDelete = 0x7F;
  auto byte = static_cast<unsigned char>(c);
  return byte < kFirstPrintable || byte == kDelete;
}

// The raw value after the opening quote: up to the closing quote or the
// line's end.
std::string_view ValueAt(std::string_view text, std::size_t start) {
  // Also stops at the end of the text, so an unclosed value on the last line reads to the end.
  std::size_t end = start;
  while (end < text.size() && text[end] != '"' && !IsLineBreak(text[end])) ++end;
  return text.substr(start, end - start);
}

// Reads an optionally signed decimal number at *pos. Digits beyond what an
// int64 holds make the number out of range (reported as false).
bool ParseNumber(std::string_view value, std::size_t* pos, int64_t* number) {
  std::size_t i = *pos;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  // Stopping ten below INT64_MAX / 10 leaves room for the next step. Any n up to kLimit gives n *
  // 10 + 9 at most INT64_MAX - 91, so the sum never overflows.
  constexpr int64_t kLimit = INT64_MAX / 10 - 10;
  int64_t n = 0;
  for (; i < value.size() && IsDigit(value[i]); ++i) {
    if (n > kLimit) return false;
    n = n * 10 + (value[i] - '0');
  }
  *pos = i;
  *number = negative ? -n : n;
  return true;
}

}  // namespace

void AppendInfoLine(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out.append(kValueStart);
  out.append(value);
  out.push_back('"');
  out.append(kLineEnd);
}

void AppendInfoLine(std::string& out, std::string_view key, int64_t value) {
  AppendInfoLine(out, key, std::to_string(value));
}

void AppendInfoLine(std::string& out, std::string_view key, const std::array<uint8_t, 5>& values) {
  std::string joined;
  // Example: {1, 0, 255, 7, 3} is joined as "1 0 255 7 3".
  for (uint8_t v : values) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(std::to_string(v));
  }
  AppendInfoLine(out, key, joined);
}

std::size_t FindInfoKey(std::string_view text, std::string_view key) {
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::string_view rest = text.substr(lineStart);
    // An empty key never matches; otherwise every line would start with it.
    if (!key.empty() && rest.starts_with(key) && rest.substr(key.size()).starts_with(kValueStart))
      return lineStart + key.size() + kValueStart.size();
    // Lines are split at LF only. With CR LF endings the CR stays at the end of the earlier line,
    // so each line still starts with its key.
    std::size_t lineFeed = text.find('\n', lineStart);
    if (lineFeed == std::string_view::npos) break;
    lineStart = lineFeed + 1;
  }
  return std::string_view::npos;
}

bool HasInfoTypeLine(std::string_view text, std::string_view code) {
  constexpr std::string_view kTypeKey = "type";
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::string_view line = text.substr(lineStart);
    line = line.substr(0, line.find('\n'));
    // Searching one line, FindInfoKey can match only at its start, giving 6 (the length of type=")
    // or npos.
    if (FindInfoKey(line, kTypeKey) == kTypeKey.size() + kValueStart.size()) {
      std::string_view value = ValueAt(line, kTypeKey.size() + kValueStart.size());
      std::size_t end = kTypeKey.size() + kValueStart.size() + value.size();
      // The closing quote is required and the value must equal code exactly. So a longer value
      // that starts with code, or an unclosed one, does not count.
      if (value == code && end < line.size() && line[end] == '"') return true;
    }
    // The extra one steps over the LF. On a last line without LF it jumps past the text's end,
    // which ends the loop.
    lineStart += line.size() + 1;
  }
  return false;
}

bool ReadInfoText(std::string_view text, std::string_view key, std::size_t capacity,
                  std::string* value) {
  std::size_t start = FindInfoKey(text, key);
  if (start == std::string_view::npos) return false;
  std::string_view raw = ValueAt(text, start);
  // Example: with capacity 8, "ABCDEFGHIJ" is kept as "ABCDEFGH".
  if (raw.size() > capacity) raw = raw.substr(0, capacity);
  // A zero byte ends a held text, so it ends the value here as well.
  raw = raw.substr(0, raw.find('\0'));
  // An empty value, including one that began with a zero byte, is not found, so an empty field is
  // never restored.
  if (raw.empty()) return false;
  // Any other control character would reach the instrument inside a restore
  // command, where a backspace or a line break changes the command itself.
  for (char c : raw) {
    if (IsControl(c)) return false;
  }
  value->assign(raw);
  return true;
}

bool ReadInfoNumber(std::string_view text, std::string_view key, int64_t minValue, int64_t maxValue,
                    int64_t* value) {
  std::size_t start = FindInfoKey(text, key);
  if (start == std::string_view::npos) return false;
  std::string_view raw = ValueAt(text, start);
  std::size_t pos = 0;
  int64_t number = 0;
  if (!ParseNumber(raw, &pos, &number)) return false;
  // Text after the digits is ignored, so "12abc" reads as 12. With the range [0, 255], "300" is
  // not restored.
  if (number < minValue || number > maxValue) return false;
  *value = number;
  return true;
}

bool ReadInfoBytes(std::string_view text, std::string_view key, std::array<uint8_t, 5>& values) {
  std::size_t start = FindInfoKey(text, key);
  if (start == std::string_view::npos) return false;
  std::string_view raw = ValueAt(text, start);
  std::array<uint8_t, 5> read{};
  std::size_t pos = 0;
  for (uint8_t& v : read) {
    while (pos < raw.size() && IsBlank(raw[pos])) ++pos;
    // Each number must start with a digit, so a sign or a missing fifth number fails the whole
    // list.
    if (pos >= raw.size() || !IsDigit(raw[pos])) return false;
    int64_t number = 0;
    if (!ParseNumber(raw, &pos, &number) || number > kByteMax) return false;
    v = static_cast<uint8_t>(number);
  }
  // Only a complete read is copied out; a failed list leaves values as they were.
  values = read;
  return true;
}

}  // namespace varn

// Parsers for instrument answers: text in, values out, no I/O. Answers are
// untrusted: every parse is bounded and a malformed answer gives false or a
// count of the fields found, never a read past the terminator.
// Used by the device module; public so they can be tested on byte strings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fixed_text.h"

namespace varn {

// The text after the first carriage return, or the whole text without one.
const char* AfterFirstCR(const char* answer);

// The text after the first carriage return (and any line feeds right after
// it) up to the next line break or the end, cut to the capacity of `out`. A
// value never keeps a line break: it may be sent back to the instrument.
template <std::size_t N>
void SecondLine(const char* answer, FixedText<N>& out);

// An identity line "CODE M.mp": the code (upper-cased, at most 20
// characters) and the version major*100 + minor*10 + patch. Returns the
// number of fields found (code, major, minor digit, patch digit); 3 or more
// is a usable line (a missing patch digit counts as 0).
int32_t ParseIdentityLine(const char* line, FixedText<20>* code, int32_t* version);

// "M.mp" as major*100 + minor*10 + patch; the number of fields found.
int32_t ParseVersionNumber(const char* text, int32_t* version);

// Reads a signed decimal number after optional blanks. False when none.
bool ParseInt(const char* text, int32_t* value);

// Reads up to `count` unsigned decimal numbers separated by blanks or line
// breaks; returns how many were read. Values above UINT32_MAX are clamped.
int32_t ParseUnsignedList(const char* text, uint32_t* values, int32_t count);

// Copies the first word (ended by a blank or line break) after optional
// blanks, cut to the capacity of `out`. False when there is none.
template <std::size_t N>
bool ParseWord(const char* text, FixedText<N>& out);

// Reads a hexadecimal number after optional blanks. False when none.
bool ParseHex(const char* text, uint32_t* value);

// The value of a labelled field: the text `offset` characters after the
// start of `label` in `answer`, or null when the label is missing or the
// offset runs past the end of the answer.
const char* LabelledValue(const char* answer, const char* label, std::size_t offset);

// Implementation of the templates.
namespace answers_detail {
std::size_t WordSpan(const char* text, const char** start);
std::size_t LineSpan(const char* text);
const char* SkipLineFeeds(const char* text);
}  // namespace answers_detail

template <std::size_t N>
void SecondLine(const char* answer, FixedText<N>& out) {
  const char* text = answers_detail::SkipLineFeeds(AfterFirstCR(answer));
  out.Assign(std::string_view(text, answers_detail::LineSpan(text)));
}

template <std::size_t N>
bool ParseWord(const char* text, FixedText<N>& out) {
  const char* start = nullptr;
  std::size_t n = answers_detail::WordSpan(text, &start);
  if (n == 0) return false;
  out.Assign(std::string_view(start, n));
  return true;
}

}  // namespace varn

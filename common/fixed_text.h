// FixedText<N>: a text field of at most N characters plus a terminator.
// Every assignment truncates; the buffer is always terminated, so a field
// filled from an instrument's answer can never overflow its record.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace varn {

template <std::size_t N>
class FixedText {
 public:
  FixedText() { buf_[0] = '\0'; }
  FixedText(std::string_view text) { Assign(text); }  // NOLINT: implicit on purpose

  FixedText& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  void Assign(std::string_view text) {
    std::size_t n = text.size() < N ? text.size() : N;
    if (n > 0) std::memmove(buf_, text.data(), n);
    buf_[n] = '\0';
    // A zero byte inside the source ends the text, as in any C string.
    len_ = std::strlen(buf_);
  }

  // printf-style assignment; the result is truncated to N characters.
  __attribute__((format(printf, 2, 3))) void Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf_, N + 1, format, args);
    va_end(args);
    len_ = std::strlen(buf_);
  }

  void Append(std::string_view text) {
    std::size_t room = N - len_;
    std::size_t n = text.size() < room ? text.size() : room;
    if (n > 0) std::memmove(buf_ + len_, text.data(), n);
    buf_[len_ + n] = '\0';
    len_ = std::strlen(buf_);
  }

  void Clear() {
    buf_[0] = '\0';
    len_ = 0;
  }

  const char* c_str() const { return buf_; }
  std::string_view view() const { return {buf_, len_}; }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  static constexpr std::size_t capacity() { return N; }

  bool operator==(std::string_view other) const { return view() == other; }

 private:
  char buf_[N + 1];
  std::size_t len_ = 0;
};

}  // namespace varn

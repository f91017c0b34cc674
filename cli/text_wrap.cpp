/*
 * Greedy word wrap that returns views into the caller's text, one per line, breaking at blanks.
 */
#include "text_wrap.h"

namespace varn {

std::vector<std::string_view> WrapWords(std::string_view text, std::size_t width) {
  std::vector<std::string_view> lines;
  while (width > 0 && text.size() > width) {
    // Searching from index `width` lets a blank just past a full line still break it.
    const std::size_t blank = text.rfind(' ', width);
    const bool atBlank = blank != std::string_view::npos && blank > 0;
    lines.push_back(text.substr(0, atBlank ? blank : width));
    text.remove_prefix(atBlank ? blank : width);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  lines.push_back(text);
  return lines;
}

}  // namespace varn

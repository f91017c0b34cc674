// Breaking text into lines for a console: shared by the help texts and the
// notices on a terminal.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace varn {

// `text` as lines of at most `width` characters, broken at the last blank
// that fits (the blanks at a break are dropped); a word longer than a line
// is cut. Width 0 leaves the text whole. The lines point into `text`.
std::vector<std::string_view> WrapWords(std::string_view text, std::size_t width);

}  // namespace varn
